#!/bin/sh
# Runs one fuzz target for a bounded time and prints a summary; on a finding
# prints the fuzzer's report and fails.
# usage: run-fuzzer.sh TARGET SECONDS CORPUS_DIR [SEED_DIR...]
set -u
target=$1 seconds=$2
shift 2
log=$1.log
"$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$1/../" "$@" \
  >"$log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "$(basename "$target"): FAILED (status $status); the input is beside $1"
  exit 1
fi
done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
echo "$(basename "$target"): $runs runs in ${seconds}s ($speed/s), corpus $(ls "$1" | wc -l) files;" \
  "$(echo "$done_line" | grep -oE 'cov: [0-9]+ ft: [0-9]+')"
