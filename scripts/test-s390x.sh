#!/usr/bin/env bash
# test-s390x.sh: cross-builds the tools and the test suite for s390x (64-bit,
# big-endian) and runs the suite under qemu-user, the end-to-end tests starting
# the s390x tool binaries through the emulator too. Everything links statically:
# zlib comes from Debian's s390x .debs unpacked into build/s390x/sysroot,
# GoogleTest is built there from its sources in /usr/src/googletest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
bash "$root/scripts/install-deps.sh" --s390x
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

build=$root/build/s390x
sysroot=$build/sysroot
toolchain=$root/cmake/s390x-toolchain.cmake
mkdir -p "$build"

# zlib: only the .debs are fetched; installing zlib1g-dev:s390x beside the
# host's zlib1g-dev conflicts.
if [ ! -f "$sysroot/.zlib-unpacked" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx s390x; then
    echo "adding the s390x architecture to dpkg (for apt-get download of the s390x zlib)"
    $sudo_cmd dpkg --add-architecture s390x
    $sudo_cmd apt-get update -qq
  fi
  debs=$build/debs
  rm -rf "$debs"
  mkdir -p "$debs"
  if ! (cd "$debs" && apt-get download -qq zlib1g:s390x zlib1g-dev:s390x); then
    $sudo_cmd apt-get update -qq  # package lists older than the architecture
    (cd "$debs" && apt-get download -qq zlib1g:s390x zlib1g-dev:s390x)
  fi
  for deb in "$debs"/*.deb; do dpkg -x "$deb" "$sysroot"; done
  touch "$sysroot/.zlib-unpacked"
fi

# GoogleTest, installed into the sysroot where the toolchain file finds it.
cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DOLDFMT_S390X_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
  -DCMAKE_INSTALL_PREFIX="$sysroot/usr" >/dev/null
cmake --build "$build/googletest" -j "$(nproc)" >/dev/null
cmake --install "$build/googletest" >/dev/null
# CLI11 and nlohmann/json (for oldfmt and its tests) are header-only: the host's
# packages serve, copied into the sysroot where the toolchain file looks.
mkdir -p "$sysroot/usr/include" "$sysroot/usr/share/cmake"
cp -r /usr/include/CLI /usr/include/nlohmann "$sysroot/usr/include/"
cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$sysroot/usr/share/cmake/"

bash "$root/scripts/build.sh" "$build/oldfmt" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DOLDFMT_S390X_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOLDFMT_ARCHIVES=OFF  # no static libarchive for the target: archives are refused, their tests skip
built=$SECONDS
ctest --test-dir "$build/oldfmt" --output-on-failure -j "$(nproc)"
echo "s390x: build $((built - start)) s, tests $((SECONDS - built)) s"
