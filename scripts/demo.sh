#!/usr/bin/env bash
# Builds the tools, writes sample files of every kind, converts each with its
# tool, and shows what each tool printed, its exit status and what it wrote.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" || exit 1
bash "$root/scripts/build.sh" "$root/build/normal" || exit 1
bin=$root/build/normal
demo=$root/build/demo
rm -rf "$demo"
"$bin/oldfmt_sample" "$demo/in" > "$demo.list" || exit 1
while read -r tool file; do
  echo "\$ $tool 5.45 in/$file out/$file"
  "$bin/$tool" 5.45 "$demo/in/$file" "$demo/out/$file"
  echo "exit status $?"
  if [ -f "$demo/out/$file" ]; then
    case $tool in
      oldfmt_timeline|oldfmt_scene|oldfmt_layerscene|oldfmt_fxscene|oldfmt_patternscene) form=compressed ;;
      *) form=plain ;;
    esac
    "$bin/bench/oldfmt_bench_body" $form "$demo/in/$file" "$demo/body.in"
    "$bin/bench/oldfmt_bench_body" $form "$demo/out/$file" "$demo/body.out"
    echo "wrote out/$file: $(stat -c %s "$demo/out/$file") bytes, $form; body $(stat -c %s "$demo/body.in") -> $(stat -c %s "$demo/body.out") bytes"
    echo "  header:"
    od -A d -t x1 -N 48 "$demo/out/$file" | sed 's/^/    /'
    echo "  first body bytes, before and after:"
    od -A d -t x1 -N 48 "$demo/body.in" | sed 's/^/    in  /'
    od -A d -t x1 -N 48 "$demo/body.out" | sed 's/^/    out /'
    rm -f "$demo/body.in" "$demo/body.out"
  else
    echo "wrote nothing"
  fi
  echo
done < "$demo.list"
rm -f "$demo.list"
echo "sample inputs in build/demo/in, outputs in build/demo/out"
