#!/usr/bin/env bash
# The robustness table: downloads of both methods over a faulty line, against the forgiving
# box at three bit error rates and the strict box at two, aborts at random moments, long
# runs, and the fuzz targets' executions.
#
#   bench/robustness.sh BUILD [RUNS] [SIZE]
#
# RUNS downloads per method and rate (default 100) of a SIZE-byte image (default 204800).
# The per-method runner prints one SUMMARY line per method and rate; the abort and
# long-run tests print ABORTS and LONGRUN lines; `make fuzz` leaves fuzz-out/*.log.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-100}
size=${3:-204800}
here=$(cd "$(dirname "$0")" && pwd)
export BREVANT_BUILD_DIR=$build
log=$(mktemp -d /tmp/brevant-robustness-XXXXXX)
trap 'rm -rf "$log"' EXIT

echo "== Faulty line: $runs downloads of $size bytes per box, method and bit error rate"
echo "   (forgiving: the emulator's box, which asks again after a failed exchange; strict: a"
echo "   box that never does; failed_s: the longest a clean failure took, in seconds)"
printf '%-10s %-6s %-8s %6s %9s %13s %9s %15s %6s %10s\n' box method rate runs complete \
  failed_clean failed_s wrong_accepted hangs leftovers
for box in forgiving strict; do
  rates="1e-6 1e-5 1e-4"
  [ "$box" = strict ] && rates="1e-5 1e-4"
  for method in dl bin; do
    for rate in $rates; do
      BOX=$box "$here/robustness_run.sh" "$build" "$method" "$rate" "$runs" "$size" \
        >"$log/$box-$method-$rate.txt" 2>&1
      line=$(grep '^SUMMARY' "$log/$box-$method-$rate.txt" | tail -1)
      if [ -z "$line" ]; then
        printf '%-10s %-6s %-8s %s\n' "$box" "$method" "$rate" \
          "runner failed: $(tail -1 "$log/$box-$method-$rate.txt")"
        continue
      fi
      get() { echo "$line" | tr ' ' '\n' | grep "^$1=" | cut -d= -f2; }
      printf '%-10s %-6s %-8s %6s %9s %13s %9s %15s %6s %10s\n' "$box" "$method" "$rate" \
        "$(get runs)" "$(get complete)" "$(get failed_clean)" "$(get failed_secs_max)" \
        "$(get wrong_accepted)" "$(get hangs)" "$(get leftovers)"
    done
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
