#!/usr/bin/env bash
# The main job: the Windows build of the agent under Wine (with a virtual
# display), connected to the local stand-in server, which sends the requests
# this agent serves and prints what comes back.
#   scripts/run.sh [EXE]    EXE: the program path to choose (a POHODA path by default)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
EXE=${1:-'C:\Program Files (x86)\STORMWARE\POHODA\Pohoda.exe'}

bash scripts/bootstrap.sh
cmake --preset host >/dev/null && cmake --build --preset host -j2 --target standin-server
cmake --preset win64 >/dev/null && cmake --build --preset win64 -j2 --target orvik-mcp-testview

source scripts/wine_env.sh
DATA=$(mktemp -d)
AGENT_PID=""
cleanup() {
  [ -n "$AGENT_PID" ] && kill "$AGENT_PID" 2>/dev/null
  wine_stop
}
trap cleanup EXIT
echo "== starting Wine (fresh prefix)"
wine_start "$ROOT/build/wineprefix-run"

OUT="$DATA/server.out"
"$ROOT/build/host/tools/standin/standin-server" --demo "$EXE" --seconds 90 | tee "$OUT" &
SERVER_PID=$!
for _ in $(seq 100); do grep -q '^listening on' "$OUT" 2>/dev/null && break; sleep 0.1; done
URL=$(sed -n 's/^listening on //p' "$OUT")
echo "== agent: orvik-mcp-testview.exe (the agent with a stand-in web view) --server $URL (data folder $DATA/Palvendo)"
LOCALAPPDATA=$(winpath "$DATA") wine64 "$ROOT/build/win64/orvik-mcp-testview.exe" --server "$URL" --autostart=false --exe "$EXE" \
  >/dev/null 2>&1 &
AGENT_PID=$!
status=0
wait "$SERVER_PID" || status=$?
echo "== the agent's log"
cat "$DATA/Palvendo/mcp.log" 2>/dev/null || true
echo "== what the window gave its (stand-in) view"
cut -c1-160 "$DATA/Palvendo/testview-record.txt" 2>/dev/null || true
exit "$status"
