#!/usr/bin/env bash
# check_package.sh VERSION BIN_DIR TOOL...: builds the Debian packages into a
# temporary directory (scripts/package.sh): liboldfmt<N> (N from the SONAME),
# liboldfmt-dev, oldfmt and python3-oldfmt (Architecture all). Checks their names, the files of each, their
# Depends, Breaks and Replaces and the stripped binaries, extracts all three
# with dpkg -x into one scratch root, runs the extracted tools on sample files
# (written by BIN_DIR/oldfmt_sample) and compares their outputs with those of
# the tools in BIN_DIR, imports the extracted Python module with Debian's
# python3 and converts a sample file with it, installs the library and the Python
# module with dpkg -i (as root) and runs python3 -c over the installed module,
# checks what pkg-config gives for the packaged
# oldfmt.pc, builds a C program against the liboldfmt-dev files there, and
# runs lintian on each package, failing on any error (E:).
set -uo pipefail
version=$1 bin_dir=$2
shift 2
tools=("$@")
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

bash "$root/scripts/package.sh" "$tmp/debs" > "$tmp/package.log" || { cat "$tmp/package.log"; exit 1; }
arch=$(dpkg --print-architecture)
major=${version%%.*}
lib_package=liboldfmt$major
declare -A deb
for package in "$lib_package" liboldfmt-dev oldfmt; do
  deb[$package]=$tmp/debs/${package}_${version}_${arch}.deb
  [ -f "${deb[$package]}" ] || { echo "FAIL: no package ${package}_${version}_${arch}.deb: $(ls "$tmp/debs")"; exit 1; }
done
deb[python3-oldfmt]=$tmp/debs/python3-oldfmt_${version}_all.deb
[ -f "${deb[python3-oldfmt]}" ] || { echo "FAIL: no package python3-oldfmt_${version}_all.deb: $(ls "$tmp/debs")"; exit 1; }
packages=("$lib_package" liboldfmt-dev oldfmt python3-oldfmt)
[ "$(find "$tmp/debs" -name '*.deb' | wc -l)" -eq 4 ] || fail "more packages than four: $(ls "$tmp/debs")"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch
# Every package's files; each file in exactly one package.
declare -A expected
expected[$lib_package]="$libdir/liboldfmt.so.$version $libdir/liboldfmt.so.$major"
expected[liboldfmt-dev]="usr/include/oldfmt/oldfmt.h $libdir/liboldfmt.so $libdir/liboldfmt.a
  $libdir/cmake/oldfmt/oldfmtConfig.cmake $libdir/pkgconfig/oldfmt.pc"
expected[oldfmt]="usr/bin/oldfmt usr/share/man/man1/oldfmt.1.gz usr/share/oldfmt/oldfmt.html"
for tool in "${tools[@]}"; do expected[oldfmt]+=" usr/bin/$tool usr/share/man/man1/$tool.1.gz"; done
python_dir=usr/lib/python3/dist-packages/oldfmt
expected[python3-oldfmt]="$python_dir/__init__.py $python_dir/_native.py $python_dir/_records.py $python_dir/_tree.py $python_dir/py.typed
  $python_dir-$version.dist-info/METADATA $python_dir-$version.dist-info/top_level.txt"
for package in "${packages[@]}"; do
  echo "== dpkg-deb -c $(basename "${deb[$package]}")"
  dpkg-deb -c "${deb[$package]}" | tee "$tmp/$package.contents"
  for file in ${expected[$package]} usr/share/doc/$package/copyright usr/share/doc/$package/changelog.gz; do
    grep -q " \./$file\( ->.*\)\?$" "$tmp/$package.contents" || fail "$package lacks /$file"
  done
  echo "== dpkg-deb -f $(basename "${deb[$package]}")"
  dpkg-deb -f "${deb[$package]}" Package Version Architecture Depends Breaks Replaces | tee "$tmp/$package.control"
  grep -qx "Version: $version" "$tmp/$package.control" || fail "$package: control Version is not $version"
done
for package in liboldfmt-dev oldfmt python3-oldfmt; do
  for file in ${expected[$lib_package]}; do
    grep -q " \./$file\( ->.*\)\?$" "$tmp/$package.contents" && fail "$package holds /$file as well"
  done
done
grep -q "include/oldfmt\|liboldfmt" "$tmp/oldfmt.contents" && fail "the oldfmt package holds library files"
depends() { dpkg-deb -f "${deb[$1]}" Depends; }
for lib in libc6 zlib1g; do
  [[ "$(depends "$lib_package") " == *"$lib "* ]] || fail "$lib_package Depends lacks $lib: $(depends "$lib_package")"
done
[[ "$(depends liboldfmt-dev)" == *"$lib_package (= $version)"* ]] ||
  fail "liboldfmt-dev does not depend on $lib_package (= $version): $(depends liboldfmt-dev)"
for lib in libc6 libarchive13; do  # libarchive13: the archives of `oldfmt`
  [[ "$(depends oldfmt) " == *"$lib "* ]] || fail "oldfmt Depends lacks $lib: $(depends oldfmt)"
done
[ "$(dpkg-deb -f "${deb[python3-oldfmt]}" Architecture)" = all ] || fail "python3-oldfmt is not Architecture: all"
[[ "$(depends python3-oldfmt)" == *"$lib_package (>= $version)"* && "$(depends python3-oldfmt)" == *python3* ]] ||
  fail "python3-oldfmt does not depend on python3 and $lib_package (>= $version): $(depends python3-oldfmt)"
