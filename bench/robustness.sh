#!/usr/bin/env bash
# The robustness table: downloads of both methods over a faulty line, against the forgiving
# box at three bit error rates and the strict box at two, then against the strict box on a
# line paced at 19200 baud at three; aborts at random moments, long runs, and the fuzz
# targets' executions.
#
#   bench/robustness.sh BUILD [RUNS] [SIZE]
#
# RUNS downloads per method and rate (default 100) of a SIZE-byte image (default 204800) on
# an unpaced line; PACED_RUNS (default 20) on the paced one, PACED_JOBS (default 4) of them
# at a time: they mostly wait on the line, but a box emulator that falls behind its line
# under load sees more garbage than a box would. The per-method runner prints one SUMMARY
# line per method and rate; the abort and long-run tests print ABORTS and LONGRUN lines;
# `make fuzz` leaves fuzz-out/*.log.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-100}
size=${3:-204800}
pacedRuns=${PACED_RUNS:-20}
pacedJobs=${PACED_JOBS:-4}
here=$(cd "$(dirname "$0")" && pwd)
export BREVANT_BUILD_DIR=$build
log=$(mktemp -d /tmp/brevant-robustness-XXXXXX)
trap 'rm -rf "$log"' EXIT

echo "== Faulty line: $runs downloads of $size bytes per box, method and bit error rate"
echo "   unpaced, $pacedRuns paced at 19200 baud (forgiving: the emulator's box, which asks again"
echo "   after a failed exchange; strict: a box that never does; failed_s: the longest a clean"
echo "   failure took, in seconds)"
printf '%-10s %-8s %-6s %-8s %6s %9s %13s %9s %15s %6s %10s\n' box line method rate runs \
  complete failed_clean failed_s wrong_accepted hangs leftovers

# One row from the SUMMARY lines in the files given: counts added up, the longest failure.
row() {
  local box=$1 line=$2 method=$3 rate=$4
  shift 4
  local summaries
  summaries=$(grep -h '^SUMMARY' "$@" 2>/dev/null)
  if [ -z "$summaries" ]; then
    printf '%-10s %-8s %-6s %-8s %s\n' "$box" "$line" "$method" "$rate" \
      "runner failed: $(tail -q -n 1 "$@" | tail -1)"
    return
  fi
  echo "$summaries" | awk -v box="$box" -v line="$line" -v method="$method" -v rate="$rate" '
    { for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
      runs += v["runs"]; complete += v["complete"]; clean += v["failed_clean"]
      wrong += v["wrong_accepted"]; hangs += v["hangs"]; left += v["leftovers"]
      if (v["failed_secs_max"] + 0 > secs) secs = v["failed_secs_max"] + 0 }
    END { printf "%-10s %-8s %-6s %-8s %6d %9d %13d %9.1f %15d %6d %10d\n", box, line, method,
          rate, runs, complete, clean, secs, wrong, hangs, left }'
}

for box in forgiving strict; do
  rates="1e-6 1e-5 1e-4"
  [ "$box" = strict ] && rates="1e-5 1e-4"
  for method in dl bin; do
    for rate in $rates; do
      out=$log/$box-$method-$rate.txt
      BOX=$box "$here/robustness_run.sh" "$build" "$method" "$rate" "$runs" "$size" >"$out" 2>&1
      row "$box" unpaced "$method" "$rate" "$out"
    done
  done
done

# The strict box on a line as slow as the box's own: the runs of one row in parallel.
for method in dl bin; do
  for rate in 1e-6 1e-5 1e-4; do
    chunk=$(((pacedRuns + pacedJobs - 1) / pacedJobs))
    pids=()
    files=()
    for first in $(seq 1 "$chunk" "$pacedRuns"); do
      n=$chunk
      [ $((first + n - 1)) -gt "$pacedRuns" ] && n=$((pacedRuns - first + 1))
      out=$log/paced-$method-$rate-$first.txt
      files+=("$out")
      BOX=strict BAUD=19200 FIRST_SEED=$first "$here/robustness_run.sh" "$build" "$method" \
        "$rate" "$n" "$size" >"$out" 2>&1 &
      pids+=($!)
    done
    wait "${pids[@]}"
    row strict 19200 "$method" "$rate" "${files[@]}"
  done
done

echo
echo "== Aborts at random moments and long runs"
"$build/tests/robustness_long_tests" 2>&1 | grep -E '^(ABORTS|LONGRUN)|FAILED' || \
  echo "(the robustness tests printed no summary)"

echo
echo "== Fuzz targets (from the last make fuzz)"
if ls "$here/../fuzz-out"/*.log >/dev/null 2>&1; then
  printf '%-20s %14s %10s %s\n' target executions exec/s findings
  for f in "$here/../fuzz-out"/*.log; do
    name=$(basename "$f" .log)
    execs=$(grep -m1 'stat::number_of_executed_units' "$f" | awk '{print $2}')
    rate=$(grep -m1 'stat::average_exec_per_sec' "$f" | awk '{print $2}')
    findings=$(ls "$here/../fuzz-out/$name-"* 2>/dev/null | wc -l)
    printf '%-20s %14s %10s %s\n' "$name" "${execs:-?}" "${rate:-?}" "$findings"
  done
else
  echo "(no fuzz run yet: make fuzz FUZZ_RUNS=10000000 FUZZ_JOBS=2)"
fi
