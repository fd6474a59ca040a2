#!/usr/bin/env bash
# Builds the project and runs its own tests with CTest; fails when a test fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
plist_install_missing
plist_build
ctest --test-dir "$PLIST_BUILD_DIR" --output-on-failure -j"$PLIST_JOBS" --timeout 600
