#!/bin/bash
# What liboldfmt.so exports and what it needs, read with nm -D.
#
# Exports: only the public API, oldfmt_* (and the symbol version nodes); with
# the version script given, each function it names in a later node carries
# that node's version, so that a program built against 2.2 cannot start on a
# 2.1 library that lacks the function.
#
# Contents: none of the programs' own code (the tools' run and help, the
# signal handling of `oldfmt convert`).
#
# Needs: the C library, zlib, and of the C++ runtime only what cannot throw
# into a caller. The batch engine (lib/batch, its objects named in
# BATCH_OBJECTS, read from the static library) is built on the standard
# containers and threads and catches every exception at its C calls: it may
# use the whole runtime. Every other object needs of the C++ runtime only
# the nothrow forms of operator new, every operator delete,
# std::nothrow, and the runtime's support for statics, for catching and for
# the type information of classes with virtual functions (__cxa_guard_*,
# __cxa_atexit, __cxa_finalize, __cxa_begin_catch, __cxa_end_catch,
# __gxx_personality_v0, the vtables of __cxxabiv1::*class_type_info). Every other C++ symbol fails the
# check: the throwing operator new, the std::__throw_* helpers, __cxa_throw,
# typeinfo of exceptions, and any member of a standard container or string,
# which grows by throwing allocation.
#
# Usage: check_library_symbols.sh LIBOLDFMT_SO [VERSION_SCRIPT [LIBOLDFMT_A BATCH_OBJECT...]]
# (without the static library, the shared library's own needs are checked
# as a whole, which holds only for a library without the engine).
set -u
so=$1
map=${2:-}
archive=${3:-}
shift $(( $# < 3 ? $# : 3 ))
batch_objects=("$@")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$so" ] || { echo "no library at $so" >&2; exit 2; }

# Defined dynamic symbols, without the version node itself (type A).
foreign=$(nm -D --defined-only "$so" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | grep -v '^oldfmt_')
[ -z "$foreign" ] && [ -n "$(nm -D --defined-only "$so" | grep ' oldfmt_version@')" ] ||
  fail "exported besides oldfmt_* (or oldfmt_version missing): $foreign"

if [ -n "$map" ]; then
  # "name node" for each function listed by name in a node of the script.
  listed=$(awk '/^[A-Z0-9_.]+ *\{/ { node = $1 } /^ *oldfmt_[a-z0-9_]+;/ { sub(/;/, "", $1); print $1, node }' "$map")
  [ -n "$listed" ] || fail "no function listed by name in $map"
  while read -r name node; do
    nm -D --defined-only "$so" | grep -q " $name@@\?$node\$" ||
      fail "$name is not exported at version $node"
  done <<< "$listed"
  # And every export is named by a node: none reaches a node by a wildcard.
  for name in $(nm -D --defined-only "$so" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | grep '^oldfmt_' | sort -u); do
    grep -q "^$name " <<< "$listed" || fail "$name is exported but no node of $map names it"
  done
fi

allowed='^(_ZnwmRKSt9nothrow_t|_ZnamRKSt9nothrow_t|_ZdlPv|_ZdaPv|_ZdlPvm|_ZdaPvm|_ZdlPvRKSt9nothrow_t|_ZdaPvRKSt9nothrow_t|_ZSt7nothrow|__cxa_guard_acquire|__cxa_guard_release|__cxa_guard_abort|__cxa_atexit|__cxa_finalize|__cxa_begin_catch|__cxa_end_catch|__gxx_personality_v0|_ZTVN10__cxxabiv117__class_type_infoE|_ZTVN10__cxxabiv120__si_class_type_infoE|_ZTVN10__cxxabiv121__vmi_class_type_infoE)$'
# Undefined C++ symbols: mangled names (_Z...) and the C++ ABI's own, of the
# objects outside the engine, or of the shared library as a whole.
if [ -n "$archive" ]; then
  [ -f "$archive" ] || { echo "no static library at $archive" >&2; exit 2; }
  members=$(ar t "$archive")
  for object in "${batch_objects[@]}"; do
    grep -qx "$object" <<< "$members" || fail "the engine's object $object is not in $archive"
  done
  # What the archive defines itself is no need of it.
  defined=$(nm --defined-only "$archive" 2>/dev/null | awk 'NF >= 3 { print $3 }' | sort -u)
  object=$(mktemp)
  cxx=$(for member in $members; do
          printf '%s\n' "${batch_objects[@]}" | grep -qx "$member" && continue
          ar p "$archive" "$member" > "$object"
          nm --undefined-only "$object" | awk '{ print $NF }'
        done | grep -E '^(_Z|__cxa_|__gxx_|__cxx)' | sort -u | comm -23 - <(echo "$defined"))
  rm -f "$object"
else
  cxx=$(nm -D --undefined-only "$so" | awk '{ print $NF }' | sed 's/@.*//' |
        grep -E '^(_Z|__cxa_|__gxx_|__cxx)' | sort -u)
fi
unexpected=$(echo "$cxx" | grep -v '^$' | grep -vE "$allowed")
[ -z "$unexpected" ] || fail "C++ symbols beyond the runtime's: $(echo "$unexpected" | c++filt | tr '\n' ';')"

# The programs' own code stays out of the library: the tools' run, their help
# and the batch writer of `oldfmt convert` (read from the full symbol table,
# which the build keeps).
if nm "$so" > /dev/null 2>&1 && [ -n "$(nm "$so" 2>/dev/null | head -n 1)" ]; then
  programs_code=$(nm -C "$so" | grep -E 'oldfmt::(run_tool|tool_main|print_tool_help|print_tool_version|info_request|temporaries_removed_on_signal|cli::)' )
  [ -z "$programs_code" ] || fail "program code in the library: $programs_code"
fi

# No throwing in the library's own code outside the engine: nothing raises an exception.
echo "$cxx" | grep -qE '^(__cxa_throw|__cxa_allocate_exception)$' && fail "the library raises exceptions itself"

[ "$failures" -eq 0 ] || exit 1
echo "liboldfmt exports only oldfmt_* and needs nothing of the C++ library that throws"
