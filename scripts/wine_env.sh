# Sourced by the scripts that run Windows builds under Wine. Makes a fresh
# prefix set to Windows 10 with the crash dialog off, a virtual display and a
# warm wineserver; wine_stop ends exactly what wine_start started.
export PATH=/usr/lib/wine:$PATH
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES="mscoree=;mshtml="

WINE_XVFB_PID=""
WINE_TMPDIR=""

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
  wineserver -p >/dev/null 2>&1 || true
  wine64 wineboot --init >/dev/null 2>&1 || true
  wine64 winecfg /v win10 >/dev/null 2>&1 || true
  wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
  # Wine would put its own LOCALAPPDATA over the one a test passes.
  wine64 reg delete 'HKCU\Volatile Environment' /v LOCALAPPDATA /f >/dev/null 2>&1 || true
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && { wineserver -k >/dev/null 2>&1 || true; }
  if [ -n "$WINE_XVFB_PID" ]; then
    kill "$WINE_XVFB_PID" 2>/dev/null || true
    wait "$WINE_XVFB_PID" 2>/dev/null || true
  fi
  WINE_XVFB_PID=""
  if [ -n "${WINE_TMPDIR:-}" ]; then rm -rf "$WINE_TMPDIR"; WINE_TMPDIR=""; fi
}

# The Windows form of a Unix path (Z: maps /).
winpath() { printf 'Z:%s' "$(readlink -f "$1" | tr '/' '\\')"; }
