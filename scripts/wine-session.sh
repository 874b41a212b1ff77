# Sourced: a Wine session for the Windows programs of WIN_BUILD, as the Windows stage and the
# Windows benchmark run them. Wine runs in the build's own prefix (WIN_BUILD/wine) with a
# wineserver of its own and an X server of its own for the windows (Xvfb, on a free display);
# wine_session_start starts both, and both stop when the calling script ends.
#
#   . scripts/wine-session.sh; wine_session_start WIN_BUILD

wine_session_stop() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "${wine_xvfb_pid:-}" ]; then
    kill "$wine_xvfb_pid" 2>/dev/null || true
    wait "$wine_xvfb_pid" 2>/dev/null || true
  fi
}

wine_session_start() {
  local win_build=$1
  export WINEPREFIX="$win_build/wine"
  export WINEDEBUG=-all
  # No Mono or Gecko installers, no window for the prefix's first start.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset WAYLAND_DISPLAY

  local log="$win_build/wineserver.log"
  wine_xvfb_pid=
  # A server left by an earlier run that was cut short goes first.
  export DISPLAY=
  wine_session_stop
  trap wine_session_stop EXIT

  # An X server of its own on a free display, which it names itself (-displayfd).
  if command -v Xvfb >/dev/null; then
    local display_fd number=
    exec {display_fd}<> <(:)
    Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$win_build/xvfb.log" 2>&1 &
    wine_xvfb_pid=$!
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
  # A persistent server, so that the many starts of Wine share one.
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
}
