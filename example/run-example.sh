#!/bin/sh
# Runs areareap on a scratch copy of the example installation, so that every
# run starts from the same damaged areas, then shows what the run left.
# usage: run-example.sh AREAREAP SCRATCH_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
areareap=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$2

rm -rf "$scratch"
mkdir -p "$scratch"
cp -R "$here/squish.cfg" "$here/msgs" "$here/bin" "$scratch/"
cd "$scratch"

echo "\$ areareap -c squish.cfg -i bin/areacheck -f bin/areafix -l areareap.log -b reaper.cmd"
status=0
"$areareap" -c squish.cfg -i bin/areacheck -f bin/areafix -l areareap.log -b reaper.cmd ||
  status=$?
echo
echo "exit code: $status"
echo
echo "--- areareap.log (in $scratch)"
cat areareap.log
echo "--- reaper.cmd (in $scratch; review it, then run it: see README)"
cat reaper.cmd
echo "---"
