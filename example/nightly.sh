#!/bin/sh
# One night of areareap, for cron: every Squish echo area of the
# configuration is checked with sqcheck and a damaged one repaired with
# sqrepair; the programs' output goes to a dated file beside the log; and
# only when the night needs a look (areareap's exit code is not 0) does this
# print anything - the log lines of this run and the output - so that cron
# mails it.
#
# usage: nightly.sh CONFIG LOG BATCH
#   CONFIG  the Squish configuration file; area paths in it are taken from
#           its directory
#   LOG     areareap's activity log; the output of the night is appended to
#           areareap-YYYY-MM-DD.out beside it
#   BATCH   the batch file, appended to until areareap-batch carries it out
#
# The programs are the ones installed beside this script (PREFIX/bin for
# PREFIX/share/areareap/nightly.sh), or those in $BINDIR when it is set: full
# paths, whatever cron's PATH holds. Exits with areareap's exit code.
set -u
if [ $# -ne 3 ]; then
  echo "usage: nightly.sh CONFIG LOG BATCH" >&2
  exit 255
fi
bindir=${BINDIR:-$(cd "$(dirname "$0")/../../bin" 2>/dev/null && pwd)}
for program in areareap sqcheck sqrepair; do
  if [ ! -x "$bindir/$program" ]; then
    echo "nightly.sh: no $program in ${bindir:-$(dirname "$0")/../../bin}; set BINDIR" >&2
    exit 255
  fi
done
absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$(pwd)" "$1" ;;
  esac
}
config=$(absolute "$1")
log=$(absolute "$2")
batch=$(absolute "$3")
output="$(dirname "$log")/areareap-$(date +%Y-%m-%d).out"

logged=0
[ -f "$log" ] && logged=$(wc -c <"$log")
night=$(mktemp) || exit 255
trap 'rm -f "$night"' EXIT
status=0
(cd "$(dirname "$config")" &&
  "$bindir/areareap" -c "$config" -i "$bindir/sqcheck -q" -f "$bindir/sqrepair" -l "$log" \
    -b "+$batch") >"$night" 2>&1 || status=$?
cat "$night" >>"$output"
if [ "$status" -ne 0 ]; then
  echo "areareap ended with exit code $status; the log of this run ($log):"
  [ -f "$log" ] && tail -c "+$((logged + 1))" "$log"
  echo "What the programs printed (kept in $output):"
  cat "$night"
fi
exit "$status"
