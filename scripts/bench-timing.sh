# bench-timing.sh: sourced by the benchmark scripts that time whole commands.
now() { date +%s.%N; }
# seconds COMMAND...: wall time of one run, output discarded.
seconds() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1 || true
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
# median VALUE...: the middle value (the upper middle of an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
