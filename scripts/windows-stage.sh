#!/usr/bin/env bash
# The Windows stage: cross-builds the Windows programs, their installer and the tests that
# need no box, runs them under Wine, then runs real downloads with the Windows program
# against the Linux box emulator and installs the installer (the Linux build's `wine`
# tests). Wine runs in a prefix of its own in the build folder, with a wineserver of its own
# and an X server of its own for the windows (Xvfb), both stopped at the end.
#
#   scripts/windows-stage.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail

linux_build=$(realpath "$1")
win_build=$2
here=$(cd "$(dirname "$0")/.." && pwd)

# The programs' icon and the window's banner are the ones the Qt window draws; the Linux
# build renders them for Windows.
pictures="$linux_build/packaging"
icon="$pictures/brevant.ico"
cmake --build "$linux_build" --target brevant_icon
if [ ! -f "$win_build/build.ninja" ] ||
  ! grep -q "^BREVANT_ICON:FILEPATH=$icon\$" "$win_build/CMakeCache.txt" ||
  ! grep -q "^BREVANT_BANNER_DIR:PATH=$pictures\$" "$win_build/CMakeCache.txt"; then
  cmake -S "$here" -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBREVANT_ICON="$icon" -DBREVANT_BANNER_DIR="$pictures"
fi
cmake --build "$win_build"
win_build=$(realpath "$win_build")

export WINEPREFIX="$win_build/wine"
export WINEDEBUG=-all
# No Mono or Gecko installers, no window for the prefix's first start.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WAYLAND_DISPLAY

log="$win_build/wineserver.log"
xvfb_pid=
stop_all() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
# A server left by an earlier run that was cut short goes first.
export DISPLAY=
stop_all
trap stop_all EXIT

# An X server of its own on a free display, which it names itself (-displayfd).
if command -v Xvfb >/dev/null; then
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$win_build/xvfb.log" 2>&1 &
  xvfb_pid=$!
  number=
  read -r -t 20 number <&"$display_fd" || true
  exec {display_fd}<&-
  if [ -z "$number" ]; then
    echo "Xvfb did not start (see $win_build/xvfb.log)" >&2
    exit 1
  fi
  export DISPLAY=":$number"
  echo "Windows are drawn on the X server $DISPLAY"
else
  echo "No Xvfb: Windows programs run without a display"
fi
# A persistent server, so that the tests' many starts of Wine share one.
mkdir -p "$WINEPREFIX"
wineserver -p >"$log" 2>&1
if [ ! -f "$WINEPREFIX/.update-timestamp" ]; then
  echo "Making the Wine prefix $WINEPREFIX"
  wineboot -i >>"$log" 2>&1
  # The server that made the prefix hands its first programs an environment without the
  # 64-bit program folder (an installer then puts its files under syswow64): start anew.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p >>"$log" 2>&1
  wineboot >>"$log" 2>&1
else
  # The first program of a new server starts Wine's services, which would hold on to that
  # program's output: CTest would wait for it to close. Start them here, writing to the log.
  wineboot >>"$log" 2>&1
fi

echo "Windows tests under Wine"
(cd "$win_build" && ctest --output-on-failure --timeout 300)

echo "Windows downloads under Wine"
(cd "$linux_build" && BREVANT_WIN_BUILD_DIR="$win_build" \
  ctest --output-on-failure --timeout 300 -L wine)
