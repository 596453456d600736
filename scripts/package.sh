#!/usr/bin/env bash
# package.sh [OUTDIR]: builds the Debian package oldfmt_<version>_<arch>.deb
# with CPack from a Release build for prefix /usr (build/package) and puts it
# into OUTDIR (default build/package). Prints the package's path last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/package
out=${1:-$build}
bash "$root/scripts/install-deps.sh" --package
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DOLDFMT_DEBIAN_PACKAGE=ON -DBUILD_TESTING=OFF -DOLDFMT_DEV_PROGRAMS=OFF >/dev/null
cmake --build "$build"
mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$build" && cpack -G DEB -B "$out/cpack" >/dev/null)
deb=$(ls "$out"/cpack/oldfmt_*.deb)
mv "$deb" "$out/"
rm -rf "$out/cpack"
echo "$out/$(basename "$deb")"
