#!/bin/sh
# A manual page renders without a warning and describes every option
# of its usage text.
# usage: manual_page_test.sh PROGRAM MANPAGE
set -eu
sqcheck=$1 page=$2
status=0
warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "groff warnings: $warnings"; status=1; }
rendered=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
options=$("$sqcheck" 2>&1 >/dev/null | sed -n 's/^  \(-[a-z]\).*/\1/p')
[ -n "$options" ] || { echo "no options in the usage text"; status=1; }
for option in $options; do
  echo "$rendered" | grep -qE "^ +$option( |$)" || { echo "manual page lacks $option"; status=1; }
done
exit $status
