# The session's reading of frames under Wine: a ping between the fragments of
# a message. The host build's session test covers a ping that carries data.
# Wine's WinHTTP answers such a ping with an empty pong and then fails the
# next read with error 12152, before a whole message as well as between
# fragments, while an empty ping passes: the fault is Wine's, not the agent's
# receive loop. The two checks show that difference.

# Runs the demo against a server that pings with PAYLOAD between fragments;
# gives the server's status and leaves the agent's log in $E2E_FRAMES_LOG.
e2e_frames_run() {  # e2e_frames_run PAYLOAD SECONDS
  local data out url spid apid rc=0
  local exe='C:\Program Files (x86)\STORMWARE\POHODA\Pohoda.exe'
  data=$(mktemp -d); out="$data/server.out"
  "$E2E_SERVER" --demo "$exe" --seconds "$2" --ping-mid-message "$1" >"$out" 2>&1 &
  spid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$out" && break; sleep 0.1; done
  url=$(sed -n 's/^listening on //p' "$out")
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$url" --autostart=false --exe "$exe" >/dev/null 2>&1 &
  apid=$!
  wait "$spid" || rc=1
  kill "$apid" 2>/dev/null; wait "$apid" 2>/dev/null
  E2E_FRAMES_LOG=$(cat "$data/Palvendo/mcp.log" 2>/dev/null)
  [ "$rc" -eq 0 ] || { echo "--- server"; tail -5 "$out"; }
  rm -rf "$data"
  return "$rc"
}

e2e_empty_ping_between_fragments() {
  e2e_frames_run "" 60 || { echo "--- log"; echo "$E2E_FRAMES_LOG"; return 1; }
}

e2e_data_ping_breaks_wine() {
  e2e_frames_run "keep-alive" 15 >/dev/null && { echo "the session held: Wine's WinHTTP reads such pings now"; return 1; }
  grep -q 'disconnected: read: .*12152' <<<"$E2E_FRAMES_LOG" || { echo "--- log"; echo "$E2E_FRAMES_LOG"; return 1; }
}

check "e2e: an empty ping between the fragments of a message keeps the session" e2e_empty_ping_between_fragments
check "e2e: Wine's WinHTTP drops the session on a ping that carries data (12152)" e2e_data_ping_breaks_wine
