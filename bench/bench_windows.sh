#!/usr/bin/env bash
# The Windows window's downloads against the Windows command line's, under Wine in the
# Windows build's prefix (make windows builds it): bench_wine_window's figures.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BREVANT_BUILD_DIR:-$here/build}
win_build=${BREVANT_WIN_BUILD_DIR:-$here/build-win}
if [ ! -f "$win_build/brevant.exe" ] || [ ! -f "$win_build/tests/window-driver.exe" ] ||
  ! command -v wine >/dev/null; then
  echo "  no Windows build with Wine (make windows makes one): skipped"
  exit 0
fi
win_build=$(realpath "$win_build")
. "$here/scripts/wine-session.sh"
wine_session_start "$win_build" >/dev/null
BREVANT_WIN_BUILD_DIR="$win_build" "$build/bench/bench_wine_window"
