#!/usr/bin/env bash
# install_test.sh BUILD SOURCE BINDIR LIBDIR INCLUDEDIR DOCDIR GENERATOR CC CXX
#
# Installs the built tree BUILD into a temporary prefix and checks what the
# prefix holds, what the shared library exports and what pkg-config gives for
# oldfmt.pc (also for a tree installed with DESTDIR). Then builds examples/
# against the prefix as an outside project would: through the CMake package
# (shared and static library) and through pkg-config (shared and static),
# and runs every example program on the sample files of every kind: each
# must write the same bytes as the kind's tool, or fail where the tool fails.
# BINDIR ... DOCDIR are the build's install directories relative to the
# prefix; GENERATOR, CC and CXX are the build's CMake generator and compilers.
set -euo pipefail
if [ $# -ne 9 ]; then
  echo "usage: install_test.sh BUILD SOURCE BINDIR LIBDIR INCLUDEDIR DOCDIR GENERATOR CC CXX" >&2
  exit 2
fi
build=$1 source=$2 bindir=$3 libdir=$4 includedir=$5 docdir=$6 generator=$7 cc=$8 cxx=$9

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }
# Runs a command quietly; shows its output and stops when it fails.
quiet() {
  local log=$tmp/quiet.log
  "$@" >"$log" 2>&1 || { cat "$log" >&2; die "command failed: $*"; }
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/oldfmt-install-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

echo "== install into $prefix"
quiet cmake --install "$build" --prefix "$prefix"

header=$prefix/$includedir/oldfmt/oldfmt.h
for file in "$header" "$prefix/$libdir/liboldfmt.a" "$prefix/$libdir/liboldfmt.so" \
            "$prefix/$libdir/cmake/oldfmt/oldfmtConfig.cmake" \
            "$prefix/$libdir/cmake/oldfmt/oldfmtConfigVersion.cmake" \
            "$prefix/$libdir/cmake/oldfmt/oldfmtTargets.cmake" "$prefix/$libdir/pkgconfig/oldfmt.pc" \
            "$prefix/$docdir/LICENSE"; do
  [ -f "$file" ] || fail "not installed: ${file#"$prefix"/}"
done
[ "$failures" -eq 0 ] || exit 1
cmp -s "$source/include/oldfmt/oldfmt.h" "$header" || fail "the installed header differs from the source"
cmp -s "$source/LICENSE" "$prefix/$docdir/LICENSE" || fail "the installed LICENSE differs from the source"
version=$(sed -n 's/^#define OLDFMT_VERSION_STRING "\(.*\)"$/\1/p' "$header")
[ -n "$version" ] || die "no OLDFMT_VERSION_STRING in the header"
major=${version%%.*}
[ "$(readlink "$prefix/$libdir/liboldfmt.so.$major")" = "liboldfmt.so.$version" ] ||
  fail "liboldfmt.so.$major does not point to liboldfmt.so.$version"

echo "== the Python module"
# Installed for Debian's python3 below the prefix; it loads the prefix's
# library by its SONAME.
python_dir=$(find "$prefix/lib" -path '*/dist-packages/oldfmt/__init__.py' -printf '%h\n' | head -n 1)
if [ -z "$python_dir" ]; then
  fail "the Python module is not installed below $prefix/lib"
else
  got=$(env -u OLDFMT_LIBRARY PYTHONPATH="$(dirname "$python_dir")" PYTHONDONTWRITEBYTECODE=1 \
        LD_LIBRARY_PATH="$prefix/$libdir" /usr/bin/python3 -c 'import oldfmt; print(oldfmt.__file__, oldfmt.__version__)') ||
    got="import failed"
  [ "$got" = "$python_dir/__init__.py $version" ] || fail "the installed Python module gives '$got'"
fi

echo "== exports of liboldfmt.so"
so=$prefix/$libdir/liboldfmt.so.$version
soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ "$soname" = "liboldfmt.so.$major" ] || fail "SONAME is '$soname', expected liboldfmt.so.$major"
# Defined dynamic symbols, without the version node itself (type A).
nm -D --defined-only "$so" | awk '$2 != "A" { print $3 }' > "$tmp/exported.versioned"
sed 's/@.*//' "$tmp/exported.versioned" | sort > "$tmp/exported"
grep -v '^oldfmt_' "$tmp/exported" > "$tmp/foreign" && fail "exported besides oldfmt_*: $(tr '\n' ' ' < "$tmp/foreign")"
# Each function in the node of the version that brought it: OLDFMT_<major>,
# or OLDFMT_<major>.<minor> for one a minor version added.
grep -vE "@@OLDFMT_$major(\.[0-9]+)?\$" "$tmp/exported.versioned" > "$tmp/unversioned" &&
  fail "exported without a version OLDFMT_$major or OLDFMT_$major.N: $(tr '\n' ' ' < "$tmp/unversioned")"
