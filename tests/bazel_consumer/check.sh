#!/usr/bin/env bash
# Tests this folder, a workspace of someone else's that has plist as the repository @plist, with
# Bazel 4 offline (scripts/bazel_test.sh; arguments go to `bazel test`), then checks what its
# sharded test left in bazel-testlogs: each shard's test.log ends with the test program's own
# output, without the sandbox's debug trace, and each shard's test.xml passes the JUnit schema
# (PLIST_JUNIT_SCHEMA, by default ../shared/junit/junit-10.xsd beside the project; a schema that
# is not there fails the check under CI and is a note elsewhere).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
PLIST_BAZEL_WORKSPACE=tests/bazel_consumer "$root/scripts/bazel_test.sh" "$@" //...

schema=${PLIST_JUNIT_SCHEMA:-$root/../shared/junit/junit-10.xsd}
failures=0
shards=("$here"/bazel-testlogs/consumer_test/shard_*_of_2)
if [ ${#shards[@]} -ne 2 ] || [ ! -d "${shards[0]}" ]; then
  echo "FAIL: no two shards of consumer_test in $here/bazel-testlogs" >&2
  exit 1
fi
for shard in "${shards[@]}"; do
  name=${shard#"$here"/bazel-testlogs/}
  if grep -q 'linux-sandbox' "$shard/test.log"; then
    echo "FAIL: $name/test.log holds the sandbox's debug trace:" >&2
    grep -m 3 'linux-sandbox' "$shard/test.log" >&2
    failures=$((failures + 1))
  elif [ "$(tail -n 1 "$shard/test.log")" != "PASS" ]; then
    echo "FAIL: $name/test.log does not end with the program's PASS:" >&2
    tail -n 3 "$shard/test.log" >&2
    failures=$((failures + 1))
  fi
  if [ -f "$schema" ]; then
    xmllint --noout --schema "$schema" "$shard/test.xml" || failures=$((failures + 1))
  elif [ -n "${CI:-}" ]; then
    echo "FAIL: the JUnit schema $schema is not there; set PLIST_JUNIT_SCHEMA" >&2
    failures=$((failures + 1))
  else
    echo "note: no JUnit schema at $schema; $name/test.xml is not checked" >&2
  fi
done
[ "$failures" -eq 0 ] && echo "bazel consumer: ${#shards[@]} shards, logs and JUnit files checked"
