#!/bin/sh
# One night of areareap, for cron: every Squish echo area of the
# configuration is checked with sqcheck and a damaged one repaired with
# sqrepair; the programs' output goes to a dated file beside the log; and
# only when the night has something to say does this print anything, so
# that cron mails it: areareap's exit code is not 0, a program wrote to
# standard error (a note, a failed write, a base that could not be looked
# at), or the bad-area limit stopped the scan. The mail holds the log lines
# of the night, what the programs printed, and what to do next.
#
# usage: nightly.sh CONFIG LOG BATCH [OPTION...]
#   CONFIG  the Squish configuration file; area paths in it are taken from
#           its directory
#   LOG     areareap's activity log (its directory is made when missing); the
#           output of the night is appended to areareap-YYYY-MM-DD.out beside it
#   BATCH   the batch file, appended to until areareap-batch carries it out
#   OPTION  further options for areareap, such as -e 5
#
# The programs are the ones installed beside this script (PREFIX/bin for
# PREFIX/share/areareap/nightly.sh), or those in $BINDIR when it is set: full
# paths, whatever cron's PATH holds. Exits with areareap's exit code, or 255
# when the night could not start.
set -u
if [ $# -lt 3 ]; then
  echo "usage: nightly.sh CONFIG LOG BATCH [OPTION...]" >&2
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
# A word in single quotes, for a command line /bin/sh reads: the check and
# fix programs' command lines, and the commands the mail suggests.
quote() {
  printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}
config=$(absolute "$1")
log=$(absolute "$2")
batch=$(absolute "$3")
shift 3
logdir=$(dirname "$log")
if ! mkdir -p "$logdir" 2>/dev/null || [ ! -d "$logdir" ]; then
  echo "nightly.sh: cannot make the log's directory $logdir; no area was checked" >&2
  exit 255
fi
output="$logdir/areareap-$(date +%Y-%m-%d).out"

logged=0
[ -f "$log" ] && logged=$(wc -c <"$log")
night=$(mktemp) && errors=$(mktemp) && answer=$(mktemp) || exit 255
trap 'rm -f "$night" "$errors" "$answer"' EXIT
# Standard output and standard error go to the night's output as they come;
# standard error also to a file of its own, to tell whether there was any.
{
  {
    (cd "$(dirname "$config")" &&
      "$bindir/areareap" "$@" -c "$config" -i "$(quote "$bindir/sqcheck") -q" \
        -f "$(quote "$bindir/sqrepair")" -l "$log" -b "+$batch")
    echo "$?" >"$answer"
  } 2>&1 1>&3 | tee "$errors" >&3
} 3>"$night"
status=$(cat "$answer")
cat "$night" >>"$output"
this_run=$(tail -c "+$((logged + 1))" "$log" 2>/dev/null)
bad=$(printf '%s\n' "$this_run" | sed -n 's/.* AREP End\. Bad=\([0-9]*\),.*/\1/p' | tail -n 1)
if [ "$status" -ne 0 ] || [ -s "$errors" ] || [ "${bad:-0}" -gt 0 ]; then
  echo "areareap ended with exit code $status; the log of this run ($log):"
  printf '%s\n' "$this_run"
  echo "What the programs printed (kept in $output):"
  cat "$night"
  echo "What to do next:"
  echo "- Fixed: sqrepair kept what it could read (its report is above); look at the area,"
  echo "  and the batch removes the originals it kept as backups."
  echo "- Bad area: the area's message base is in the batch for deletion; the tosser makes"
  echo "  it anew once it is removed."
  echo "- Can't check, Can't fix, or anything on standard error: nothing of that area is in"
  echo "  the batch; what the programs printed says why."
  lines=0
  [ -f "$batch" ] && lines=$(grep -c . "$batch")
  if [ "$lines" -gt 0 ]; then
    batch_program="$bindir/areareap-batch"
    [ -x "$batch_program" ] || batch_program=areareap-batch
    workdir=$(quote "$(dirname "$config")")
    echo "The batch file $batch holds $lines lines. Review them, then carry them out:"
    echo "  $(quote "$batch_program") -n -C $workdir $(quote "$batch")"
    echo "  $(quote "$batch_program") -C $workdir $(quote "$batch")"
  else
    echo "The batch file $batch holds no lines."
  fi
fi
exit "$status"
