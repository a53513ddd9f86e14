#!/bin/sh
# The usage text the program prints, the README and the manual page name the
# same options with the same defaults, and the page renders without a warning.
# Both tell POSIX users to carry out the batch file with areareap-batch, and
# neither shows it sourced by a shell.
# usage: docs_test.sh AREAREAP README MANPAGE
set -eu
areareap=$1 readme=$2 page=$3
status=0
fail() { echo "$*"; status=1; }

warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warnings: $warnings"
rendered=$(MANWIDTH=200 man -l "$page" 2>/dev/null) || fail "man -l failed"

usage=$("$areareap" -? 2>&1 >/dev/null | grep '^  -') || true
[ -n "$usage" ] || fail "no usage text"
letters_usage=$(echo "$usage" | cut -c4 | sort | tr -d '\n')
letters_readme=$(grep -E '^\| `-[a-z]` \|' "$readme" | cut -c5 | sort | tr -d '\n')
letters_page=$(echo "$rendered" | grep -E '^ +-[a-z] [a-z]+$' | sed 's/^ *-\(.\).*/\1/' | sort |
  tr -d '\n')
[ "$letters_usage" = "$letters_readme" ] || fail "README options $letters_readme, usage $letters_usage"
[ "$letters_usage" = "$letters_page" ] || fail "manual options $letters_page, usage $letters_usage"

echo "$usage" | while IFS= read -r line; do
  grep -qxF "$line" "$readme" || { echo "README lacks the usage line: $line"; exit 1; }
  letter=$(echo "$line" | cut -c4)
  default=$(echo "$line" | sed -n 's/.*(\(.*\))$/\1/p')
  [ -n "$default" ] || continue
  grep -qE "^\| \`-$letter\` \| \`$default\` \|" "$readme" ||
    { echo "README gives another default for -$letter than $default"; exit 1; }
  echo "$rendered" | grep -A1 -E "^ +-$letter [a-z]+$" | grep -qF "(default: $default" ||
    { echo "manual page gives another default for -$letter than $default"; exit 1; }
done || status=1
for doc in "$readme" "$page"; do
  grep -qE 'areareap\\?-batch reaper\.cmd' "$doc" || fail "$doc does not show areareap-batch"
  ! grep -nE '^[[:space:]]*(\\&)?\. +\./' "$doc" || fail "$doc shows the batch file sourced"
done
exit $status
