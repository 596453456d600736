#!/usr/bin/env bash
# package.sh [OUTDIR]: builds the Debian packages liboldfmt<N>, liboldfmt-dev,
# oldfmt and python3-oldfmt (<name>_<version>_<arch>.deb) with CPack from a Release build for
# prefix /usr (build/package) and puts them into OUTDIR (default
# build/package). The oldfmt package carries the one-file page of make web
# (scripts/web.sh, run first) as /usr/share/oldfmt/oldfmt.html. Prints the
# packages' paths last, one per line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/package
out=${1:-$build}
bash "$root/scripts/install-deps.sh" --package
bash "$root/scripts/web.sh" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DOLDFMT_DEBIAN_PACKAGE=ON -DBUILD_TESTING=OFF -DOLDFMT_DEV_PROGRAMS=OFF \
  -DOLDFMT_WEB_PAGE="$root/build/web/oldfmt.html" >/dev/null
cmake --build "$build"
mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$build" && cpack -G DEB -B "$out/cpack" >/dev/null)
debs=("$out"/cpack/*.deb)
[ -f "${debs[0]}" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
mv "${debs[@]}" "$out/"
rm -rf "$out/cpack"
for deb in "${debs[@]}"; do echo "$out/$(basename "$deb")"; done