grep -q "\.so\|usr/bin" "$tmp/python3-oldfmt.contents" && fail "python3-oldfmt holds binaries"
for package in "$lib_package" liboldfmt-dev; do
  for field in Breaks Replaces; do
    [ "$(dpkg-deb -f "${deb[$package]}" "$field")" = "oldfmt (<< 2.0.0)" ] ||
      fail "$package $field is '$(dpkg-deb -f "${deb[$package]}" "$field")', expected 'oldfmt (<< 2.0.0)'"
  done
done

x=$tmp/root
for package in "${packages[@]}"; do dpkg -x "${deb[$package]}" "$x"; done
export LD_LIBRARY_PATH=$x/$libdir
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  "$x/usr/share/doc/oldfmt/copyright" || fail "copyright is not in the machine-readable format"
for file in "$x"/usr/bin/* "$x/$libdir/liboldfmt.so.$version"; do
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

# The extracted module, with Debian's python3, loads the extracted library by
# its SONAME and writes what the build's tool writes.
tool_out=$tmp/out-build/snapshot_v13.bin
py_out=$tmp/out-python/snapshot_v13.bin
if env -u OLDFMT_LIBRARY PYTHONPATH="$x/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c "
import sys, oldfmt
assert oldfmt.__file__.startswith(sys.argv[1]), oldfmt.__file__
assert oldfmt.__version__ == sys.argv[2], oldfmt.__version__
import importlib.metadata
assert importlib.metadata.version('oldfmt') == sys.argv[2], importlib.metadata.version('oldfmt')
assert sys.argv[5] + '/liboldfmt.so.' in open('/proc/self/maps').read(), 'not the packaged library'
r = oldfmt.convert_file(sys.argv[3], sys.argv[4], '5.45')
assert (r.status, r.action, r.kind) == ('ok', 'convert', 'snapshot'), r
" "$x/usr/lib/python3/dist-packages" "$version" "$tmp/in/snapshot_v13.bin" "$py_out" "$x/$libdir"; then
  cmp -s "$py_out" "$tool_out" || fail "the packaged Python module wrote other bytes than oldfmt_scene"
else
  fail "the packaged Python module does not import or convert"
fi

# Installed for real, as a user installs them (root only, and only where
# neither package is installed already, which this must not replace): the
# module imports from Debian's own python3 with nothing pointing at it, finds
# the installed library by its SONAME, and converts; both are purged again.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if [ "$(id -u)" -ne 0 ]; then
  echo "== not root: the packages are not installed for real"
elif installed "$lib_package" || installed python3-oldfmt; then
  echo "== $lib_package or python3-oldfmt is installed already: not installed again"
else
  echo "== dpkg -i $lib_package python3-oldfmt"
  if dpkg -i "${deb[$lib_package]}" "${deb[python3-oldfmt]}" > "$tmp/dpkg.log" 2>&1; then
    (cd "$tmp" && env -u OLDFMT_LIBRARY -u PYTHONPATH /usr/bin/python3 -c "
import sys, oldfmt
assert oldfmt.__file__.startswith('/usr/lib/python3/dist-packages/oldfmt/'), oldfmt.__file__
assert oldfmt.__version__ == sys.argv[1], oldfmt.__version__
import importlib.metadata
assert importlib.metadata.version('oldfmt') == sys.argv[1], importlib.metadata.version('oldfmt')
r = oldfmt.convert(open(sys.argv[2], 'rb').read(), '5.45')
assert (r.status, r.kind) == ('ok', 'snapshot') and r.output == open(sys.argv[3], 'rb').read(), r
print('installed module:', r.kind, r.from_version, '->', r.to_version)
" "$version" "$tmp/in/snapshot_v13.bin" "$tool_out") || fail "the installed Python module does not import or convert"
  else
    cat "$tmp/dpkg.log"
    fail "dpkg -i $lib_package python3-oldfmt failed"
  fi
  dpkg -P python3-oldfmt "$lib_package" > "$tmp/dpkg-r.log" 2>&1 || { cat "$tmp/dpkg-r.log"; fail "dpkg -P failed"; }
fi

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
# oldfmt.pc reads as Debian's own .pc files do: the plain paths under /usr,
# which pkg-config leaves out as system directories (zlib gives "-lz").
pc() { PKG_CONFIG_PATH=$x/$libdir/pkgconfig pkg-config "$@" oldfmt | sed 's/ *$//'; }
expect_pc() {  # EXPECTED PKG-CONFIG-OPTION...
  local expected=$1; shift
  local got
  got=$(pc "$@")
  [ "$got" = "$expected" ] || fail "pkg-config $* oldfmt gives '$got', expected '$expected'"
}
expect_pc "$version" --modversion
expect_pc /usr --variable=prefix
expect_pc "/$libdir" --variable=libdir
expect_pc /usr/include --variable=includedir
expect_pc -loldfmt --cflags --libs
expect_pc "-loldfmt -lstdc++ -lz" --static --libs
PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 \
  expect_pc "-I/usr/include -L/$libdir -loldfmt" --cflags --libs
# With the scratch root as the sysroot, the same flags point into it.
if cc $(PKG_CONFIG_SYSROOT_DIR=$x pc --cflags) "$tmp/use.c" $(PKG_CONFIG_SYSROOT_DIR=$x pc --libs) -o "$tmp/use"; then
  [ "$("$tmp/use")" = "$version oldfmt_scene 9" ] || fail "a program linked with the packaged library printed $("$tmp/use")"
else
  fail "cannot build a C program with the packaged header and library"
fi

for package in "${packages[@]}"; do
  echo "== lintian $(basename "${deb[$package]}")"
  lintian "${deb[$package]}" > "$tmp/lintian.txt" 2>&1
  cat "$tmp/lintian.txt"
  grep -q "^E:" "$tmp/lintian.txt" && fail "lintian reports errors in $package"
done
[ $failed -eq 0 ] && echo "package check passed"
exit $failed
