#!/usr/bin/env bash
# test-web.sh [--build-only | NATIVE_BUILD]: builds the WebAssembly face
# (scripts/web.sh) and runs its tests with Node's test runner: the npm module
# against the native programs of NATIVE_BUILD (default build/normal, which
# must be built), and the page in headless Chromium driven by puppeteer-core
# (installed from the npm registry into build/web/test-deps when missing, with
# TypeScript's compiler for the types' check; it uses Debian's chromium).
# --build-only stops before the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_only=false
[ "${1:-}" = --build-only ] && build_only=true
bash "$root/scripts/web.sh"
deps=$root/build/web/test-deps
test_packages=(puppeteer-core@25.16.0 typescript@5.9.3)  # the browser's driver, the types' check
if [ ! -f "$deps/node_modules/puppeteer-core/package.json" ] || [ ! -f "$deps/node_modules/typescript/package.json" ]
then
  mkdir -p "$deps"
  echo '{"private": true}' > "$deps/package.json"
  (cd "$deps" && npm install --no-audit --no-fund --silent "${test_packages[@]}")
fi
$build_only && exit 0
native=$(cd "${1:-$root/build/normal}" && pwd)
OLDFMT_NATIVE_BUILD=$native OLDFMT_WEB_BUILD=$root/build/web OLDFMT_TEST_DEPS=$deps \
  node --test --test-concurrency=1 "$root/web/test/"
