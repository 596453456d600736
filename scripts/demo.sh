#!/usr/bin/env bash
# demo.sh [--hex]: builds the nine tools, the oldfmt command (when this tree
# has it) and the sample program, and nothing else, into build/demo-bin; writes
# sample files of every kind into build/demo/in and converts each with its
# tool, one line per file: the command (it can be pasted into a shell), then
# as a comment the exit status, the tool's last line and the body sizes in and
# out. Three runs that fail on purpose follow, then a tour of oldfmt.
# With --hex, the header and the first body bytes of every output, before and
# after, are dumped under its line.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
hex=0
for arg in "$@"; do
  case $arg in
    --hex) hex=1 ;;
    -h|--help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done
build=$root/build/demo-bin
demo=$root/build/demo
release=5.45

bash "$root/scripts/install-deps.sh" || exit 1
echo "== Building the tools, oldfmt and the sample program into build/demo-bin"
started=$SECONDS
mkdir -p "$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOLDFMT_MAN_PAGES=OFF \
  > "$build.log" 2>&1 || { cat "$build.log"; exit 1; }
targets=(oldfmt_demo_programs)
[ $hex -eq 1 ] && targets+=(oldfmt_bench_body)
cmake --build "$build" --target "${targets[@]}" >> "$build.log" 2>&1 || { cat "$build.log"; exit 1; }
echo "   done in $((SECONDS - started)) s (log: build/demo-bin.log)"

# Where the programs are (written by the build): "<name> <path>" per line.
declare -A program
bin_dirs=""
while read -r name path; do
  program[$name]=$path
  dir=$(dirname "$path")
  [[ ":$bin_dirs:" == *":$dir:"* ]] || bin_dirs=${bin_dirs:+$bin_dirs:}$dir
done < "$build/demo-programs.txt"
export PATH="$bin_dirs:$PATH"

rm -rf "$demo"
mkdir -p "$demo"
cd "$demo" || exit 1
oldfmt_sample in > samples.list || exit 1

echo
echo "== 1. Every sample file converted by its tool for release $release"
echo "To run any command below yourself, paste this line first:"
echo "  export PATH=\"$bin_dirs:\$PATH\"; cd $demo"
echo

# The runs: "tool release input output [note]" per line; the samples first,
# then three that fail on purpose.
runs=()
while read -r tool file; do runs+=("$tool $release in/$file out/$file"); done < samples.list
nsamples=${#runs[@]}
if [ -c /dev/full ]; then
  runs+=("oldfmt_scene $release in/snapshot_v13.bin /dev/full|a device with no room left")
else
  runs+=("oldfmt_scene $release in/snapshot_v13.bin in/snapshot_v13.bin/out.bin|a plain file where a directory should be")
fi
runs+=("oldfmt_scene 5.41 in/snapshot_v13.bin out/snapshot_v13.bin|a release the tools do not know")
runs+=("oldfmt_scene $release in/no-such-file.bin out/no-such-file.bin|a missing input")
width=0
for run in "${runs[@]}"; do
  command=${run%%|*}
  [ ${#command} -gt $width ] && width=${#command}
done

# The body sizes and the versions from the tool's lines: "25414 -> 22668
# bytes, version 13 -> 9", "2000 bytes", "416 -> 416 bytes, copied".
sizes() {
  local in out versions
  in=$(sed -n 's/.*: in size = \([0-9]*\) .*/\1/p' "$1")
  out=$(sed -n 's/.*: out size = \([0-9]*\).*/\1/p' "$1")
  versions=$(sed -n 's/^[a-z_]*: \([0-9]* -> [0-9]*\)$/version \1/p' "$1")
  [ -n "$in" ] && [ "$in" -gt 0 ] || return 0
  if [ -n "$out" ]; then printf '%s -> %s bytes' "$in" "$out"; else printf '%s bytes' "$in"; fi
  if [ -n "$versions" ]; then printf ', %s' "$versions"; elif [ -n "$out" ]; then printf ', copied'; fi
}

# Header and first body bytes of input and output, for --hex.
dump() {
  local tool=$1 input=$2 output=$3 form
  # The tool's usage names its container form.
  form=$("$tool" --help | sed -n 's/.* are \([a-z]*\) containers.*/\1/p')
  "${program[oldfmt_bench_body]}" "$form" "$input" body.in && "${program[oldfmt_bench_body]}" "$form" "$output" body.out
  echo "    output header:"
  od -A d -t x1 -N 48 "$output" | sed 's/^/      /'
  echo "    first body bytes, before and after ($form container):"
  od -A d -t x1 -N 48 body.in | sed 's/^/      in  /'
  od -A d -t x1 -N 48 body.out | sed 's/^/      out /'
  rm -f body.in body.out
}
[ $hex -eq 1 ] && program[oldfmt_bench_body]=$build/bench/oldfmt_bench_body

declare -A count
for i in "${!runs[@]}"; do
  run=${runs[$i]}
  command=${run%%|*}
  note=""
  [[ $run == *"|"* ]] && note="(${run#*|})"
  if [ "$i" -eq "$nsamples" ]; then
    echo
    echo "And three runs that fail on purpose:"
  fi
  read -r tool rel input output <<<"$command"
  "$tool" "$rel" "$input" "$output" > run.txt
  status=$?
  last=$(tail -n 1 run.txt)
  last=${last#"$tool: "}
  [ -s run.txt ] || last="(printed nothing)"
  outcome=$(sizes run.txt)
  [ -n "$note" ] && outcome=${outcome:+$outcome }$note
  printf "%-${width}s  # %3d %-24s %s\n" "$command" "$status" "$last" "$outcome"
  [ "$i" -lt "$nsamples" ] && count[$status]=$((${count[$status]:-0} + 1))
  [ $hex -eq 1 ] && [ $status -eq 0 ] && [ -f "$output" ] && dump "$tool" "$input" "$output"
done
rm -f run.txt
echo
summary=""
for status in $(printf '%s\n' "${!count[@]}" | sort -n); do summary+=", ${count[$status]} with status $status"; done
echo "$nsamples sample files${summary}."
echo "Statuses: 0 converted or copied, 251 write error, 252 convert error, 253 version not supported,"
echo "254 input unreadable, 255 wrong arguments or unknown release. Each tool explains itself: oldfmt_scene --help"

echo
echo "== 2. The oldfmt command, which tells the kinds apart"
if [ -z "${program[oldfmt]:-}" ]; then
  echo "(this tree has no oldfmt command yet: nothing to show)"
else
  show() {
    echo "\$ $*"
    "$@"
    echo "(exit status $?)"
    echo
  }
  show oldfmt kinds
  show oldfmt info in/snapshot_v13.bin in/keymem_v5.bin
  show oldfmt convert --release $release -r -o converted in
fi

echo "Sample inputs are in build/demo/in, the tools' outputs in build/demo/out."
echo "Next: 'make test' runs the whole test suite; 'make' lists the other targets."
