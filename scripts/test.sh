#!/usr/bin/env bash
# Builds and runs the whole test suite: a normal build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer that stops at the first report,
# the tests that use several threads (test suites named *Threads, among them
# `oldfmt convert -j 2` on a mixed folder) in a ThreadSanitizer build of the
# test program and the programs it runs, and a big-endian s390x cross
# build run under qemu-user. Between the normal and the sanitizer builds, the
# WebAssembly build's tests run once against the normal build's programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --package  # the package test needs lintian

echo "== normal build"
bash "$root/scripts/build.sh" "$root/build/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLDFMT_WERROR=ON
ctest --test-dir "$root/build/normal" --output-on-failure -j "$(nproc)"

echo "== web (WebAssembly module and page, against the normal build)"
bash "$root/scripts/test-web.sh" "$root/build/normal"

echo "== sanitizer build (address, undefined)"
bash "$root/scripts/build.sh" "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DOLDFMT_SANITIZE=ON -DOLDFMT_WERROR=ON
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j "$(nproc)"

echo "== thread sanitizer build (the thread tests, and oldfmt convert -j 2)"
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLDFMT_TSAN=ON \
  -DOLDFMT_WERROR=ON >/dev/null
cmake --build "$root/build/tsan" --target oldfmt_tests oldfmt -j "$(nproc)"
# A report ends the process at once with status 66: the test program, or the
# oldfmt that OldfmtThreads.* runs (it inherits these options), and so the
# test and the stage fail.
TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1 \
  ctest --test-dir "$root/build/tsan" -R 'Threads\.' --output-on-failure --no-tests=error

echo "== s390x build (big-endian, under qemu-user)"
bash "$root/scripts/test-s390x.sh"
