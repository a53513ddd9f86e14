#!/bin/sh
# The README's nightly section, followed as written after an install under
# a prefix with a blank in it: the installed nightly.sh run with cron's PATH
# on the example installation. A night with something to say prints its log
# lines, the programs' output and what to do next; a clean night prints
# nothing; the batch is appended to until areareap-batch carries it out and
# empties it.
# usage: nightly_test.sh BUILD_DIR EXAMPLE_DIR
set -eu
build=$(cd "$1" && pwd)
example=$(cd "$2" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix="/opt/my fido"
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
nightly=$stage$prefix/share/areareap/nightly.sh
bin=$stage$prefix/bin
fido=$stage/fido
mkdir -p "$fido"
cp "$example/squish.cfg" "$fido/"
(cd "$fido" && "$build/example/make_bases")
fail() { echo "FAILED: $*"; exit 1; }
# nightly.sh CONFIG LOG [OPTION...], as cron runs it
night() {
  config=$1 log=$2
  shift 2
  (cd / && env -i PATH=/usr/bin:/bin HOME=/ "$nightly" "$config" "$log" "$fido/reaper.cmd" "$@")
}

# The log's directory is made; the damaged base is repaired, the base that
# cannot be checked is said (3), and the mail ends with the batch's commands.
status=0
first=$(night "$fido/squish.cfg" "$fido/log/areareap.log") || status=$?
[ "$status" -eq 3 ] || fail "first night: exit code $status: $first"
echo "$first" | grep -q "^areareap ended with exit code 3" || fail "first night said: $first"
echo "$first" | grep -q "AREP  Fixed LOCAL.CHAT" || fail "no log line of the run: $first"
echo "$first" | grep -q "msgs/local/chat: 5 messages kept" || fail "no output: $first"
echo "$first" | grep -qF "The batch file $fido/reaper.cmd holds 3 lines" || fail "no batch: $first"
batch_command="'$bin/areareap-batch' -C '$fido' '$fido/reaper.cmd'"
echo "$first" | tail -n 1 | grep -qxF "  $batch_command" || fail "no command: $first"
output=$(ls "$fido"/log/areareap-*.out)
grep -q "msgs/local/chat: 5 messages kept" "$output" || fail "output not kept in $output"

# A sound night while the batch waits for a review still mails, and says so.
rm -rf "$fido/msgs/ancient"
second=$(night "$fido/squish.cfg" "$fido/log/areareap.log") || fail "second night: exit code $?"
echo "$second" | head -n 2 | tr '\n' ' ' |
  grep -qF "The batch file $fido/reaper.cmd holds 3 lines written before this night, the oldest on $(date +%Y-%m-%d)" ||
  fail "a night with a review due said: $second"
[ "$(grep -c 'AreaReap version' "$output")" -eq 2 ] || fail "second night's output not kept"
[ "$(grep -c '^del ' "$fido/reaper.cmd")" -eq 3 ] || fail "batch lost the first night's lines"

# Exit code 0, but something to say: a configuration whose areas are all
# elsewhere, and a scan the bad-area limit stopped.
printf 'EchoArea MOVED /nowhere/moved\n' >"$fido/moved.cfg"
note=$(night "$fido/moved.cfg" "$fido/log/areareap.log") || fail "note night: exit code $?"
echo "$note" | grep -q "no Squish-format area in $fido/moved.cfg" || fail "note not mailed: $note"
(cd "$fido" && "$build/example/make_bases")
rm -rf "$fido/msgs/ancient"
limit=$(night "$fido/squish.cfg" "$fido/log/areareap.log" -e0) || fail "limit night: exit code $?"
echo "$limit" | grep -q "End. Bad=1, fixed=0, result=0" || fail "limit night not mailed: $limit"

# A log directory that cannot be made ends the night before anything runs.
batch_before=$(cat "$fido/reaper.cmd")
status=0
nolog=$(night "$fido/squish.cfg" "$fido/squish.cfg/log/areareap.log" 2>&1) || status=$?
[ "$status" -eq 255 ] || fail "log directory that cannot be made: exit code $status"
[ "$nolog" = "nightly.sh: cannot make the log's directory $fido/squish.cfg/log; no area was checked" ] ||
  fail "log directory that cannot be made said: $nolog"
[ "$(cat "$fido/reaper.cmd")" = "$batch_before" ] || fail "the batch changed"

(cd / && eval "$batch_command" >/dev/null) || fail "areareap-batch: exit code $?"
[ ! -s "$fido/reaper.cmd" ] || fail "the batch was not emptied"
[ ! -e "$fido/msgs/local/chat.XXD" ] || fail "the backups are still there"
# Nothing waits for a review any more: a sound night is silent.
(cd "$fido" && "$build/example/make_bases")
rm -rf "$fido/msgs/ancient" "$fido/msgs/local"
quiet=$(night "$fido/squish.cfg" "$fido/log/areareap.log") || fail "quiet night: exit code $?"
[ -z "$quiet" ] || fail "a sound night with an empty batch printed: $quiet"
echo ok