# Exactly the functions that the installed header declares.
grep '^OLDFMT_API' "$header" | grep -oE 'oldfmt_[a-z0-9_]+ *\(' | tr -d ' (' | sort > "$tmp/declared"
[ -s "$tmp/declared" ] || die "found no OLDFMT_API declarations in the header"
diff "$tmp/declared" "$tmp/exported" > "$tmp/api.diff" ||
  fail "exports differ from the header's functions (< declared, > exported): $(cat "$tmp/api.diff")"

echo "== examples through find_package"
cmake_example() {  # DIR [cmake options...]
  local dir=$1; shift
  quiet cmake -S "$source/examples" -B "$dir" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DOLDFMT_EXAMPLES_WERROR=ON "$@"
  quiet cmake --build "$dir"
  local found
  found=$(sed -n 's/^oldfmt_DIR:PATH=//p' "$dir/CMakeCache.txt")
  [ "$found" = "$prefix/$libdir/cmake/oldfmt" ] || fail "$dir: find_package took oldfmt from '$found'"
}
cmake_example "$tmp/cmake-shared"
cmake_example "$tmp/cmake-static" -DOLDFMT_EXAMPLES_STATIC=ON

echo "== oldfmt.pc"
# oldfmt.pc names the prefix it was installed to, with plain paths under it
# (as Debian's own .pc files do): the prefix given at install time, whatever
# the build was configured with, and without DESTDIR.
expect_pc() {  # PC_DIR EXPECTED PKG-CONFIG-OPTION...
  local dir=$1 expected=$2; shift 2
  local got
  got=$(PKG_CONFIG_PATH=$dir pkg-config "$@" oldfmt | sed 's/ *$//')
  [ "$got" = "$expected" ] || fail "$dir/oldfmt.pc: pkg-config $* gives '$got', expected '$expected'"
}
pc_dir=$prefix/$libdir/pkgconfig
expect_pc "$pc_dir" "$version" --modversion
expect_pc "$pc_dir" "$prefix" --variable=prefix
expect_pc "$pc_dir" "$prefix/$libdir" --variable=libdir
expect_pc "$pc_dir" "$prefix/$includedir" --variable=includedir
expect_pc "$pc_dir" "-I$prefix/$includedir -L$prefix/$libdir -loldfmt" --cflags --libs
expect_pc "$pc_dir" "-L$prefix/$libdir -loldfmt -lstdc++ -lz" --static --libs
quiet env DESTDIR="$tmp/stage" cmake --install "$build" --prefix /opt/oldfmt --component development
expect_pc "$tmp/stage/opt/oldfmt/$libdir/pkgconfig" "-I/opt/oldfmt/$includedir -L/opt/oldfmt/$libdir -loldfmt" \
  --cflags --libs

echo "== examples through pkg-config"
export PKG_CONFIG_PATH=$pc_dir
mkdir -p "$tmp/pkg-config"
quiet make -C "$source/examples" OUT="$tmp/pkg-config" CC="$cc" CXX="$cxx" \
  CFLAGS="-O2 -Wall -Wextra -Wpedantic -Werror" CXXFLAGS="-O2 -Wall -Wextra -Wpedantic -Werror" all static

