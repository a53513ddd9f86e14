#!/bin/sh
# One night of areareap, for cron: every Squish echo area of the
# configuration is checked with sqcheck and a damaged one repaired with
# sqrepair; the programs' output goes to a dated file beside the log as it
# comes; and only when the night has something to say does this print
# anything, so that cron mails it: areareap's exit code is not 0, a program
# wrote to standard error (a note, a failed write, a base that could not be
# looked at), the bad-area limit stopped the scan, the batch held lines
# before the night began (a review is due: every night says so until the
# batch is carried out), or the night before was cut short (killed with the
# job, the machine down: this night mails what that one printed). The mail
# holds the log lines of the night, what the programs printed, and what to
# do next. Its temporary files go on every exit the shell can catch.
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
# While a night runs, this names its output file and where in it the night
# began: a night cut short (killed with the job, the machine down) leaves it
# behind, and the next night mails what that one printed.
running="$logdir/areareap-night.running"
records="$batch.bases"

errors='' answer=''
cleanup() { rm -f "$errors" "$answer"; }
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
errors=$(mktemp) && answer=$(mktemp) || exit 255

# A night that did not end: what it printed, from where it began.
cut_short=''
cut_pid=''
[ -f "$running" ] && cut_pid=$(sed -n 's/^pid=//p' "$running")
if [ -f "$running" ] && ! { [ -n "$cut_pid" ] && kill -0 "$cut_pid" 2>/dev/null; }; then
  cut_output=$(sed -n 's/^output=//p' "$running")
  cut_offset=$(sed -n 's/^offset=//p' "$running")
  cut_began=$(sed -n 's/^began=//p' "$running")
  cut_short=$(tail -c "+$((${cut_offset:-0} + 1))" "$cut_output" 2>/dev/null)
  [ -n "$cut_short" ] || cut_short="(nothing)"
fi
# Lines the batch held before this night: a review is due.
waiting=0
[ -f "$batch" ] && waiting=$(grep -c . "$batch")
since=''
[ -f "$records" ] && since=$(head -n 1 "$records" | cut -c 1-19)

logged=0
[ -f "$log" ] && logged=$(wc -c <"$log")
if ! : >>"$output" 2>/dev/null; then
  echo "nightly.sh: cannot write the night's output to $output; no area was checked" >&2
  exit 255
fi
began=$(wc -c <"$output")
printf 'output=%s\noffset=%s\nbegan=%s\npid=%s\n' "$output" "$began" \
  "$(date '+%Y-%m-%d %H:%M:%S')" "$$" >"$running"
# Standard output and standard error go to the night's output file as they
# come; standard error also to a file of its own, to tell whether there
# was any.
{
  {
    (cd "$(dirname "$config")" &&
      "$bindir/areareap" "$@" -c "$config" -i "$(quote "$bindir/sqcheck") -q" \
        -f "$(quote "$bindir/sqrepair")" -l "$log" -b "+$batch")
    echo "$?" >"$answer"
  } 2>&1 1>&3 | tee "$errors" >&3
} 3>>"$output"
status=$(cat "$answer")
night=$(tail -c "+$((began + 1))" "$output")
this_run=$(tail -c "+$((logged + 1))" "$log" 2>/dev/null)
bad=$(printf '%s\n' "$this_run" | sed -n 's/.* AREP End\. Bad=\([0-9]*\),.*/\1/p' | tail -n 1)
if [ -n "$cut_short" ]; then
  echo "The night begun $cut_began was cut short before it ended; what it printed (kept in"
  echo "$cut_output):"
  printf '%s\n' "$cut_short"
  echo "Look at the areas it names: a repair it started is finished (or undone) by sqrepair."
  echo
fi
if [ "$waiting" -gt 0 ]; then
  echo "The batch file $batch holds $waiting lines written before this night${since:+,}"
  [ -z "$since" ] || echo "the oldest on $since"
  echo "A review is due: the commands at the end carry the batch out."
  echo
fi
if [ "$status" -ne 0 ] || [ -s "$errors" ] || [ "${bad:-0}" -gt 0 ] || [ -n "$cut_short" ] ||
  [ "$waiting" -gt 0 ]; then
  echo "areareap ended with exit code $status; the log of this run ($log):"
  printf '%s\n' "$this_run"
  echo "What the programs printed (kept in $output):"
  printf '%s\n' "$night"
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
rm -f "$running"
exit "$status"
