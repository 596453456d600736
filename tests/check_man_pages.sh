#!/usr/bin/env bash
# check_man_pages.sh [--no-refs] [--tools BIN_DIR] PAGE...: renders every
# manual page with groff's and man's warnings on and fails on any warning;
# checks that each page has the usual sections, that the pages it refers to are
# among PAGE... (unless --no-refs: a build without the tools' pages), and,
# for a tool's page when BIN_DIR holds the tool, that its EXIT STATUS section
# lists the statuses of the tool's --help.
set -uo pipefail
bin_dir=
refs=1
if [ "${1:-}" = --no-refs ]; then refs=0; shift; fi
if [ "${1:-}" = --tools ]; then bin_dir=$2; shift 2; fi
export LC_ALL=C.UTF-8 MANWIDTH=80
failed=0
fail() { echo "FAIL: $*"; failed=1; }
names=" "
for page in "$@"; do names+="$(basename "$page" .1) "; done

for page in "$@"; do
  name=$(basename "$page" .1)
  [ -s "$page" ] || { fail "$page: missing or empty"; continue; }
  warnings=$(groff -t -ww -z -man "$page" 2>&1)
  [ -z "$warnings" ] || fail "$page: groff -ww: $warnings"
  text=$(man --warnings -l "$page" 2>/tmp/man-warnings.$$)
  warnings=$(cat /tmp/man-warnings.$$); rm -f /tmp/man-warnings.$$
  [ -z "$warnings" ] || fail "$page: man --warnings: $warnings"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "$page: no $section section"
  done
  # Every page referred to under SEE ALSO is one of the pages checked.
  if [ $refs -eq 1 ]; then
    for ref in $(sed -n '/^\.SH "\?SEE ALSO/,/^\.SH/p' "$page" | grep -o '[a-z_]\+ ([0-9])' | sed 's/ (.*//'); do
      [[ $names == *" $ref "* ]] || fail "$page: refers to $ref(1), which is not among the pages"
    done
  fi
  # The nine tools' --help lists their exit statuses; oldfmt's page has its own.
  if [ -n "$bin_dir" ] && [ -x "$bin_dir/$name" ] && [ "$name" != oldfmt ]; then
    from_help=$("$bin_dir/$name" --help | sed -n '/^Exit status:$/,$p' | grep -o '^  [0-9]\+' | tr -d ' ' | tr '\n' ' ')
    from_page=$(sed -n '/^EXIT STATUS$/,/^[A-Z]/p' <<<"$text" | grep -o '^       [0-9]\+' | tr -d ' ' | tr '\n' ' ')
    [ -n "$from_help" ] && [ "$from_help" = "$from_page" ] ||
      fail "$page: exit statuses '$from_page', the tool's --help lists '$from_help'"
  fi
done
[ $# -gt 0 ] || fail "no pages given"
if [ $failed -eq 0 ]; then echo "checked $# manual pages: no warnings"; fi
exit $failed
