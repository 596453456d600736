#!/usr/bin/env bash
# bench-python.sh [RUNS [BENCH_BUILD]]: the Python module against the same
# work written in C over the same shared library, and the cluster example
# beside `oldfmt convert -j 2`. Prints markdown tables; run by `make bench`.
# - the files of `make demo` (oldfmt_sample's, converted in memory): Python's
#   oldfmt.convert() loop against bench/report_loop.c (oldfmt_report_new, its
#   JSON and output), taking turns, RUNS rounds of 5 passes each; target: the
#   median of the rounds' ratios at most 1.3;
# - the 4 MiB snapshot (oldfmt_sample --large) converted 8 times by 2 threads
#   against 8 times by 1 thread, taking turns; target: the median of the
#   rounds' ratios at most 0.6;
# - oldfmt.convert_tree(jobs=2), and examples/python/cluster_convert.py on a
#   LocalCluster of 2 worker processes (started first; its start is not
#   counted), against `oldfmt convert -r -j 2` on a folder of 20,000 small
#   files, taking turns; target for the cluster: the median of the rounds'
#   ratios at most 1.5.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-31}
build=${2:-$root/build/bench}
python=/usr/bin/python3
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target oldfmt_shared oldfmt oldfmt_sample oldfmt_bench_report >/dev/null
export OLDFMT_LIBRARY=$build/liboldfmt.so.2 PYTHONPATH=$root/python PYTHONDONTWRITEBYTECODE=1
work=$root/build/bench-python
rm -rf "$work"
mkdir -p "$work/demo" "$work/large"
"$build/oldfmt_sample" "$work/demo" >/dev/null
"$build/oldfmt_sample" --large "$work/large" >/dev/null
# The files that convert or copy: the loop measures conversions, not refusals.
mapfile -t demo < <("$build/oldfmt" convert --json --dry-run --release 5.45 -r -o "$work/none" "$work/demo" |
  "$python" -c 'import json, sys
for line in sys.stdin:
    r = json.loads(line)
    if r.get("status") == "ok": print(r["path"])')
snapshot=$(ls "$work"/large/snapshot*.bin | head -n 1)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
met() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? t ": met" : t ": MISSED" }'; }

echo
echo "| Python module | C | Python | ratio | target |"
echo "|---|---|---|---|---|"
# C and Python take turns, RUNS rounds of 5 passes each; a round's ratio is
# that of its two medians, which saw the same load.
: > "$work/loop.txt"
for _ in $(seq "$runs"); do
  read -r c _ < <("$build/bench/oldfmt_bench_report" 5.45 5 "${demo[@]}")
  read -r p _ < <("$python" "$root/bench/python_bench.py" loop 5.45 5 "${demo[@]}")
  echo "$c $p" >> "$work/loop.txt"
done
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }
span() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'; }
c_med=$(awk '{ print $1 }' "$work/loop.txt" | median)
p_med=$(awk '{ print $2 }' "$work/loop.txt" | median)
r=$(awk '{ print $2 / $1 }' "$work/loop.txt" | median)
echo "| ${#demo[@]} demo files in memory, one pass (ms, median (min-max); ratio: median of the rounds') | $c_med ($(awk '{ print $1 }' "$work/loop.txt" | span)) | $p_med ($(awk '{ print $2 }' "$work/loop.txt" | span)) | $r | $(met "$r" 1.3) |"
read -r one_med one_min one_max two_med two_min two_max r < <(
  "$python" "$root/bench/python_bench.py" threads 5.45 "$runs" "$snapshot" 8)
echo "| $(basename "$snapshot") 8 times (ms): 1 thread, 2 threads (ratio: median of the rounds') | $one_med ($one_min-$one_max) | $two_med ($two_min-$two_max) | $r | $(met "$r" 0.6) |"

# The cluster example against the command on 20,000 small files (the demo
# files under 64 KiB that convert or copy, over and over, in folders of 500).
small=()
for f in "${demo[@]}"; do [ "$(stat -c %s "$f")" -lt 65536 ] && small+=("$f"); done
"$python" - "$work/f20000" 20000 "${small[@]}" <<'PY'
import os, shutil, sys
folder, count, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
for i in range(count):
    os.makedirs(f"{folder}/{i // 500}", exist_ok=True)
    shutil.copyfile(files[i % len(files)], f"{folder}/{i // 500}/{i}-{os.path.basename(files[i % len(files)])}")
PY
cluster_runs=$(( runs < 5 ? runs : 5 ))
read -r started cli_med cli_min cli_max tr_med tr_min tr_max cl_med cl_min cl_max tr_r cl_r < <(
  "$python" "$root/bench/python_bench.py" cluster 5.45 "$cluster_runs" "$build/oldfmt" "$work/f20000" "$work/cluster")
echo
echo "| 20,000 small files into a new folder (s, median (min-max) of $cluster_runs rounds) | oldfmt convert -r -j 2 | Python | ratio | target |"
echo "|---|---|---|---|---|"
echo "| oldfmt.convert_tree(jobs=2), in one process | $cli_med ($cli_min-$cli_max) | $tr_med ($tr_min-$tr_max) | $tr_r | |"
echo "| cluster_convert.py, LocalCluster of 2 processes (its start, $started s, not counted) | $cli_med ($cli_min-$cli_max) | $cl_med ($cl_min-$cl_max) | $cl_r | $(met "$cl_r" 1.5) |"
