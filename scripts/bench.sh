#!/usr/bin/env bash
# bench.sh [RUNS [TOOL_DIR]]: benchmarks every tool against the floor of its
# work, side by side on the same input in the same run, and prints a table
# (markdown). With TOOL_DIR the nine tools are taken from there instead of this
# tree's build, for example to compare an older build with the same floor.
#
# Inputs: first every tool on its usual small file (the samples of
# `oldfmt_sample`, most of a few KiB), then bodies of 4 MiB from
# `oldfmt_sample --large` for the kinds whose bodies vary in size. For each:
# - the tool and its floor (bench/floor.c: read, inflate, deflate at level 6,
#   checksum, write, fsync, rename; nothing else, in C, linked to the C
#   library and zlib only) must write identical files;
# - wall time: median, min and max of RUNS runs (default 31; five times as
#   many for the small files, whose runs take a few ms), tool and floor taking
#   turns, after one warm-up run each; the time ratio is the median of the
#   ratios of the two runs of each round, which saw the same load;
# - instructions: valgrind's callgrind total for one run, which repeats
#   exactly where wall times on a shared machine do not;
# - peak resident memory (ru_maxrss) over the timed runs, and the part of the
#   tool's that is its buffers (the rest is code, libraries and stack).
# The ratios are tool / floor. The targets: for bodies of 1 MiB and more at
# most 1.10 in instructions and in median time; for the small files at most
# 1.15 in median time and 2 in instructions (a small run is mostly start-up,
# which callgrind counts differently from time). The last column says whether
# the row meets its target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-31}
tool_dir=${2:-$root/build/bench}
bash "$root/scripts/install-deps.sh" --bench
build=$root/build/bench
source "$root/scripts/kinds.sh"
mapfile -t tools < <(kind_rows | awk '{ print $2 }')
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target "${tools[@]}" oldfmt_sample oldfmt_floor oldfmt_bench_run oldfmt_bench_body \
  >/dev/null

work=$root/build/bench-files
rm -rf "$work"
mkdir -p "$work/in" "$work/out"
# Every tool's usual small file; then the large samples of the kinds whose
# bodies vary.
small=$(kind_sample_names)
"$build/oldfmt_sample" "$work/in" > "$work/samples.list"
"$build/oldfmt_sample" --large "$work/in" > "$work/large.list"
for f in $small; do
  if ! grep -q " $f\$" "$work/samples.list"; then
    echo "bench.sh: oldfmt_sample writes no $f for the kind of that name in lib/kinds/kinds.txt" >&2
    exit 1
  fi
done
cases=$(for f in $small; do grep " $f\$" "$work/samples.list"; done; cat "$work/large.list")

compressed_tools=" $(kind_rows | awk '$5 == "compressed" { printf "%s ", $2 }')"
mib=1048576

# Total instructions of one run under callgrind.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# KiB of the buffers that a tool holds at once at its peak (FORM CONVERTED n
# stored_in stored_out): the stored data and the body while inflating; then the
# body, the work buffer of a conversion and the compressed stream.
buffers_kib() {
  awk -v form="$1" -v converted="$2" -v n="$3" -v in_="$4" -v out="$5" 'BEGIN {
    work = converted ? n + 1024 : 0
    if (form == "plain") kib = n + work
    else { a = in_ + n; b = n + work + out; kib = a > b ? a : b }
    printf "%d", kib / 1024 }'
}

echo "| tool | input | body in -> out (bytes) | time ms tool: median (min-max) | floor | ratio | instructions tool | floor | ratio | peak RSS KiB tool | tool's buffers | floor | target |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
while read -r tool file; do
  form=plain
  [[ $compressed_tools == *" $tool "* ]] && form=compressed
  in=$work/in/$file
  tool_out=$work/out/$tool.$file
  floor_out=$work/out/floor.$file
  tool_cmd=("$tool_dir/$tool" 5.45 "$in" "$tool_out")
  floor_cmd=("$build/bench/oldfmt_floor" "$form" "$in" "$floor_out")

  printed=$("${tool_cmd[@]}")
  n=$(sed -n 's/.*in size = \([0-9]*\).*/\1/p' <<<"$printed")
  m=$(sed -n 's/.*out size = \([0-9]*\).*/\1/p' <<<"$printed")
  # A large input under 1 MiB would silently drop out of the target column.
  if grep -qx "$tool $file" "$work/large.list" && [ "$n" -lt $mib ]; then
    echo "bench.sh: $file, a large input, has a body of only $n bytes" >&2
    exit 1
  fi
  converted=0
  if grep -q -- ' -> ' <<<"$printed"; then
    converted=1
    # Converted: the floor writes the body the converter made.
    "$build/bench/oldfmt_bench_body" "$form" "$tool_out" "$work/$file.body"
    floor_cmd+=("$work/$file.body")
  fi
  "${floor_cmd[@]}"
  if ! cmp -s "$tool_out" "$floor_out"; then
    echo "bench.sh: $tool and its floor wrote different files for $file" >&2
    exit 1
  fi

  tool_ir=$(instructions "${tool_cmd[@]}")
  floor_ir=$(instructions "${floor_cmd[@]}")
  rounds=$runs
  [ "$n" -lt $mib ] && rounds=$((runs * 5))
  mapfile -t timed < <("$build/bench/oldfmt_bench_run" "$rounds" "${floor_cmd[@]}" -- "${tool_cmd[@]}")
  read -r f_med f_min f_max f_rss _ <<<"${timed[0]}"
  read -r t_med t_min t_max t_rss time_ratio <<<"${timed[1]}"
  ir_ratio=$(ratio "$tool_ir" "$floor_ir")
  buffers=$(buffers_kib "$form" "$converted" "$n" $(($(stat -c %s "$in") - 48)) $(($(stat -c %s "$tool_out") - 48)))
  if [ "$n" -ge $mib ]; then
    target=$(awk -v t="$time_ratio" -v i="$ir_ratio" 'BEGIN { print (t <= 1.10 && i <= 1.10) ? "1.10: met" : "1.10: MISSED" }')
  else
    target=$(awk -v t="$time_ratio" -v i="$ir_ratio" 'BEGIN { print (t <= 1.15 && i <= 2) ? "1.15, 2: met" : "1.15, 2: MISSED" }')
  fi
  echo "| $tool | $file | $n -> $m | $t_med ($t_min-$t_max) | $f_med ($f_min-$f_max) | $time_ratio" \
       "| $tool_ir | $floor_ir | $ir_ratio | $t_rss | $buffers | $f_rss | $target |"
done <<<"$cases"

# The oldfmt command: folders of small files, large files, info. Then the
# WebAssembly build against the native library, and the page; the Python
# module against C, and its cluster example.
bash "$root/scripts/bench-cli.sh" "$build"
bash "$root/scripts/bench-archive.sh" "$build"
bash "$root/scripts/bench-web.sh" "$runs"
bash "$root/scripts/bench-python.sh" "$runs"
