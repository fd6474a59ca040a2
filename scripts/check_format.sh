#!/usr/bin/env bash
# Checks that every tracked C++ source follows the root .clang-format; lists the files that do
# not and fails. Fix them with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PLIST_EXTRA_PACKAGES="clang-format-14 git" source scripts/deps.sh
plist_install_missing

mapfile -t files < <(git ls-files -- '*.h' '*.cc')
[ ${#files[@]} -gt 0 ] || { echo "check_format: no sources found" >&2; exit 1; }
if ! clang-format-14 --dry-run --Werror "${files[@]}" 2>/dev/null; then
  # Name each file that differs, once.
  for file in "${files[@]}"; do
    clang-format-14 --dry-run --Werror "$file" >/dev/null 2>&1 || echo "not formatted: $file" >&2
  done
  exit 1
fi
echo "check_format: ${#files[@]} files follow .clang-format"
