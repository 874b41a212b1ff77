#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build, each for SECONDS seconds or, with RUNS set,
# for RUNS executions; JOBS targets at a time. New inputs go to fuzz-out/<target>/ (the
# committed corpus is only read); a finding stops that target and leaves its input in
# fuzz-out/ to be added to the corpus as a regression case. TARGETS (names without the
# fuzz_ prefix, space-separated) limits the run to those targets, e.g. to finish a long run.
#
#   run-fuzzers.sh BUILD [SECONDS] [RUNS] [JOBS] [TARGETS]
set -uo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
runs=${3:-}
jobs=${4:-1}
only=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../fuzz-out"
mkdir -p "$out"

run_one() {
  local f=$1 name
  name=$(basename "$f"); name=${name#fuzz_}
  mkdir -p "$out/$name"
  rm -f "$out/$name-"crash-* "$out/$name-"leak-* "$out/$name-"timeout-* "$out/$name-"oom-*
  local limit="-max_total_time=$seconds"
  [ -n "$runs" ] && limit="-runs=$runs"
  "$f" $limit -print_final_stats=1 -artifact_prefix="$out/$name-" \
    "$out/$name" "$here/corpus/$name" >"$out/$name.log" 2>&1
  echo $? >"$out/$name.rc"
}

shopt -s nullglob
targets=()
for f in "$build"/fuzz/fuzz_*; do
  name=${f##*/fuzz_}
  if [ -z "$only" ] || [[ " $only " == *" $name "* ]]; then targets+=("$f"); fi
done
if [ ${#targets[@]} -eq 0 ]; then echo "no fuzz targets in $build/fuzz${only:+ named $only}" >&2; exit 1; fi
for f in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$f" &
done
wait

status=0
printf '%-20s %14s %10s %s\n' target executions exec/s result
for f in "${targets[@]}"; do
  name=$(basename "$f"); name=${name#fuzz_}
  log="$out/$name.log"
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  rate=$(grep -m1 'stat::average_exec_per_sec' "$log" | awk '{print $2}')
  result=clean
  if [ "$(cat "$out/$name.rc")" != 0 ]; then result="FINDING (see $log)"; status=1; fi
  printf '%-20s %14s %10s %s\n' "$name" "${execs:-?}" "${rate:-?}" "$result"
done
exit $status
