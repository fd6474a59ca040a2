#!/usr/bin/env bash
# Checks that both builds name every tracked C++ file: a file that one build leaves out would go
# unbuilt, or a test file unrun, without a word from that build. Lists each file missing from a
# build and fails.
#
#   Bazel: every .cc and .h is named, as a quoted path relative to its package, in the BUILD file
#          of the nearest folder above it that has one.
#   CMake: every .cc is named in the CMakeLists.txt of the nearest folder above it that has one,
#          or in cmake/PlistSourceLists.cmake, by its path relative to that folder or by its base
#          name (test lists name files relative to their module's folder).
#
# Folders that only one build builds are named below, each with its reason.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Only CMake builds these: the libFuzzer targets (clang), the Google Benchmark comparisons, the
# consumers that the install and subproject tests build against an installed or embedded plist,
# and the sanitizer builds' defaults.
cmake_only='^(fuzz|bench|tests/install|tests/cmake)/|^tests/sanitizer_options\.cc$'
# The fuzz targets are made from a list of names, which fuzz/CMakeLists.txt checks itself.
cmake_checks_itself='^fuzz/'
# Bazel's own stand-ins for an offline build, not ours to build.
neither='^third_party/'

# The nearest folder at or above $1 that holds a file named $2 ("." for the root).
nearest() {
  local dir=$1 name=$2
  while [ "$dir" != "." ] && [ ! -f "$dir/$name" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/$name" ] && echo "$dir"
}

# The path of $1 relative to the folder $2.
relative() {
  if [ "$2" = "." ]; then echo "$1"; else echo "${1#"$2"/}"; fi
}

missing=0
while IFS= read -r file; do
  [[ $file =~ $neither ]] && continue
  dir=$(dirname "$file")
  if ! [[ $file =~ $cmake_only ]]; then
    package=$(nearest "$dir" BUILD || true)
    if [ -z "$package" ] || ! grep -qF "\"$(relative "$file" "$package")\"" "$package/BUILD"; then
      echo "not in a Bazel BUILD file: $file" >&2
      missing=1
    fi
  fi
  if [[ $file == *.cc ]] && ! [[ $file =~ $cmake_checks_itself ]]; then
    lists=$(nearest "$dir" CMakeLists.txt || true)
    name=$(relative "$file" "${lists:-.}")
    base=$(basename "$file")
    if ! grep -qwF -e "$name" -e "$base" "${lists:-.}/CMakeLists.txt" cmake/PlistSourceLists.cmake; then
      echo "not in a CMake list: $file" >&2
      missing=1
    fi
  fi
done < <(git ls-files -- '*.cc' '*.h')
[ "$missing" -eq 0 ] || exit 1
echo "check_build_lists: both builds name every C++ file"
