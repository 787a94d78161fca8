# Sourced by the scripts that run Windows builds under Wine. Makes a fresh
# prefix set to Windows 10 with the crash dialog off, a virtual display and a
# warm wineserver; wine_stop ends exactly what wine_start started.
# wine_server_lost and wine_restart_server notice and replace a wineserver that
# ended on its own (Wine 8's server now and then fails an assertion in its
# socket code as a program is killed); its messages go to
# $WINEPREFIX.server.log.
export PATH=/usr/lib/wine:$PATH
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES="mscoree=;mshtml="

WINE_XVFB_PID=""
WINE_TMPDIR=""
WINE_SERVER_ID=""

wine_start() {  # wine_start PREFIX_DIR [FIRST_DISPLAY]
  export WINEPREFIX="$1"
  rm -rf "$WINEPREFIX"
  # Prefixes started side by side search from different numbers, so they
  # never race for the same display.
  local display first=${2:-90}
  for display in $(seq "$first" $((first + 50))); do
    [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
  done
  Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  WINE_XVFB_PID=$!
  export DISPLAY=":$display"
  # Wine keeps its servers' sockets under $TMPDIR/wine-XXXXXX and looks for
  # a prefix's server there; prefixes run side by side that share /tmp can
  # miss their own server and start a second one, which writes the prefix's
  # LOCALAPPDATA back. A folder of each prefix's own keeps them apart.
  WINE_TMPDIR=$(mktemp -d /tmp/orvik-wine.XXXXXX)
  export TMPDIR=$WINE_TMPDIR
  # A persistent server first, so every later program starts warm.
  mkdir -p "$WINEPREFIX"
  : >"$WINEPREFIX.server.log"
  wineserver -p >/dev/null 2>>"$WINEPREFIX.server.log" || true
  wine64 wineboot --init >/dev/null 2>&1 || true
  wine64 winecfg /v win10 >/dev/null 2>&1 || true
  wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
  # A server that ends on its own saves nothing: the set-up goes to disk now,
  # so that a successor starts from a whole prefix.
  wine_restart_server
}

# The process id of the prefix's server: the holder of the lock in its
# folder, "" when none runs.
wine_server_id() {
  local inode
  inode=$(stat -c %i "$TMPDIR"/wine-*/server-*/lock 2>/dev/null | head -1)
  [ -n "$inode" ] && awk -v end=":$inode" '$2 == "POSIX" && substr($6, length($6) - length(end) + 1) == end { print $5; exit }' /proc/locks
}

# Ends the prefix's server (and the programs a lost one left behind), then
# starts a persistent one and readies it for the tests. It also replaces a
# lost server: whatever a program started in its place lives only while
# programs run.
wine_restart_server() {
  wineserver -k >/dev/null 2>&1 || true
  wine_kill_orphans
  wineserver -p >/dev/null 2>>"$WINEPREFIX.server.log" || true
  # Wine puts its own LOCALAPPDATA over the one a test passes. The first
  # program of a new server starts wineboot, which writes it anew: a
  # wineboot of our own waits for that, then the value goes.
  wine64 wineboot >/dev/null 2>&1 || true
  wine64 reg delete 'HKCU\Volatile Environment' /v LOCALAPPDATA /f >/dev/null 2>&1 || true
  WINE_SERVER_ID=$(wine_server_id)
}

# True when the server wine_start made (or the last one wine_restart_server
# made) is gone; tells what the server said.
wine_server_lost() {
  [ "$(wine_server_id)" != "$WINE_SERVER_ID" ] || return 1
  local said
  said=$(tail -n 1 "$WINEPREFIX.server.log" 2>/dev/null)
  echo "the prefix's wineserver ended${said:+: $said}"
}

# Windows programs of this prefix whose server ended before them: they wait
# on it for ever, and no later server knows them.
wine_kill_orphans() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/exe" 2>/dev/null)" == /usr/lib/wine/* ]] || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && kill -9 "${p#/proc/}" 2>/dev/null
  done
  return 0
}

wine_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wine_kill_orphans
  fi
  if [ -n "$WINE_XVFB_PID" ]; then
    kill "$WINE_XVFB_PID" 2>/dev/null || true
    wait "$WINE_XVFB_PID" 2>/dev/null || true
  fi
  WINE_XVFB_PID=""
  if [ -n "${WINE_TMPDIR:-}" ]; then rm -rf "$WINE_TMPDIR"; WINE_TMPDIR=""; fi
}

# The Windows form of a Unix path (Z: maps /).
winpath() { printf 'Z:%s' "$(readlink -f "$1" | tr '/' '\\')"; }