# The programs that use the shared library load the installed one; the others
# do not need it.
shared_programs=("$tmp/cmake-shared" "$tmp/pkg-config")
static_programs=("$tmp/cmake-static")
for dir in "${shared_programs[@]}"; do
  for program in oldfmt_example_convert oldfmt_example_info; do
    loaded=$(ldd "$dir/$program" | awk -v so="liboldfmt.so.$major" '$1 == so { print $3 }')
    [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$so")" ] ||
      fail "$dir/$program loads liboldfmt.so.$major from '$loaded', not from the prefix"
  done
done
for program in "$tmp/cmake-static/oldfmt_example_convert" "$tmp/cmake-static/oldfmt_example_info" \
               "$tmp/pkg-config/oldfmt_example_convert_static" "$tmp/pkg-config/oldfmt_example_info_static"; do
  readelf -d "$program" | grep -q 'liboldfmt' && fail "$program needs liboldfmt.so, expected the static library"
done
converters=("$tmp/cmake-shared/oldfmt_example_convert" "$tmp/cmake-static/oldfmt_example_convert"
            "$tmp/pkg-config/oldfmt_example_convert" "$tmp/pkg-config/oldfmt_example_convert_static")
infos=("$tmp/cmake-shared/oldfmt_example_info" "$tmp/cmake-static/oldfmt_example_info"
       "$tmp/pkg-config/oldfmt_example_info" "$tmp/pkg-config/oldfmt_example_info_static")

echo "== the table of kinds and the installed tools"
# "kind tool container target source" rows after two heading lines.
"${infos[0]}" > "$tmp/kinds.txt"
[ "$(head -1 "$tmp/kinds.txt")" = "liboldfmt $version" ] || fail "info prints '$(head -1 "$tmp/kinds.txt")'"
for info in "${infos[@]:1}"; do
  "$info" | cmp -s - "$tmp/kinds.txt" || fail "$info prints another table of kinds"
