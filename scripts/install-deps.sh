#!/usr/bin/env bash
# install-deps.sh [--fuzz] [--bench] [--s390x] [--package]: installs with
# apt-get the Debian packages that the build needs and that are missing, and
# those of the fuzzers, the benchmarks, the s390x cross build run under
# qemu-user or the package checks; it says which before it does. Nothing is
# installed (and apt-get is not run) when nothing is missing.
set -euo pipefail
needed=(g++ cmake make ninja-build zlib1g-dev libgtest-dev pkg-config help2man groff-base man-db libcli11-dev
        nlohmann-json3-dev python3 python3-jsonschema)
for extra in "$@"; do
  case $extra in
    --fuzz) needed+=(clang) ;;
    --bench) needed+=(valgrind) ;;  # callgrind counts the instructions
    --s390x) needed+=(g++-s390x-linux-gnu qemu-user googletest) ;;  # GoogleTest built from its sources
    --package) needed+=(dpkg-dev file lintian) ;;  # dpkg-shlibdeps, cpack's strip check, the package check
    *) echo "install-deps.sh: unknown option $extra" >&2; exit 2 ;;
  esac
done
missing=()
for pkg in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps.sh: missing Debian packages: ${missing[*]}; installing them with apt-get"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
