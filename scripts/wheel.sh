#!/usr/bin/env bash
# wheel.sh: builds the Python module's wheel into build/: the module and,
# beside it, liboldfmt.so.2 of a Release build (build/wheel-lib), which the
# module loads first. Any Python 3 takes it without the network:
#   python3 -m venv venv && venv/bin/pip install --no-index build/oldfmt-*.whl
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/wheel-lib" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DOLDFMT_DEV_PROGRAMS=OFF >/dev/null
cmake --build "$root/build/wheel-lib" --target oldfmt_shared
rm -f "$root"/build/oldfmt-*.whl
python3 "$root/python/wheel_backend.py" wheel "$root/build" --library "$root/build/wheel-lib/liboldfmt.so.2"
