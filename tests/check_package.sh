#!/usr/bin/env bash
# check_package.sh VERSION BIN_DIR TOOL...: builds the Debian package into a
# temporary directory (scripts/package.sh), lists it, checks its name, files,
# Depends and stripped binaries, extracts it with dpkg -x, runs the extracted
# tools on sample files (written by BIN_DIR/oldfmt_sample) and compares their
# outputs with those of the tools in BIN_DIR, builds a C program against the
# extracted header and library, and runs lintian, failing on any error (E:).
set -uo pipefail
version=$1 bin_dir=$2
shift 2
tools=("$@")
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

deb=$(bash "$root/scripts/package.sh" "$tmp" | tail -n 1)
[ -f "$deb" ] || { echo "FAIL: scripts/package.sh made no package"; exit 1; }
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "oldfmt_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"

echo "== dpkg-deb -c $(basename "$deb")"
dpkg-deb -c "$deb" | tee "$tmp/contents"
echo "== dpkg-deb -f $(basename "$deb") Package Version Architecture Depends"
dpkg-deb -f "$deb" Package Version Architecture Depends | tee "$tmp/control"
grep -qx "Version: $version" "$tmp/control" || fail "control Version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 zlib1g; do
  [[ $depends == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expected=(usr/include/oldfmt/oldfmt.h "usr/lib/$multiarch/liboldfmt.so.$version" "usr/lib/$multiarch/liboldfmt.so.${version%%.*}"
          "usr/lib/$multiarch/liboldfmt.so" "usr/lib/$multiarch/liboldfmt.a"
          "usr/lib/$multiarch/cmake/oldfmt/oldfmtConfig.cmake" "usr/lib/$multiarch/pkgconfig/oldfmt.pc"
          usr/share/doc/oldfmt/copyright usr/share/doc/oldfmt/changelog.gz)
for tool in "${tools[@]}"; do expected+=("usr/bin/$tool" "usr/share/man/man1/$tool.1.gz"); done
for file in "${expected[@]}"; do
  grep -q " \./$file\( ->.*\)\?$" "$tmp/contents" || fail "package lacks /$file"
done

x=$tmp/root
dpkg -x "$deb" "$x"
export LD_LIBRARY_PATH=$x/usr/lib/$multiarch
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  "$x/usr/share/doc/oldfmt/copyright" || fail "copyright is not in the machine-readable format"
for file in "$x"/usr/bin/* "$x/usr/lib/$multiarch/liboldfmt.so.$version"; do
  file -b "$file" | grep -q ", stripped" || fail "$file is not stripped: $(file -b "$file")"
done

# The extracted tools answer --version and convert the sample files to the
# same bytes and with the same exit status as the tools of the build.
"$bin_dir/oldfmt_sample" "$tmp/in" > "$tmp/samples.list" || fail "oldfmt_sample failed"
for tool in "${tools[@]}"; do
  [ "$("$x/usr/bin/$tool" --version)" = "$tool (oldfmt) $version" ] || fail "$tool --version"
done
converted=0
while read -r tool file; do
  "$x/usr/bin/$tool" 5.45 "$tmp/in/$file" "$tmp/out-deb/$file" > "$tmp/deb.txt"
  deb_status=$?
  "$bin_dir/$tool" 5.45 "$tmp/in/$file" "$tmp/out-build/$file" > "$tmp/build.txt"
  build_status=$?
  [ $deb_status -eq $build_status ] || fail "$tool $file: status $deb_status, the build's tool $build_status"
  cmp -s "$tmp/deb.txt" "$tmp/build.txt" || fail "$tool $file: printed other lines than the build's tool"
  if [ $deb_status -eq 0 ]; then
    cmp -s "$tmp/out-deb/$file" "$tmp/out-build/$file" || fail "$tool $file: other output bytes"
    converted=$((converted + 1))
  fi
done < "$tmp/samples.list"
[ $converted -gt 0 ] || fail "no sample file was converted"
echo "== the extracted tools converted $converted sample files as the build's tools do"

# The header, the shared library and oldfmt.pc serve a C program.
cat > "$tmp/use.c" <<'CODE'
#include <oldfmt/oldfmt.h>
#include <stdio.h>
#include <string.h>
int main(void) {
    const oldfmt_kind_info *row = oldfmt_kind_get(OLDFMT_KIND_SNAPSHOT);
    printf("%s %s %d\n", oldfmt_version(), row->tool_name, row->target_version);
    return strcmp(oldfmt_version(), OLDFMT_VERSION_STRING) != 0;
}
CODE
pc_version=$(PKG_CONFIG_PATH=$x/usr/lib/$multiarch/pkgconfig pkg-config --modversion oldfmt)
[ "$pc_version" = "$version" ] || fail "pkg-config --modversion oldfmt gives '$pc_version'"
if cc -I"$x/usr/include" "$tmp/use.c" -L"$x/usr/lib/$multiarch" -loldfmt -o "$tmp/use"; then
  [ "$("$tmp/use")" = "$version oldfmt_scene 9" ] || fail "a program linked with the packaged library printed $("$tmp/use")"
else
  fail "cannot build a C program with the packaged header and library"
fi

echo "== lintian $(basename "$deb")"
lintian "$deb" > "$tmp/lintian.txt" 2>&1
cat "$tmp/lintian.txt"
grep -q "^E:" "$tmp/lintian.txt" && fail "lintian reports errors"
[ $failed -eq 0 ] && echo "package check passed"
exit $failed
