#!/usr/bin/env bash
# bench-archive.sh [BUILD_DIR [ROUNDS]]: an archive of 5,000 small files (the
# samples of the kinds that convert, round robin) converted by `oldfmt
# convert ARCHIVE -o OUTPUT` against the way without it on the same machine:
# `bsdtar -x`, `oldfmt convert -r` (its default jobs), `bsdtar -c`. A .tar and
# a .zip, each side writing the same form; ROUNDS rounds (default 3) taking
# turns, medians reported (markdown table). Target: at most 1.5 times the
# manual way's time. Then the peak memory of archives of 1,000 and 50,000
# entries into each output form (target: within 1.2 times, under 64 MiB).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
rounds=${2:-3}
source "$root/scripts/kinds.sh"
mapfile -t converting < <(kind_rows | awk '$4 != "-" { print $1 "_v" $4 ".bin" }')
if [ "${OLDFMT_BENCH_NO_BUILD:-0}" != 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" --target oldfmt oldfmt_sample >/dev/null
fi
command -v bsdtar >/dev/null || { echo "bench-archive.sh: bsdtar is missing (libarchive-tools)" >&2; exit 1; }

work=$root/build/bench-archive
rm -rf "$work"
mkdir -p "$work/samples" "$work/files"
"$build/oldfmt_sample" "$work/samples" >/dev/null
for i in $(seq 0 4999); do
  file=${converting[$((i % ${#converting[@]}))]}
  cp "$work/samples/$file" "$work/files/$(printf '%04d_%s' "$i" "$file")"
done
bsdtar -c -f "$work/in.tar" -C "$work/files" .
bsdtar -c --format zip -f "$work/in.zip" -C "$work/files" .

source "$root/scripts/bench-timing.sh"

# direct FORM: the archive into an archive of the same form.
direct() { rm -f "$work/out.$1"; "$build/oldfmt" convert --release 5.45 "$work/in.$1" -o "$work/out.$1"; }
# manual FORM: unpacked, converted as a folder, packed again.
manual() {
  rm -rf "$work/x" "$work/y" "$work/manual.$1"
  mkdir "$work/x"
  bsdtar -x -f "$work/in.$1" -C "$work/x"
  "$build/oldfmt" convert --release 5.45 -r -o "$work/y" "$work/x"
  if [ "$1" = zip ]; then bsdtar -c --format zip -f "$work/manual.zip" -C "$work/y" .
  else bsdtar -c -f "$work/manual.tar" -C "$work/y" .; fi
}

# The same entries with the same bytes on both sides.
for form in tar zip; do
  direct $form >/dev/null
  manual $form >/dev/null
  rm -rf "$work/check-direct" "$work/check-manual"
  mkdir "$work/check-direct" "$work/check-manual"
  bsdtar -x -f "$work/out.$form" -C "$work/check-direct"
  bsdtar -x -f "$work/manual.$form" -C "$work/check-manual"
  diff -r "$work/check-direct" "$work/check-manual" >/dev/null ||
    { echo "bench-archive.sh: the two ways wrote different files ($form)" >&2; exit 1; }
done

echo "An archive of 5,000 small files, median of $rounds rounds (wall seconds, $(nproc) cores):"
echo
echo "| archive | \`oldfmt convert ARCHIVE -o OUTPUT\` | \`bsdtar -x\`, \`oldfmt convert -r\`, \`bsdtar -c\` | ratio | target |"
echo "|---|---|---|---|---|"
for form in tar zip; do
  d=() m=()
  for _ in $(seq "$rounds"); do
    d+=("$(seconds direct $form)")
    m+=("$(seconds manual $form)")
  done
  td=$(median "${d[@]}") tm=$(median "${m[@]}")
  r=$(awk -v a="$td" -v b="$tm" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$r" 'BEGIN { print (r <= 1.5 ? "met" : "MISSED") }')
  echo "| .$form, $(du -k "$work/in.$form" | cut -f1) KiB | $td s | $tm s | $r | at most 1.5: $verdict |"
done

# Peak memory by the number of entries: tars of 1,000 and 50,000 copies of
# the smallest converting sample, each converted once into a .tar and into a
# .zip; the peak resident set (GNU time's %M) of each. Target: the larger
# within 1.2 times the smaller, and under 64 MiB, for each output form.
command -v /usr/bin/time >/dev/null || { echo "bench-archive.sh: /usr/bin/time is missing (GNU time)" >&2; exit 1; }
for n in 1000 50000; do
  python3 - "$work/samples/dmess_v9.bin" "$n" "$work/many-$n.tar" <<'PY'
import io, sys, tarfile
data, n = open(sys.argv[1], "rb").read(), int(sys.argv[2])
with tarfile.open(sys.argv[3], "w") as t:
    for i in range(n):
        info = tarfile.TarInfo("%05d.bin" % i)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
PY
done
# peak_kib N FORM: the peak of converting the tar of N entries into a FORM.
peak_kib() {
  rm -f "$work/many-out.$2"
  /usr/bin/time -f %M -o "$work/rss" "$build/oldfmt" convert --release 5.45 "$work/many-$1.tar" -o "$work/many-out.$2" \
    >/dev/null 2>&1 || true
  tail -n 1 "$work/rss"
}
echo
echo "Peak resident memory of \`oldfmt convert ARCHIVE.tar -o OUTPUT\` by entries (KiB):"
echo
echo "| output | 1,000 entries | 50,000 entries | ratio | target |"
echo "|---|---|---|---|---|"
for form in tar zip; do
  small=$(peak_kib 1000 $form) large=$(peak_kib 50000 $form)
  r=$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$r" -v l="$large" 'BEGIN { print (r <= 1.2 && l < 65536 ? "met" : "MISSED") }')
  echo "| .$form | $small | $large | $r | at most 1.2, under 65536: $verdict |"
done
