# The agent's window end to end: the test build with the stand-in view
# (its record and page events are files in the data folder), the stand-in
# server fed through a pipe; and the shipped build, which finds no WebView2
# runtime under Wine.

source "$ROOT/scripts/e2e_window_lib.sh"

e2e_window_session() {
  local ok=0 origin key paint hello rss data
  data=$(mktemp -d)
  # The stand-in credui.dll beside the test build answers the credential prompt.
  printf 'user=Ucetni\npassword=Heslo-e2e-7\n' >"$data/credui-answer.txt"
  local -x ORVIK_CREDUI_ANSWER ORVIK_CREDUI_RECORD
  ORVIK_CREDUI_ANSWER=$(winpath "$data/credui-answer.txt")
  ORVIK_CREDUI_RECORD=$(winpath "$data/credui-record.txt")
  w_start "$data" || { w_stop; return 1; }
  origin=$(echo "$W_URL" | sed -E 's|^ws://([^/]+)/.*|http://\1|')
  w_wait "$W_REC" 'visible "1"' && paint=$(w_ms)
  w_wait "$W_REC" 'Connecting…' || ok=1
  w_wait "$W_OUT" "proof ok" || ok=1
  hello=$(w_ms)
  # Docked at the right edge of the 1280-pixel screen, 426 pixels (a third) wide.
  grep -qE '^window "[0-9]+ 0 1280 [0-9]+"' "$W_REC" && grep -qE '^window "854 ' "$W_REC" ||
    { echo "window not docked: $(grep '^window' "$W_REC")"; ok=1; }
  sleep 1
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$W_APID/status" 2>/dev/null)
  echo "window: start to first paint ${paint:-?} ms, start to proof ${hello} ms, resident ${rss:-?} kB after the handshake"

  echo "ui https://elsewhere.example/app" >&"$W_IN"
  echo "ui $origin/app?x=1" >&"$W_IN"
  w_wait "$W_REC" "navigate \"$origin/app?x=1\"" || ok=1
  w_wait "$W_LOG" "window: not the server's page: \"https://elsewhere.example/app\"" || ok=1
  grep -qF 'navigate "https://elsewhere' "$W_REC" && { echo "another origin was shown"; ok=1; }

  key=$(grep -o 'key = \\"[0-9a-f]\{32\}' "$W_REC" | head -1 | grep -o '[0-9a-f]\{32\}$')
  [ ${#key} -eq 32 ] || { echo "no bridge key in the script"; ok=1; }
  {
    echo "navigate 1 https://elsewhere.example/help"
    echo "message login:00000000000000000000000000000000:omega:cs"
    echo "message login:$key:pohoda:cs"
  } >>"$W_EVENTS"
  w_wait "$W_REC" 'cancel "https://elsewhere.example/help"' || ok=1
  w_wait "$W_REC" 'outside "https://elsewhere.example/help"' || ok=1
  # The login request with the key prompts once, keeps the login and tells
  # the server the name only; the one with a wrong key prompts for nothing.
  w_wait "$W_OUT" '{"type":"login","text":"Ucetni","product":"pohoda"}' || ok=1
  [ "$(grep -c '^prompt ' "$data/credui-record.txt" 2>/dev/null)" -eq 1 ] || { echo "a message with a wrong key was served"; ok=1; }
  grep -qF 'caption=Orvik – přihlášení do programu' "$data/credui-record.txt" || { echo "not the program sign-in prompt"; ok=1; }
  [ -s "$W_DATA/Palvendo/pohoda-login.dat" ] || { echo "the login was not kept"; ok=1; }
  grep -qF "Heslo-e2e-7" "$W_LOG" "$W_OUT" && { echo "the password reached the log or the server"; ok=1; }

  # The server drops the session: the page shown stays.
  echo "close" >&"$W_IN"
  w_wait "$W_LOG" "disconnected:" || ok=1
  echo "close" >>"$W_EVENTS"
  w_ended 30 || ok=1
  w_wait "$W_LOG" "window: closed" 1 || ok=1
  grep -qF "not available" "$W_REC" && { echo "the status page replaced the server's page"; ok=1; }
  grep -qF "$key" "$W_LOG" && { echo "the bridge key reached the log"; ok=1; }
  [ "$ok" -eq 0 ] || { echo "--- record"; cut -c1-200 "$W_REC"; echo "--- log"; cat "$W_LOG"; echo "--- server"; tail -5 "$W_OUT"; }
  w_stop
  return "$ok"
}

e2e_window_server_down() {
  local ok=0 data
  data=$(mktemp -d)
  mkdir -p "$data/Palvendo/webview"
  echo old >"$data/Palvendo/webview/Cookies"
  : >"$data/Palvendo/webview-starting"
  w_start "$data" "ws://127.0.0.1:9/ws"
  w_wait "$W_REC" 'message "The Orvik window did not start last time.' || ok=1
  [ -e "$data/Palvendo/webview/Cookies" ] && { echo "the view's old data stayed"; ok=1; }
  w_wait "$W_REC" "The server is not available, trying again…" || ok=1
  [ -e "$data/Palvendo/webview-starting" ] && { echo "the starting marker stayed"; ok=1; }
  echo "close" >>"$W_EVENTS"
  w_ended 30 || ok=1
  [ "$ok" -eq 0 ] || { echo "--- record"; cut -c1-200 "$W_REC"; echo "--- log"; cat "$W_LOG"; }
  w_stop
  return "$ok"
}

# The shipped build has only the real view: no runtime under Wine, so it
# tells the user (a message box, noted in the log) and starts no session.
e2e_window_no_runtime() {
  local ok=0 data out spid apid url
  data=$(mktemp -d); out="$data/server.out"
  "$E2E_SERVER" --expect "hello" --seconds 8 >"$out" 2>&1 &
  spid=$!
  w_wait "$out" "listening on" 10 || ok=1
  url=$(sed -n 's/^listening on //p' "$out")
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_SHIPPED" --server "$url" --autostart=false >/dev/null 2>&1 &
  apid=$!
  w_wait "$data/Palvendo/mcp.log" "window: no WebView2 runtime is installed" || ok=1
  wait "$spid" && { echo "the shipped build said hello"; ok=1; }
  kill "$apid" 2>/dev/null; wait "$apid" 2>/dev/null
  [ "$ok" -eq 0 ] || { echo "--- log"; cat "$data/Palvendo/mcp.log"; }
  rm -rf "$data"
  return "$ok"
}

check "e2e: the window docks, shows the server's pages only, serves the bridge with its key and ends the agent" e2e_window_session
check "e2e: server down shows its status; a failed opening deletes the view's data" e2e_window_server_down
check "e2e: the shipped build without a WebView2 runtime tells the user and starts no session" e2e_window_no_runtime