done
declare -A kind_of
while read -r kind tool _; do kind_of[$tool]=$kind; done < <(tail -n +3 "$tmp/kinds.txt")
[ ${#kind_of[@]} -eq "$(sed -n 's/^#define OLDFMT_KIND_COUNT \([0-9]*\)$/\1/p' "$header")" ] ||
  fail "the table has ${#kind_of[@]} kinds"
for tool in "${!kind_of[@]}"; do
  [ -x "$prefix/$bindir/$tool" ] || fail "tool not installed: $bindir/$tool"
done
[ "$(ls "$prefix/$bindir" | sort)" = "$( (printf '%s\n' "${!kind_of[@]}"; echo oldfmt) | sort)" ] ||
  fail "installed programs: $(ls "$prefix/$bindir" | tr '\n' ' ')"

echo "== examples on the sample files"
"$build/oldfmt_sample" "$tmp/samples" > "$tmp/samples.list"
runs=0
while read -r tool file; do
  kind=${kind_of[$tool]:-}
  [ -n "$kind" ] || { fail "$file: the sample's tool $tool is not in the table"; continue; }
  in=$tmp/samples/$file
  set +e
  "$build/$tool" 5.45 "$in" "$tmp/tool.out" > "$tmp/tool.stdout"
  status=$?
  "$prefix/$bindir/$tool" 5.45 "$in" "$tmp/installed.out" > "$tmp/installed.stdout"
  installed_status=$?
  set -e
  in_size=$(sed -n 's/^[a-z_]*: in size = \(-\{0,1\}[0-9]*\) .*/\1/p' "$tmp/tool.stdout")
  { [ "$installed_status" = "$status" ] && cmp -s "$tmp/tool.stdout" "$tmp/installed.stdout"; } ||
    fail "$file: the installed $tool behaves differently"
  [ "$status" -ne 0 ] || cmp -s "$tmp/tool.out" "$tmp/installed.out" || fail "$file: the installed $tool writes other bytes"

  for convert in "${converters[@]}"; do
    rm -rf "$tmp/example"
    set +e
    "$convert" "$kind" 5.45 "$in" "$tmp/example/out.bin" > "$tmp/example.stdout" 2> "$tmp/example.stderr"
    example_status=$?
    set -e
    what="$file: ${convert#"$tmp"/}"
    if [ "$status" -eq 0 ]; then
      [ "$example_status" -eq 0 ] || fail "$what: exit $example_status where $tool succeeds: $(cat "$tmp/example.stderr")"
      cmp -s "$tmp/tool.out" "$tmp/example/out.bin" || fail "$what: other bytes than $tool"
      [ -s "$tmp/example.stderr" ] && fail "$what: writes on standard error"
      grep -qF "wrote $tmp/example/out.bin" "$tmp/example.stdout" || fail "$what: does not say what it wrote"
    else
      [ "$example_status" -eq 1 ] || fail "$what: exit $example_status where $tool exits $status"
      [ -e "$tmp/example" ] && fail "$what: wrote an output where $tool fails"
      grep -qF "$in" "$tmp/example.stderr" || fail "$what: the diagnostic does not name the file"
    fi
    runs=$((runs + 1))
  done
  # The reader's result as the tool prints it on its in-size line.
  for info in "${infos[@]}"; do
    "$info" "$kind" "$in" > "$tmp/info.stdout" || fail "$file: ${info#"$tmp"/} cannot read it"
    grep -qx "$in: [a-z]* container, reader result $in_size" "$tmp/info.stdout" ||
      fail "$file: ${info#"$tmp"/} does not give the reader result $in_size"
  done
done < "$tmp/samples.list"
[ "$runs" -gt 0 ] || die "no sample files"

echo "== the folder example through the installed batch engine"
# Its lines are the installed oldfmt's, shared and static alike.
set +e
"$prefix/$bindir/oldfmt" convert --release 5.45 -r --json -j 2 -o "$tmp/folder.out" "$tmp/samples" > "$tmp/folder.expected"
expected_status=$?
set -e
for dir in "$tmp/cmake-shared" "$tmp/cmake-static" "$tmp/pkg-config"; do
  for program in "$dir"/oldfmt_example_convert_folder*; do
    rm -rf "$tmp/folder.out"
    set +e
    "$program" -j 2 5.45 "$tmp/samples" "$tmp/folder.out" > "$tmp/folder.got"
    got_status=$?
    set -e
    [ "$got_status" = "$expected_status" ] && cmp -s "$tmp/folder.got" "$tmp/folder.expected" ||
      fail "${program#"$tmp"/}: exit $got_status and other lines than oldfmt convert -r --json"
  done
done
[ -x "$tmp/pkg-config/oldfmt_example_convert_folder_static" ] || fail "no static folder example"

echo "== example diagnostics"
convert=${converters[0]}
some_file=$(awk 'NR == 1 { print $2 }' "$tmp/samples.list")
some_kind=${kind_of[$(awk 'NR == 1 { print $1 }' "$tmp/samples.list")]}
printf 'plain file' > "$tmp/plain"
expect_failure() {  # WHAT TEXT ARGS...: exit 1, nothing written, TEXT on stderr
  local what=$1 text=$2; shift 2
  set +e
  "$convert" "$@" > /dev/null 2> "$tmp/diag.stderr"
  local status=$?
  set -e
  [ "$status" -eq 1 ] || fail "$what: exit $status, expected 1"
  grep -qF -- "$text" "$tmp/diag.stderr" || fail "$what: '$text' not in: $(cat "$tmp/diag.stderr")"
}
expect_failure "missing input" "$tmp/missing.bin: cannot read" "$some_kind" 5.45 "$tmp/missing.bin" "$tmp/out1"
expect_failure "output below a plain file" "$tmp/plain/out: cannot write" \
  "$some_kind" 5.45 "$tmp/samples/$some_file" "$tmp/plain/out"
expect_failure "unknown kind" 'unknown kind "scene"' scene 5.45 "$tmp/samples/$some_file" "$tmp/out1"
expect_failure "unknown release" 'unknown release "5.50"' "$some_kind" 5.50 "$tmp/samples/$some_file" "$tmp/out1"
expect_failure "no arguments" "usage:"
[ -e "$tmp/out1" ] && fail "a failed run wrote $tmp/out1"
[ "$(cat "$tmp/plain")" = "plain file" ] || fail "the plain file changed"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "install test passed: $runs example conversions"
