#!/usr/bin/env bash
# bench-cli.sh [BUILD_DIR [ROUNDS]]: the three figures of `oldfmt`, each
# measured side by side in one run, ROUNDS rounds (default 3) taking turns,
# medians reported (markdown table):
# 1. 900 small files of the kinds that convert (the sample files, many
#    copies): `oldfmt convert -r -j 2` against the nine tools run by
#    `xargs -P 2`, both writing the same bytes (checked); target 10x.
#    Also the batch sync done with one fsync per file instead of syncfs.
# 2. 20 copies of the 4 MiB sample snapshot: `-j 2` against `-j 1`; target 1.7x.
# 3. `oldfmt info --json` on the 900 files; target well under a second.
# 5. A re-run with --update over 20,000 files whose outputs are all up to
#    date (`oldfmt convert -r --update -j 2`) against `find DIR -newer REF`
#    walking the same tree; target at most 2x.
# 4. The loss report's cost: each of the seven convertible samples (the mix
#    of the 900 files) and the 4 MiB snapshot converted in one process with
#    and without the report (oldfmt_bench_convert); target at most 10% more.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
rounds=${2:-3}
source "$root/scripts/kinds.sh"
# The kinds that convert, and their tools (lib/kinds/kinds.txt).
mapfile -t converting < <(kind_rows | awk '$4 != "-" { print $1 "_v" $4 ".bin" }')
mapfile -t converting_tools < <(kind_rows | awk '$4 != "-" { print $2 }')
# OLDFMT_BENCH_NO_BUILD=1: take the programs in BUILD_DIR as they are.
if [ "${OLDFMT_BENCH_NO_BUILD:-0}" != 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" --target oldfmt oldfmt_sample "${converting_tools[@]}" oldfmt_bench_convert >/dev/null
fi

work=$root/build/bench-cli
rm -rf "$work"
mkdir -p "$work/samples" "$work/small" "$work/large"
"$build/oldfmt_sample" "$work/samples" >"$work/samples.list"
"$build/oldfmt_sample" --large "$work/samples" >/dev/null

# The kinds that convert, at their source versions, round robin.
kinds=()
for f in "${converting[@]}"; do
  line=$(grep " $f\$" "$work/samples.list") || {
    echo "bench-cli.sh: oldfmt_sample writes no $f for the kind of that name in lib/kinds/kinds.txt" >&2
    exit 1
  }
  kinds+=("$line")
done
list=$work/tools.args
: >"$list"
for i in $(seq 0 899); do
  read -r tool file <<<"${kinds[$((i % ${#kinds[@]}))]}"
  name=$(printf '%03d_%s' "$i" "$file")
  cp "$work/samples/$file" "$work/small/$name"
  printf '%s\0%s\0%s\0%s\0' "$build/$tool" 5.45 "$work/small/$name" "$work/out-tools/$name" >>"$list"
done
for i in $(seq -w 1 20); do cp "$work/samples/snapshot_large_v13.bin" "$work/large/snapshot_$i.bin"; done

source "$root/scripts/bench-timing.sh"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

run_tools() { rm -rf "$work/out-tools"; xargs -0 -n 4 -P 2 env <"$list" >/dev/null; }
run_oldfmt() { rm -rf "$work/out-oldfmt"; "$build/oldfmt" convert --release 5.45 -r -j 2 -o "$work/out-oldfmt" "$work/small"; }
run_oldfmt_fsync() { rm -rf "$work/out-oldfmt"; OLDFMT_BATCH_SYNC=fsync "$build/oldfmt" convert --release 5.45 -r -j 2 -o "$work/out-oldfmt" "$work/small"; }
run_large() { rm -rf "$work/out-large"; "$build/oldfmt" convert --release 5.45 -r -j "$1" -o "$work/out-large" "$work/large"; }
run_info() { "$build/oldfmt" info --json "$work/small"/*; }

# The same bytes from both.
run_tools
run_oldfmt >/dev/null
if ! diff -r "$work/out-tools" "$work/out-oldfmt" >/dev/null; then
  echo "bench-cli.sh: oldfmt and the tools wrote different files" >&2
  exit 1
fi

tools=() ; cli=() ; cli_fsync=() ; j1=() ; j2=() ; info=()
for _ in $(seq "$rounds"); do
  tools+=("$(seconds run_tools)")
  cli+=("$(seconds run_oldfmt)")
  cli_fsync+=("$(seconds run_oldfmt_fsync)")
  j1+=("$(seconds run_large 1)")
  j2+=("$(seconds run_large 2)")
  info+=("$(seconds run_info)")
done
t_tools=$(median "${tools[@]}") t_cli=$(median "${cli[@]}") t_fsync=$(median "${cli_fsync[@]}")
t_j1=$(median "${j1[@]}") t_j2=$(median "${j2[@]}") t_info=$(median "${info[@]}")
met() { awk -v v="$1" -v t="$2" -v dir="$3" 'BEGIN { ok = dir == "min" ? v >= t : v < t; print ok ? "met" : "MISSED" }'; }

echo
echo "oldfmt, median of $rounds rounds (wall seconds):"
echo
echo "| case | oldfmt | compared with | ratio | target |"
echo "|---|---|---|---|---|"
r=$(ratio "$t_tools" "$t_cli")
echo "| 900 small files, convert -r -j 2 | $t_cli | nine tools by xargs -P 2: $t_tools | $r x faster | 10 x: $(met "$r" 10 min) |"
r2=$(ratio "$t_tools" "$t_fsync")
echo "| the same, one fsync per file instead of syncfs | $t_fsync | nine tools: $t_tools | $r2 x faster | - |"
r=$(ratio "$t_j1" "$t_j2")
echo "| 20 x 4 MiB snapshot, -j 2 | $t_j2 | -j 1: $t_j1 | $r x faster | 1.7 x: $(met "$r" 1.7 min) |"
echo "| info --json, 900 small files | $t_info | - | - | under 1 s: $(met "$t_info" 1 max) |"

# Re-runs: 20,000 small inputs in 200 folders, converted once (outputs with
# their inputs' times), then --update against find -newer, taking turns.
tree=$work/tree
mkdir -p "$tree/in/d000"
for i in $(seq -w 0 99); do cp "$work/samples/dmess_v9.bin" "$tree/in/d000/f$i.bin"; done
for d in $(seq -w 1 199); do cp -r "$tree/in/d000" "$tree/in/d$d"; done
"$build/oldfmt" convert --release 5.45 -r -j 2 -o "$tree/out" "$tree/in" >/dev/null
touch "$tree/ref"
summary=$("$build/oldfmt" convert --release 5.45 -r --update -j 2 -o "$tree/out" "$tree/in" | tail -n 1)
if [ "$summary" != "0 converted, 0 copied, 0 skipped, 0 failed, 20000 up to date" ]; then
  echo "bench-cli.sh: the re-run did not find the 20,000 outputs up to date: $summary" >&2
  exit 1
fi
run_update() { "$build/oldfmt" convert --release 5.45 -r --update -j 2 -o "$tree/out" "$tree/in"; }
run_find() { find "$tree/in" -newer "$tree/ref"; }
update=() ; finds=()
for _ in $(seq $((rounds * 3))); do
  update+=("$(seconds run_update)")
  finds+=("$(seconds run_find)")
done
t_update=$(median "${update[@]}") t_find=$(median "${finds[@]}")
r=$(awk -v a="$t_update" -v b="$t_find" 'BEGIN { printf "%.2f", a / b }')
ok=$(awk -v r="$r" 'BEGIN { print r <= 2 ? "met" : "MISSED" }')
echo "| re-run --update, 20,000 files up to date | $t_update | find -newer: $t_find | $r x the time | at most 2 x: $ok |"

# The report's cost, in process: median milliseconds of one conversion, the
# two modes taking turns; the small files as their mix (one of each kind).
loop() { "$build/bench/oldfmt_bench_convert" 5.45 "$1" "$2" ${3:-} | cut -d' ' -f1; }
small_plain=() ; small_losses=() ; large_plain=() ; large_losses=()
for _ in $(seq "$rounds"); do
  a=0 b=0
  for entry in "${kinds[@]}"; do
    file=$work/samples/${entry#* }
    a=$(awk -v s="$a" -v t="$(loop "$file" 300)" 'BEGIN { print s + t }')
    b=$(awk -v s="$b" -v t="$(loop "$file" 300 --losses)" 'BEGIN { print s + t }')
  done
  small_plain+=("$a") ; small_losses+=("$b")
  large_plain+=("$(loop "$work/samples/snapshot_large_v13.bin" 30)")
  large_losses+=("$(loop "$work/samples/snapshot_large_v13.bin" 30 --losses)")
done
cost() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f", 100 * (b - a) / a }'; }
echo
echo "The loss report while converting, median of $rounds rounds (milliseconds of one conversion, in process):"
echo
echo "| case | without the report | with it | cost | target |"
echo "|---|---|---|---|---|"
p=$(median "${small_plain[@]}") l=$(median "${small_losses[@]}") c=$(cost "$p" "$l")
echo "| the seven small samples, one each | $p | $l | $c % | at most +10 %: $(met "$c" 10 max) |"
p=$(median "${large_plain[@]}") l=$(median "${large_losses[@]}") c=$(cost "$p" "$l")
echo "| 4 MiB snapshot | $p | $l | $c % | at most +10 %: $(met "$c" 10 max) |"
