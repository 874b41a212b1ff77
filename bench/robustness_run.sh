#!/usr/bin/env bash
# Downloads over a faulty line, one box emulator and one brevant-cli per run, and counts
# how each run ended.
#
#   robustness_run.sh BUILD METHOD RATE RUNS SIZE [FAULT]
#
# METHOD dl or bin; RATE the fault rate; RUNS the number of runs (seeds 1..RUNS); SIZE the
# image size in bytes (dl: modules of at most 51200 bytes); FAULT ber (bit errors, default)
# or drop (lost bytes). Environment: BOX=strict plays the strict box (it never asks again
# after a failed exchange) instead of the forgiving one, BAUD paces the line at that rate
# (default: unpaced), TOOL_LIMIT seconds a tool may take (default 120, paced: 600),
# FIRST_SEED (default 1), KEEP=1 keeps the work directory, VERBOSE=1 has both programs
# describe each step into it (box.N.err, tool.N.err).
#
# One line per run:  run=<seed> tool=<exit> box=<exit> secs=<s> verdict=<box's last line>
# and at the end:    SUMMARY method=.. rate=.. runs=.. complete=.. failed_clean=..
#                    failed_secs_max=.. wrong_accepted=.. hangs=.. leftovers=..
# complete: tool 0 and box 0. wrong_accepted: tool 0 but the box found a mismatch or missing
# data. failed_clean: tool 1 with the method's error text as its last stderr line. hang: the
# tool did not end within TOOL_LIMIT. Runs that fit none of these count as other. leftovers:
# runs after which the tool left anything in its (per-run) temporary directory.
# failed_secs_max: the longest a clean failure took.
set -uo pipefail

if [ $# -lt 5 ]; then
  sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
method=$2
rate=$3
runs=$4
size=$5
fault=${6:-ber}
boxKind=${BOX:-forgiving}
baud=${BAUD:-0}
limit=${TOOL_LIMIT:-$([ "$baud" -gt 0 ] && echo 600 || echo 120)}
first=${FIRST_SEED:-1}

case "$method" in
  dl) errorPrefix="dsmcc " ;;
  bin) errorPrefix="z" ;;
  *) echo "robustness_run: METHOD is dl or bin" >&2; exit 2 ;;
esac
case "$fault" in
  ber | drop) ;;
  *) echo "robustness_run: FAULT is ber or drop" >&2; exit 2 ;;
esac
boxOptions=()
toolOptions=(-q)
[ "$baud" -gt 0 ] && boxOptions+=(--baud "$baud")
if [ "${VERBOSE:-0}" = 1 ]; then
  boxOptions+=(--verbose)
  toolOptions=(-v)
fi
case "$boxKind" in
  forgiving) ;;
  strict) boxOptions+=(--strict) ;;
  *) echo "robustness_run: BOX is forgiving or strict" >&2; exit 2 ;;
esac
for p in box-emulator brevant-cli dlimage; do
  [ -x "$build/$p" ] || { echo "robustness_run: $build/$p is missing" >&2; exit 2; }
done

work=$(mktemp -d /tmp/robustness.XXXXXX)
boxPid=
cleanup() {
  [ -n "$boxPid" ] && kill "$boxPid" 2>/dev/null
  [ "${KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

image=$work/image.$method
if [ "$method" = dl ]; then
  sizes=()
  left=$size
  while [ "$left" -gt 51200 ]; do
    sizes+=(51200)
    left=$((left - 51200))
  done
  sizes+=("$left")
  "$build/dlimage" --modules "$(IFS=,; echo "${sizes[*]}")" "$image" >/dev/null || exit 2
else
  head -c "$size" /dev/urandom >"$image"
fi

complete=0 failedClean=0 wrongAccepted=0 hangs=0 other=0 leftovers=0 failedSecsMax=0
last=$((first + runs - 1))
for seed in $(seq "$first" "$last"); do
  boxOut=$work/box.$seed.out
  boxErr=$work/box.$seed.err
  toolErr=$work/tool.$seed.err
  runtime=$work/runtime.$seed
  mkdir -p "$runtime"
  # The box outlives a hung tool by a margin, so that a hang is the tool's.
  "$build/box-emulator" "$method" "${boxOptions[@]}" "--$fault" "$rate" --seed "$seed" \
    --max-time $((limit + 30)) "$image" >"$boxOut" 2>"$boxErr" &
  boxPid=$!
  pty=
  for _ in $(seq 100); do
    pty=$(sed -n 's/^PTY //p' "$boxOut" 2>/dev/null | head -n 1)
    [ -n "$pty" ] && break
    sleep 0.05
  done
  if [ -z "$pty" ]; then
    echo "run=$seed the box emulator did not start" >&2
    kill "$boxPid" 2>/dev/null
    wait "$boxPid" 2>/dev/null
    boxPid=
    other=$((other + 1))
    continue
  fi
  start=$(date +%s.%N)
  XDG_CONFIG_HOME=$work/cfg XDG_RUNTIME_DIR=$runtime TMPDIR=$runtime \
    timeout -k 5 "$limit" "$build/brevant-cli" "${toolOptions[@]}" -d "$pty" "$image" >/dev/null \
    2>"$toolErr"
  tool=$?
  secs=$(echo "$(date +%s.%N) - $start" | bc)
  if [ "$tool" -eq 124 ] || [ "$tool" -eq 137 ]; then
    kill "$boxPid" 2>/dev/null
  fi
  wait "$boxPid"
  box=$?
  boxPid=
  verdict=$(grep -v '^PTY ' "$boxOut" | tail -n 1)
  toolLast=$(tail -n 1 "$toolErr")
  if [ -n "$(ls -A "$runtime")" ]; then
    echo "run=$seed left behind: $(ls -A "$runtime" | tr '\n' ' ')" >&2
    leftovers=$((leftovers + 1))
  fi
  printf 'run=%s tool=%s box=%s secs=%.2f verdict=%s\n' "$seed" "$tool" "$box" "$secs" "$verdict"
  if [ "$tool" -eq 124 ] || [ "$tool" -eq 137 ]; then
    hangs=$((hangs + 1))
  elif [ "$tool" -eq 0 ] && [ "$box" -eq 0 ]; then
    complete=$((complete + 1))
  elif [ "$tool" -eq 0 ]; then
    wrongAccepted=$((wrongAccepted + 1))
  elif [ "$tool" -eq 1 ] && [ "${toolLast#"$errorPrefix"}" != "$toolLast" ]; then
    failedClean=$((failedClean + 1))
    if [ "$(echo "$secs > $failedSecsMax" | bc)" = 1 ]; then failedSecsMax=$secs; fi
  else
    echo "run=$seed unexpected end: tool said: $toolLast" >&2
    other=$((other + 1))
  fi
done

printf 'SUMMARY box=%s method=%s rate=%s baud=%s runs=%s complete=%s failed_clean=%s failed_secs_max=%.1f' \
  "$boxKind" "$method" "$rate" "$baud" "$runs" "$complete" "$failedClean" "$failedSecsMax"
printf ' wrong_accepted=%s hangs=%s' "$wrongAccepted" "$hangs"
printf ' leftovers=%s' "$leftovers"
[ "$fault" = drop ] && printf ' fault=drop'
[ "$other" -gt 0 ] && printf ' other=%s' "$other"
printf '\n'
