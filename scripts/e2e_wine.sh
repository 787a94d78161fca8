# Sourced by test.sh after wine_start: end-to-end checks of the win64 agent
# under Wine against the stand-in server. Each check calls `check`.

# The test build: the same agent with the stand-in web view (Wine has no
# WebView2 runtime); E2E_SHIPPED is the build with the real view.
E2E_AGENT="$ROOT/build/win64/orvik-mcp-testview.exe"
E2E_SHIPPED="$ROOT/build/win64/orvik-mcp.exe"
E2E_SERVER="$ROOT/build/host/tools/standin/standin-server"

e2e_version() {
  local data out
  data=$(mktemp -d)
  out=$(LOCALAPPDATA=$(winpath "$data") timeout 60 wine64 "$E2E_AGENT" --version 2>/dev/null | tr -d '\r')
  [[ "$out" =~ ^[0-9a-f]{7}\ [0-9]{14}$ ]] || { echo "version printed: $out"; return 1; }
  [ -z "$(ls -A "$data")" ] || { echo "--version touched the data folder"; return 1; }
  rm -rf "$data"
}

e2e_bad_option() {
  local rc=0
  timeout 60 wine64 "$E2E_AGENT" --no-such-option >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || { echo "exit status $rc"; return 1; }
}

# The handshake, a call and a choose/target exchange, then the log.
e2e_session() {
  local data out url exe log spid apid ok=0
  data=$(mktemp -d); out="$data/server.out"
  exe='C:\Program Files (x86)\STORMWARE\POHODA\Pohoda.exe'
  "$E2E_SERVER" --demo "$exe" --seconds 90 >"$out" 2>&1 &
  spid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$out" && break; sleep 0.1; done
  url=$(sed -n 's/^listening on //p' "$out")
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$url" --autostart=false --exe "$exe" >/dev/null 2>&1 &
  apid=$!
  wait "$spid" || ok=1
  kill "$apid" 2>/dev/null; wait "$apid" 2>/dev/null
  log="$data/Palvendo/mcp.log"
  if [ "$ok" -ne 0 ]; then echo "--- server"; cat "$out"; fi
  grep -q 'event: proof ok' "$out" || { echo "no verified proof"; ok=1; }
  grep -qE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} orvik-mcp [0-9a-f]{7}, key software, program ".*Pohoda.exe" of \[.*\], server ws://' "$log" ||
    { echo "no start line in the log"; ok=1; }
  grep -qF "program chosen: $exe" "$log" || { echo "no choice in the log"; ok=1; }
  [ "$(cat "$data/Palvendo/program.txt" 2>/dev/null)" = "$exe" ] || { echo "program.txt not kept"; ok=1; }
  [ "$ok" -eq 0 ] || { echo "--- log"; cat "$log" 2>/dev/null; }
  rm -rf "$data"
  return "$ok"
}

# The checks come in two groups that can run side by side, each in a Wine
# prefix and display of its own: "desktop" (the start-up checks and the files
# named in E2E_DESKTOP_FILES, which drive windows) and "exchange" (every other
# file of scripts/e2e.d).
E2E_DESKTOP_FILES="acting window xml_jobs program_login"

e2e_all() {  # e2e_all [desktop|exchange]: both groups when none is named
  local group=${1:-}
  if [ "$group" != exchange ]; then
    check "e2e: --version prints Version and Build and touches nothing" e2e_version
    check "e2e: a bad option ends with status 2" e2e_bad_option
    check "e2e: handshake, call and choose/target against the stand-in server" e2e_session
    check "e2e: a message over 64 MiB closes with 1009" e2e_too_big
    check "e2e: text that is not JSON closes with 1007" e2e_not_json
  fi
  # Each subsystem keeps its end-to-end checks in a file of its own there;
  # sourcing one runs its checks (each calls `check`).
  local f name
  for f in "$ROOT"/scripts/e2e.d/*.sh; do
    [ -f "$f" ] || continue
    name=$(basename "$f" .sh)
    case " $E2E_DESKTOP_FILES " in
      *" $name "*) [ "$group" != exchange ] || continue ;;
      *) [ "$group" != desktop ] || continue ;;
    esac
    source "$f"
  done
}

# The Windows WebSocket against a misbehaving server: the agent must close
# with the given code.
e2e_server_close() {  # e2e_server_close EXPECTED_EVENT SERVER_KNOBS...
  local data out url spid apid ok=0
  data=$(mktemp -d); out="$data/server.out"
  "$E2E_SERVER" --expect "$1" --seconds 60 "${@:2}" >"$out" 2>&1 &
  spid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$out" && break; sleep 0.1; done
  url=$(sed -n 's/^listening on //p' "$out")
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$url" --autostart=false >/dev/null 2>&1 &
  apid=$!
  wait "$spid" || ok=1
  kill "$apid" 2>/dev/null; wait "$apid" 2>/dev/null
  [ "$ok" -eq 0 ] || { echo "--- server"; tail -5 "$out"; echo "--- log"; cat "$data/Palvendo/mcp.log"; }
  rm -rf "$data"
  return "$ok"
}
e2e_too_big() { e2e_server_close "closed by agent 1009" --oversize 67108865; }
e2e_not_json() { e2e_server_close "closed by agent 1007 failed to unmarshal JSON" --invalid-json; }
