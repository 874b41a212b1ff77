#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for the given number of seconds. New inputs
# go to fuzz-out/<target>/ (the committed corpus is only read); a crash stops the run and
# leaves its input in fuzz-out/ to be added to the corpus as a regression case.
set -uo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../fuzz-out"
status=0
shopt -s nullglob
printf '%-24s %14s %10s %s\n' target executions seconds result
for f in "$build"/fuzz/fuzz_*; do
  name=$(basename "$f"); name=${name#fuzz_}
  mkdir -p "$out/$name"
  log="$out/$name.log"
  "$f" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/$name-" \
    "$out/$name" "$here/corpus/$name" >"$log" 2>&1
  rc=$?
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  result=clean; [ $rc -ne 0 ] && { result="FINDING (see $log)"; status=1; }
  printf '%-24s %14s %10s %s\n' "$name" "${execs:-?}" "$seconds" "$result"
done
exit $status
