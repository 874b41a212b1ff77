#!/usr/bin/env bash
# Downloads of a ".bin" image over a faulty line: brevant-cli against the box emulator's
# bin role, one run per seed of the line's faults.
#
#   robustness_bin.sh BUILD METHOD RATE RUNS SIZE [ber|drop]
#
# METHOD is "bin". RATE is the bit error rate (or, with "drop", the rate of lost bytes) in
# both directions; SIZE the image size in bytes. One line per run:
#   run=<seed> tool=<exit> box=<exit> secs=<s> verdict=<the box's verdict>
# and at the end:
#   SUMMARY method=bin rate=<r> runs=<n> complete=<k> failed_clean=<f> wrong_accepted=<w>
#           hangs=<h> other=<o> leftovers=<l>
# complete: tool 0 and box 0. wrong_accepted: the tool reported success but the box did
# not get every byte. failed_clean: tool 1 with a "z..." text as its last line. hang: the
# tool did not end within its limit (5 x a clean run + the engine's longest waits). other:
# any other ending. leftovers: runs after which a work directory was left behind.
# HANG_LIMIT=<s> overrides the limit.
set -uo pipefail

if [ $# -lt 5 ]; then
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
method=$2
rate=$3
runs=$4
size=$5
kind=${6:-ber}
if [ "$method" != bin ]; then
  echo "robustness_bin.sh: method must be bin" >&2
  exit 2
fi
case $kind in
  ber) fault_option=--ber ;;
  drop) fault_option=--drop ;;
  *) echo "robustness_bin.sh: fault kind must be ber or drop" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/robustness_bin.XXXXXX")
box_pid=
cleanup() {
  [ -n "$box_pid" ] && kill "$box_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
image=$work/image.bin
head -c "$size" /dev/urandom >"$image"

# The longest the tool may legitimately wait on a silent box: fifteen invitations of 10 s
# each, the block fallback behind them, and a receiver's twenty-one 10 s retries.
engine_waits=240

# One download. Sets: tool_rc box_rc secs verdict last_line left
download() {
  local seed=$1 limit=$2 faults=("${@:3}")
  local dir=$work/run
  rm -rf "$dir"
  mkdir -p "$dir/config" "$dir/runtime"
  "$build/box-emulator" bin "${faults[@]}" --seed "$seed" --max-time $((limit + 30)) "$image" \
    >"$dir/box.out" 2>"$dir/box.err" &
  box_pid=$!
  local pty=
  for _ in $(seq 100); do
    pty=$(awk '/^PTY /{print $2; exit}' "$dir/box.out" 2>/dev/null)
    [ -n "$pty" ] && break
    sleep 0.1
  done
  local start end
  start=$(date +%s.%N)
  XDG_CONFIG_HOME=$dir/config XDG_RUNTIME_DIR=$dir/runtime TMPDIR=$dir/runtime \
    timeout -s TERM "$limit" "$build/brevant-cli" -q -d "$pty" "$image" \
    >"$dir/tool.out" 2>"$dir/tool.err"
  tool_rc=$?
  end=$(date +%s.%N)
  # The box prints its verdict when its dialogue ends; once the tool is gone it may still
  # be waiting out its own retries.
  local waited=0
  while kill -0 "$box_pid" 2>/dev/null && [ $waited -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill "$box_pid" 2>/dev/null
  wait "$box_pid"
  box_rc=$?
  box_pid=
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  verdict=$(sed -n 's/^BIN //p' "$dir/box.out" | head -n 1)
  [ -z "$verdict" ] && verdict="(none)"
  last_line=$(tail -n 1 "$dir/tool.err")
  left=$(find "$dir/runtime" -mindepth 1 | wc -l)
}

limit=${HANG_LIMIT:-}
if [ -z "$limit" ]; then
  download 0 60
  if [ "$tool_rc" != 0 ]; then
    echo "robustness_bin.sh: the clean run failed (tool $tool_rc, box $box_rc: $verdict)" >&2
    exit 1
  fi
  limit=$(awk -v s="$secs" -v w="$engine_waits" 'BEGIN { printf "%d", 5 * s + w + 1 }')
fi

complete=0 failed_clean=0 wrong=0 hangs=0 other=0 leftovers=0
for seed in $(seq "$runs"); do
  download "$seed" "$limit" "$fault_option" "$rate"
  echo "run=$seed tool=$tool_rc box=$box_rc secs=$secs verdict=$verdict"
  if [ "$tool_rc" = 124 ]; then
    hangs=$((hangs + 1))
  elif [ "$tool_rc" = 0 ] && [ "$box_rc" = 0 ]; then
    complete=$((complete + 1))
  elif [ "$tool_rc" = 0 ]; then
    wrong=$((wrong + 1))
  elif [ "$tool_rc" = 1 ] && [[ $last_line == z* ]]; then
    failed_clean=$((failed_clean + 1))
  else
    other=$((other + 1))
  fi
  [ "$left" != 0 ] && leftovers=$((leftovers + 1))
done
echo "SUMMARY method=bin rate=$rate runs=$runs complete=$complete failed_clean=$failed_clean" \
  "wrong_accepted=$wrong hangs=$hangs other=$other leftovers=$leftovers"
