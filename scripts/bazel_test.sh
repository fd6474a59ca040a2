#!/usr/bin/env bash
# Builds the project with Bazel and runs its tests: `bazel test //...` by default, or the
# arguments given (targets and options of `bazel test`). Offline: Bazel's own repositories are the
# stand-ins in third_party/bazel. Installs Debian's bazel-bootstrap (Bazel 4) when it is missing.
#
# Bazel's output base stays outside the tree: Bazel's default under ~/.cache/bazel, or
# PLIST_BAZEL_OUTPUT_BASE. PLIST_BAZEL_JOBS limits the parallel actions. The logs of the tests that
# fail are printed; the status is Bazel's (0 when every test passed).
#
# PLIST_BAZEL_WORKSPACE names another workspace to test, a folder relative to the root (such as
# tests/bazel_consumer, a workspace that has plist as a repository); its output base is its own.
#
# The tests check JUnit files against the JUnit schema: PLIST_JUNIT_SCHEMA, by default
# ../shared/junit/junit-10.xsd beside the project, and xmllint reach them through --test_env, and
# so does CI, under which a schema that is not there fails them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PLIST_EXTRA_PACKAGES="bazel-bootstrap ${PLIST_EXTRA_PACKAGES:-}" source scripts/deps.sh
plist_install_missing
root=$(pwd)
schema=${PLIST_JUNIT_SCHEMA:-$root/../shared/junit/junit-10.xsd}
xmllint=$(command -v xmllint || echo /usr/bin/xmllint)
cd "${PLIST_BAZEL_WORKSPACE:-.}"

startup=()
[ -z "${PLIST_BAZEL_OUTPUT_BASE:-}" ] || startup+=(--output_base="$PLIST_BAZEL_OUTPUT_BASE")
options=(--test_output=errors --test_env=PLIST_JUNIT_SCHEMA="$schema"
  --test_env=PLIST_XMLLINT="$xmllint" --test_env=CI)
[ -z "${PLIST_BAZEL_JOBS:-}" ] || options+=(--jobs="$PLIST_BAZEL_JOBS")
[ $# -gt 0 ] || set -- //...

status=0
bazel "${startup[@]}" test "${options[@]}" "$@" || status=$?
# Under CI nothing should outlive the run: Bazel's server would wait for the next command.
[ -z "${CI:-}" ] || bazel "${startup[@]}" shutdown
exit "$status"
