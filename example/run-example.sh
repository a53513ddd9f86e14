#!/bin/sh
# Writes the example installation's message bases fresh into a scratch copy
# of it, runs areareap with sqcheck and sqrepair over them, then shows what
# the run left.
# usage: run-example.sh BUILD_DIR SCRATCH_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
scratch=$2

rm -rf "$scratch"
mkdir -p "$scratch/bin"
cp -R "$here/squish.cfg" "$here/msgs" "$scratch/"
cp "$build/sqcheck" "$build/sqrepair" "$build/areareap-batch" "$scratch/bin/"
cd "$scratch"
"$build/example/make_bases"

echo "\$ areareap -c squish.cfg -i bin/sqcheck -f bin/sqrepair -l areareap.log -b reaper.cmd"
status=0
"$build/areareap" -c squish.cfg -i bin/sqcheck -f bin/sqrepair -l areareap.log -b reaper.cmd ||
  status=$?
echo
echo "exit code: $status"
echo
echo "--- areareap.log (in $scratch)"
cat areareap.log
echo "--- reaper.cmd (in $scratch; review it, then carry it out with areareap-batch)"
cat reaper.cmd
echo "\$ areareap-batch -n reaper.cmd"
bin/areareap-batch -n reaper.cmd
echo "--- what sqrepair kept of LOCAL.CHAT"
echo "\$ sqcheck -v msgs/local/chat"
bin/sqcheck -v msgs/local/chat
ls msgs/local
echo "---"
