#!/usr/bin/env bash
# install-deps.sh [--fuzz] [--bench] [--s390x] [--package] [--web]: installs with
# apt-get the Debian packages that the build needs and that are missing, and
# those of the fuzzers, the benchmarks, the s390x cross build run under
# qemu-user, the package checks or the WebAssembly build and its browser
# tests; it says which before it does. Nothing is installed (and apt-get is
# not run) when nothing is missing.
set -euo pipefail
lean=()  # installed without their recommended packages
needed=(g++ cmake make ninja-build zlib1g-dev libgtest-dev pkg-config help2man groff-base man-db libcli11-dev
        nlohmann-json3-dev libarchive-dev libarchive-tools unzip time zstd rsync python3 python3-jsonschema python3-pytest python3-hypothesis python3-distributed
        mypy python3-venv)
for extra in "$@"; do
  case $extra in
    --fuzz) needed+=(clang) ;;
    --bench) needed+=(valgrind) ;;  # callgrind counts the instructions
    --s390x) needed+=(g++-s390x-linux-gnu qemu-user googletest) ;;  # GoogleTest built from its sources
    --package) needed+=(dpkg-dev file lintian) ;;  # dpkg-shlibdeps, cpack's strip check, the package check
    # emcc, apt-get source's unpacking, the browser tests' browser; without the
    # packages they only recommend (a desktop's worth for chromium)
    --web) lean+=(emscripten dpkg-dev nodejs chromium) ;;
    *) echo "install-deps.sh: unknown option $extra" >&2; exit 2 ;;
  esac
done
missing=() missing_lean=()
for pkg in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
for pkg in "${lean[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing_lean+=("$pkg")
done
# npm comes with some builds of nodejs and is a package of its own in Debian's.
if [ ${#lean[@]} -gt 0 ] && ! command -v npm >/dev/null; then missing_lean+=(npm); fi
if [ $((${#missing[@]} + ${#missing_lean[@]})) -gt 0 ]; then
  echo "install-deps.sh: missing Debian packages: ${missing[*]} ${missing_lean[*]}; installing them with apt-get"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
  [ ${#missing_lean[@]} -eq 0 ] ||
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing_lean[@]}"
fi
