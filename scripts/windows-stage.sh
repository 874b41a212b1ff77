#!/usr/bin/env bash
# The Windows stage: cross-builds the Windows programs, their installer and the tests that
# need no box, runs them under Wine, then runs real downloads with the Windows program
# against the Linux box emulator and installs the installer (the Linux build's `wine`
# tests). Wine runs in a prefix of its own in the build folder, with a wineserver of its own
# and an X server of its own for the windows (Xvfb), both stopped at the end
# (scripts/wine-session.sh).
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

# Wine and its X server, stopped when this script ends.
. "$here/scripts/wine-session.sh"
wine_session_start "$win_build"

echo "Windows tests under Wine"
(cd "$win_build" && ctest --output-on-failure --timeout 300)

echo "Windows downloads under Wine"
(cd "$linux_build" && BREVANT_WIN_BUILD_DIR="$win_build" \
  ctest --output-on-failure --timeout 300 -L wine)
