#!/bin/sh
# The README's nightly section, followed as written after an install: the
# installed nightly.sh run with cron's PATH on the example installation.
# A night that needs a look prints its log lines and the programs' output;
# a clean night prints nothing; the batch is appended to until
# areareap-batch carries it out and empties it.
# usage: nightly_test.sh BUILD_DIR EXAMPLE_DIR
set -eu
build=$(cd "$1" && pwd)
example=$(cd "$2" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >/dev/null
nightly=$stage/usr/local/share/areareap/nightly.sh
fido=$stage/fido
mkdir -p "$fido/log"
cp "$example/squish.cfg" "$fido/"
(cd "$fido" && "$build/example/make_bases")
fail() { echo "FAILED: $*"; exit 1; }
night() { (cd / && env -i PATH=/usr/bin:/bin HOME=/ "$nightly" "$fido/squish.cfg" \
  "$fido/log/areareap.log" "$fido/reaper.cmd"); }

status=0
first=$(night) || status=$?
[ "$status" -eq 3 ] || fail "first night: exit code $status"
echo "$first" | grep -q "^areareap ended with exit code 3" || fail "first night said: $first"
echo "$first" | grep -q "AREP  Fixed LOCAL.CHAT" || fail "no log line of the run: $first"
echo "$first" | grep -q "msgs/local/chat: 4 messages kept" || fail "no output: $first"
output=$(ls "$fido"/log/areareap-*.out)
grep -q "msgs/local/chat: 4 messages kept" "$output" || fail "output not kept in $output"

rm -rf "$fido/msgs/ancient"
second=$(night) || fail "second night: exit code $?"
[ -z "$second" ] || fail "a clean night printed: $second"
[ "$(grep -c 'AreaReap version' "$output")" -eq 2 ] || fail "second night's output not kept"
[ "$(grep -c '^del ' "$fido/reaper.cmd")" -eq 3 ] || fail "batch lost the first night's lines"

(cd "$fido" && "$stage/usr/local/bin/areareap-batch" reaper.cmd >/dev/null) ||
  fail "areareap-batch: exit code $?"
[ ! -s "$fido/reaper.cmd" ] || fail "the batch was not emptied"
[ ! -e "$fido/msgs/local/chat.XXD" ] || fail "the backups are still there"
echo ok
