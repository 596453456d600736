#!/usr/bin/env bash
# stress.sh [BUILD_DIR]: the whole fault matrix (tests/fault_matrix_test.cpp):
# all nine tools, a new output and a replaced one; `oldfmt convert` on 20 files
# with -o and with --in-place, at -j 1 and -j 2; `oldfmt convert` of an archive
# over an existing output archive; oldfmt_write_file() from a C host. Every I/O call in turn fails with EIO, ENOSPC or EINTR, moves half its
# bytes, or is the point where the process is killed; the files are checked
# after each run. Prints the totals; exits 1 when any check failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/normal}
bash "$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target oldfmt_fault_matrix
OLDFMT_FAULT_MATRIX=full "$build/tests/oldfmt_fault_matrix"
