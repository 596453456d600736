#!/usr/bin/env bash
# fuzz.sh [SECONDS] [HARNESS...]: builds the libFuzzer harnesses with clang and
# runs each for SECONDS (default 60), starting from the seeds made from the
# sample files plus the regression inputs. Prints, per harness, the executions,
# the coverage reached and the findings (inputs saved under build/fuzz/findings/).
# The corpus grows across runs in build/fuzz/corpus/. Exits with 1 when any
# harness crashed, leaked or timed out in this run (its inputs are then in the
# findings folder), after running the others.
# FUZZ_MIN_EXECUTIONS=N: a harness that ran fewer than N inputs in SECONDS goes
# on until it has run N (for the slow harnesses, whose inputs reach 350 KB).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
bash "$root/scripts/install-deps.sh" --fuzz
build=$root/build/fuzz
# Only the harnesses named, when some are.
targets=()
if [ $# -gt 0 ]; then
  targets=(--target oldfmt_fuzz_seeds)
  for h in "$@"; do targets+=("fuzz_$h"); done
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLDFMT_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
"$build/fuzz/oldfmt_fuzz_seeds" "$build/seeds"

if [ $# -gt 0 ]; then
  harnesses=("$@")
else
  harnesses=()
  for exe in "$build"/fuzz/fuzz_*; do harnesses+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

failed=()
findings_total=0
printf '%-22s %12s %8s %8s %8s %s\n' harness executions minutes cov features findings
for h in "${harnesses[@]}"; do
  corpus=$build/corpus/$h findings=$build/findings/$h
  mkdir -p "$corpus" "$findings"
  [ -d "$build/seeds/$h" ] && cp -n "$build/seeds/$h"/* "$corpus"/ 2>/dev/null || true
  [ -d "$root/fuzz/regressions/$h" ] && cp -n "$root/fuzz/regressions/$h"/* "$corpus"/ 2>/dev/null || true
  log=$build/$h.log
  start=$(date +%s)
  before=$(find "$findings" -type f | wc -l)
  status=0
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_$h" "$corpus" -max_total_time="$seconds" \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1 || status=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  if [ "${execs:-0}" -lt "${FUZZ_MIN_EXECUTIONS:-0}" ] && [ "$status" -eq 0 ]; then
    ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_$h" "$corpus" -runs=$((FUZZ_MIN_EXECUTIONS - execs)) \
      -artifact_prefix="$findings/" -print_final_stats=1 >>"$log" 2>&1 || status=$?
    more=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo 0)
    execs=$((execs + more))
  fi
  minutes=$(( ($(date +%s) - start + 59) / 60 ))
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
  found=$(( $(find "$findings" -type f | wc -l) - before ))
  # A harness that ended early without saving an input failed all the same.
  if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
  if [ "$found" -gt 0 ]; then
    failed+=("$h")
    findings_total=$((findings_total + found))
  fi
  printf '%-22s %12s %8s %8s %8s %s\n' "$h" "$execs" "$minutes" "${cov:-?}" "${ft:-?}" "$found"
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: $findings_total finding(s) in ${failed[*]} (inputs under $build/findings/, logs $build/<harness>.log)" >&2
  exit 1
fi
