#!/usr/bin/env bash
# web.sh: builds the WebAssembly face of liboldfmt into build/web/:
#   zlib/            Debian's zlib source, exactly the version of the installed
#                    zlib1g, compiled with emcc (libz.a), so every output
#                    matches the native build's bytes
#   lib/             liboldfmt configured from the project's own CMakeLists with
#                    emcmake; only the static library target is built
#   npm/             the npm package `oldfmt` (ES module, .d.ts, wasm, README,
#                    licences) and its `npm pack` tarball; the package has its
#                    own version (web/npm/package.json), the module tells the
#                    library's
#   page/            the static page: open page/index.html from disk or serve
#                    the folder
#   vendor/          the zip library the page uses, from the npm registry
# It installs the missing Debian packages first (emscripten, dpkg-dev), and
# adds a deb-src entry for the Debian archive already configured when apt has
# none. Nothing else is downloaded: emscripten's ports are not used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/web
bash "$root/scripts/install-deps.sh" --web
# Debian's emcc runs its JavaScript helpers with the system Node.js.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
mkdir -p "$out"

# ---- zlib: the source of the installed zlib1g ------------------------------
zlib_version=$(dpkg-query -W -f='${Version}' zlib1g)
zlib_src=$out/zlib/src
if [ "$(cat "$out/zlib/version" 2>/dev/null)" != "$zlib_version" ] || [ ! -f "$out/zlib/libz.a" ]; then
  rm -rf "$out/zlib"
  mkdir -p "$out/zlib/get"
  if ! apt-get source --print-uris "zlib=$zlib_version" >/dev/null 2>&1; then
    # The Debian archive already configured, as a source archive too: each
    # deb822 stanza or one-line "deb" entry for Debian, copied with the type
    # deb-src (written in a scratch file first, then moved into place).
    list=/etc/apt/sources.list.d/oldfmt-deb-src.sources
    echo "web.sh: apt has no deb-src entry; adding $list for the Debian archive already configured"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    new_sources=$out/zlib/deb-src.sources new_list=$out/zlib/deb-src.list
    : > "$new_sources"
    : > "$new_list"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$list" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /URIs:[^\n]*debian\.org/ && /Types:[^\n]*deb/ && !/Enabled: *no/ {
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >> "$new_sources"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      grep -E '^deb .*debian\.org' "$f" | sed 's/^deb /deb-src /' >> "$new_list" || true
    done
    [ ! -s "$new_sources" ] || $sudo_cmd cp "$new_sources" "$list"
    [ ! -s "$new_list" ] || $sudo_cmd cp "$new_list" "${list%.sources}.list"
    $sudo_cmd apt-get update -qq
  fi
  (cd "$out/zlib/get" && apt-get source -qq "zlib=$zlib_version" >/dev/null)
  mv "$(find "$out/zlib/get" -mindepth 1 -maxdepth 1 -type d -name 'zlib-*' | head -n 1)" "$zlib_src"
  rm -rf "$out/zlib/get"
  # The in-memory part of the library (its Makefile's OBJZ); the gz* file
  # functions are not needed.
  zlib_objects=()
  for name in adler32 crc32 deflate infback inffast inflate inftrees trees zutil compress uncompr; do
    emcc -O2 -c "$zlib_src/$name.c" -I "$zlib_src" -o "$out/zlib/$name.o"
    zlib_objects+=("$out/zlib/$name.o")
  done
  emar rcs "$out/zlib/libz.a" "${zlib_objects[@]}"
  mkdir -p "$out/zlib/include"
  cp "$zlib_src/zlib.h" "$zlib_src/zconf.h" "$out/zlib/include/"
  echo "$zlib_version" > "$out/zlib/version"
  echo "web.sh: zlib $zlib_version compiled with emcc into $out/zlib/libz.a"
fi

# ---- liboldfmt: the project's CMakeLists, its static library target --------
# -fno-exceptions: no exception crosses the C API, and none is thrown inside.
emcmake cmake -S "$root" -B "$out/lib" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DOLDFMT_DEV_PROGRAMS=OFF -DOLDFMT_MAN_PAGES=OFF -DOLDFMT_WERROR=ON -DOLDFMT_ARCHIVES=OFF \
  -DCMAKE_CXX_FLAGS="-fno-exceptions" \
  -DZLIB_INCLUDE_DIR="$out/zlib/include" -DZLIB_LIBRARY="$out/zlib/libz.a" \
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH -DCMAKE_PROJECT_oldfmt_INCLUDE="$root/web/tools/emscripten-project.cmake" >/dev/null
cmake --build "$out/lib" --target oldfmt_static -j "$(nproc)"
liboldfmt=$(find "$out/lib" -maxdepth 1 -name 'liboldfmt.a' | head -n 1)
[ -n "$liboldfmt" ] || { echo "web.sh: no liboldfmt.a in $out/lib" >&2; exit 1; }
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$out/lib/CMakeCache.txt")

# ---- The WebAssembly module ------------------------------------------------
# One wasm file and emscripten's glue as a classic script; the module's own
# loader hands the wasm bytes over (instantiateWasm), so the glue never
# fetches or reads a file. The exported functions are those the JavaScript
# layer calls.
mkdir -p "$out/wasm"
exports=$(grep -o '_oldfmt_[a-z0-9_]*' "$root/web/src/api.js" | sort -u | sed 's/.*/"&"/' | paste -sd, -)
emcc -O2 -Wall -Werror -c "$root/web/src/web_support.c" -I "$root/include" -o "$out/wasm/web_support.o"
emcc -O2 "$out/wasm/web_support.o" "$liboldfmt" "$out/zlib/libz.a" -o "$out/wasm/oldfmt-core.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createOldfmtCore -sENVIRONMENT=web,worker -sFILESYSTEM=0 \
  -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_FUNCTIONS="[$exports,\"_malloc\",\"_free\"]" \
  -sEXPORTED_RUNTIME_METHODS=[] -sDYNAMIC_EXECUTION=0 -sTEXTDECODER=2

# ---- The npm package, the page ---------------------------------------------
npm_zip=fflate@0.8.3  # the page's zip writer, vendored with its licence
if [ ! -f "$out/vendor/fflate/umd/index.js" ]; then
  rm -rf "$out/vendor" && mkdir -p "$out/vendor"
  (cd "$out/vendor" && npm pack --silent "$npm_zip" >/dev/null && tar -xzf fflate-*.tgz && mv package fflate &&
   rm fflate-*.tgz)
fi
node "$root/web/tools/assemble.mjs" --root "$root" --out "$out" --version "$project_version" \
  --zlib-src "$zlib_src" --zlib-version "$zlib_version"
(cd "$out/npm" && rm -f oldfmt-*.tgz && npm pack --silent >/dev/null)
echo "web.sh: npm package $(ls "$out"/npm/oldfmt-*.tgz), page $out/page/index.html"
