#!/usr/bin/env bash
# bench-web.sh [RUNS [BENCH_BUILD]]: the WebAssembly build against the native
# library on the 4 MiB sample snapshot (RUNS conversions each, default 31);
# then the page in headless Chromium on 5,000 and 20,000 small files and 20
# files with 4 MiB bodies, beside Chromium reading them alone, `oldfmt convert
# -r -j 2` and the npm module in Node.js (web/tools/bench.mjs says how); and
# the page converting a folder into a folder beside workers reading it alone,
# OLDFMT_BENCH_ROUNDS rounds (default 3; web/tools/bench-folder.mjs). Builds
# make web's outputs and the native programs (BENCH_BUILD, default build/bench)
# when missing. Prints markdown tables; run at the end of `make bench`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-31}
build=${2:-$root/build/bench}
bash "$root/scripts/test-web.sh" --build-only
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target oldfmt_sample oldfmt_bench_convert oldfmt >/dev/null
node "$root/web/tools/bench.mjs" "$build" "$root/build/web" "$root/build/web/test-deps" "$runs"
# The page's folders: a folder into a folder beside workers reading it alone.
node "$root/web/tools/bench-folder.mjs" "$build" "$root/build/web" "$root/build/web/test-deps" "${OLDFMT_BENCH_ROUNDS:-3}"
