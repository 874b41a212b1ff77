#!/usr/bin/env bash
# Runs every benchmark program of the build and every bench/bench_*.sh script, in name order.
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
export BREVANT_BUILD_DIR=$(cd "$build" && pwd)
status=0
shopt -s nullglob
# Only bench_* scripts: the robustness runners in bench/ take minutes and their own arguments.
for b in "$BREVANT_BUILD_DIR"/bench/bench_* "$here"/bench_*.sh; do
  [ "$(basename "$b")" = "run-benchmarks.sh" ] && continue
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || { echo "!! $(basename "$b") failed"; status=1; }
  echo
done
exit $status
