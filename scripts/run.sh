#!/usr/bin/env bash
# The main job: the Windows build of the agent under Wine (with a virtual
# display), connected to the local stand-in server, which sends the requests
# this agent serves and prints what comes back.
#   scripts/run.sh [EXE]    EXE: the program path to choose (a POHODA path by default)
# Without EXE the imitation program (tools/imitation) stands in the POHODA
# path, and the demo also shows the agent at work on it: it reads its
# windows, types into its edit, clicks a button and captures it once (the
# picture is saved; its path is printed). The demo ends by printing the
# journal of what the agent did and refused in this run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
EXE=${1:-'C:\Program Files (x86)\STORMWARE\POHODA\Pohoda.exe'}
ACT=$([ $# -eq 0 ] && echo 1 || echo 0)

bash scripts/bootstrap.sh
cmake --preset host >/dev/null && cmake --build --preset host -j2 --target standin-server
cmake --preset win64 >/dev/null && cmake --build --preset win64 -j2 --target orvik-mcp-testview imitation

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
# The demo ends by printing the journal the agent kept of this run.
DEMO_ARGS=(--demo "$EXE" --seconds 90 --pictures "$DATA/pictures" --journal "$DATA/Palvendo")
if [ "$ACT" = 1 ]; then
  PROGRAM_DIR="$WINEPREFIX/drive_c/Program Files (x86)/STORMWARE/POHODA"
  mkdir -p "$PROGRAM_DIR"
  cp "$ROOT/build/win64/tools/imitation/imitation.exe" "$PROGRAM_DIR/Pohoda.exe"
  DEMO_ARGS+=(--act)
  echo "== the imitation program stands in $EXE; pictures go to $DATA/pictures"
fi

OUT="$DATA/server.out"
"$ROOT/build/host/tools/standin/standin-server" "${DEMO_ARGS[@]}" | tee "$OUT" &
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
