#!/usr/bin/env bash
# Builds the test program and runs it; every argument goes to the program (-test.v, say).
# Exits with the program's status.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
plist_install_missing
plist_build --target priority_queue_test
exec "$PLIST_BUILD_DIR/bin/priority_queue_test" "$@"
