#!/usr/bin/env bash
# Installs the Debian packages that the build needs, when they are missing.
# Sourced by run.sh and test.sh; PLIST_EXTRA_PACKAGES adds more (the comparisons' packages, say).
set -euo pipefail

# libxml2-utils: xmllint, with which the tests check the JUnit files against the JUnit schema.
plist_packages=(g++ cmake make pkg-config libre2-dev libgtest-dev libxml2-utils
  ${PLIST_EXTRA_PACKAGES:-})

plist_install_missing() {
  local missing=()
  local package
  for package in "${plist_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >&2
}

# How many jobs the build and the tests run at once; PLIST_JOBS sets it (several builds sharing one
# machine), else one a processor.
PLIST_JOBS=${PLIST_JOBS:-$(nproc)}

# Configures and builds into $PLIST_BUILD_DIR (default build/).
plist_build() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  PLIST_BUILD_DIR=${PLIST_BUILD_DIR:-$root/build}
  cmake -S "$root" -B "$PLIST_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${PLIST_CMAKE_ARGS:-} >&2
  cmake --build "$PLIST_BUILD_DIR" -j"$PLIST_JOBS" "$@" >&2
}
