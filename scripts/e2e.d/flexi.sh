# ABRA Flexi exchanges through WinHTTP under Wine against the stand-in Flexi
# server (HTTPS on 127.0.0.1 with a certificate made at its start).

FLEXI_STANDIN="$ROOT/build/host/tools/flexi_standin/flexi-standin"

e2e_flexi_winhttp() {
  local out spid url pin1 pin2 ok=0
  out=$(mktemp)
  "$FLEXI_STANDIN" --seconds 600 >"$out" 2>&1 &
  spid=$!
  for _ in $(seq 100); do grep -q '^pin2 ' "$out" && break; sleep 0.1; done
  url=$(sed -n 's/^listening on //p' "$out")
  pin1=$(sed -n 's/^pin1 //p' "$out")
  pin2=$(sed -n 's/^pin2 //p' "$out")
  (cd "$ROOT/build/win64/tests" &&
    ORVIK_FLEXI_STANDIN="$url" ORVIK_FLEXI_PIN1="$pin1" ORVIK_FLEXI_PIN2="$pin2" \
      timeout 600 wine64 orvik_tests.exe --gtest_filter='FlexiWinExchange.*:TlsServerLeaf.*' 2>&1) >"$out.tests" || ok=1
  grep 'flexi timing' "$out.tests"
  # The password must never reach a server whose certificate changed.
  if grep -q '"target":"/c/pinned/' "$out"; then
    echo "a request reached a server whose certificate changed"; ok=1
  fi
  grep -q '"authorization":"Basic amFuYTpIZXNsby03eCE="' "$out" || { echo "no Basic authentication seen"; ok=1; }
  grep -q '"accept":"application/json, application/pdf"' "$out" || { echo "no Accept header seen"; ok=1; }
  kill "$spid" 2>/dev/null; wait "$spid" 2>/dev/null
  [ "$ok" -eq 0 ] || { echo "--- tests"; tail -40 "$out.tests"; echo "--- stand-in"; cut -c1-300 "$out" | tail -20; }
  rm -f "$out" "$out.tests"
  return "$ok"
}

check "e2e: ABRA Flexi exchanges through WinHTTP: records, PDF, PUT, redirects, 16 MiB, lost answers, changed pin" e2e_flexi_winhttp

# Through the agent: a kept Flexi login (seeded as the window would keep
# it), then records, a PDF, a PUT and the changed pin sent as "flexi"
# messages by the stand-in server, and the login news when the login file
# goes and comes back.
e2e_flexi_wait() {  # e2e_flexi_wait FILE PATTERN TENTHS: true once PATTERN is in FILE
  local i
  for i in $(seq "$3"); do grep -q -- "$2" "$1" && return 0; sleep 0.1; done
  grep -q -- "$2" "$1"
}

e2e_flexi_seed() {  # e2e_flexi_seed DATA URL PIN
  LOCALAPPDATA=$(winpath "$1") wine64 "$ROOT/build/win64/tools/login_seed/login_seed.exe" --key flexi \
    "{\"user\":\"jana\",\"password\":\"Heslo-7x!\",\"url\":\"$2\",\"pin\":\"$3\"}" >/dev/null 2>&1
}

e2e_flexi_agent() {
  local data out fout url pin1 pin2 target back n spid fpid apid ok=0 t0 t1
  data=$(mktemp -d); out="$data/server.out"; fout="$data/flexi.out"
  "$FLEXI_STANDIN" --seconds 600 >"$fout" 2>&1 &
  fpid=$!
  e2e_flexi_wait "$fout" '^pin2 ' 100
  url=$(sed -n 's/^listening on //p' "$fout")
  pin1=$(sed -n 's/^pin1 //p' "$fout")
  pin2=$(sed -n 's/^pin2 //p' "$fout")
  target="flexi:$url"
  e2e_flexi_seed "$data" "$url" "$pin1" || { echo "no login seeded"; ok=1; }
  mkfifo "$data/in"
  "$E2E_SERVER" <"$data/in" >"$out" 2>&1 &
  spid=$!
  exec 7>"$data/in"
  e2e_flexi_wait "$out" '^listening on' 100
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$(sed -n 's/^listening on //p' "$out")" \
    --autostart=false >/dev/null 2>&1 &
  apid=$!
  e2e_flexi_wait "$out" 'proof ok' 300 || { echo "no session"; ok=1; }
  echo "choose $target" >&7
  e2e_flexi_wait "$out" "\"type\":\"target\"" 100 || { echo "the Flexi target was not chosen"; ok=1; }

  # flexi SEQ METHOD PATH [BODY]: sends the request, waits for its reply, and
  # prints how long the round trip through the agent took.
  flexi() {
    local body=""
    [ -n "${4:-}" ] && body=$(printf '%s' "$4" | base64 -w0)
    t0=$(date +%s%N)
    echo "{\"type\":\"flexi\",\"seq\":$1,\"exe\":\"$target\",\"method\":\"$2\",\"path\":\"$3\",\"text\":\"$body\"}" >&7
    e2e_flexi_wait "$out" "\"type\":\"flexireply\",\"seq\":$1[,}]" 600 || { echo "no reply to $2 $3"; return 1; }
    t1=$(date +%s%N)
    echo "flexi through the agent: $2 $3: $(( (t1 - t0) / 1000000 )) ms"
  }
  flexi 1 GET /c/demo/adresar.json || ok=1
  grep '"seq":1,' "$out" | grep -q '"code":200,"mime":"application/json"' || { echo "no records"; ok=1; }
  flexi 7 GET /c/demo/adresar.json || ok=1
  flexi 2 GET /c/demo/faktura-vydana/7.pdf || ok=1
  grep '"seq":2,' "$out" | grep -q "\"text\":\"$(printf '%%PDF-1.4\n%% stand-in print\n%%%%EOF\n' | base64 -w0)\"" ||
    { echo "no PDF"; ok=1; }
  flexi 3 PUT /c/demo/adresar.json '{"winstrom":{"adresar":[{"kod":"A"}]}}' || ok=1
  grep '"seq":3,' "$out" | grep -q '"code":201' || { echo "the PUT was not answered 201"; ok=1; }
  grep -q '"method":"PUT","target":"/c/demo/adresar.json"' "$fout" || { echo "the PUT did not reach Flexi"; ok=1; }
  flexi 4 GET /c/big/adresar.json || ok=1
  # The stand-in server prints the first 2000 bytes of a line: the records.
  grep -q '"seq":4,"text":"' "$out" || { echo "no 16 MiB answer"; ok=1; }

  # reply SEQ TEXT: the reply of SEQ begins with TEXT.
  reply() { grep "\"type\":\"flexireply\",\"seq\":$1," "$out" | grep -qF "$2" || { echo "reply $1 is not: $2"; ok=1; }; }
  flexi 8 GET /c/redir-same/adresar.json || ok=1
  reply 8 '"code":200'
  flexi 9 GET /c/redir-company/adresar.json || ok=1
  reply 9 "\"err\":\"ABRA Flexi redirected the request (302): check the server's address\""
  flexi 10 GET /c/redir-host/adresar.json || ok=1
  reply 10 "\"err\":\"ABRA Flexi redirected the request (302): check the server's address\""
  flexi 11 GET /c/bigger/adresar.json || ok=1
  reply 11 '"err":"the answer is larger than 16 MiB: ask for fewer records or columns"'
  flexi 12 PUT /c/drop/adresar.json '{"winstrom":{"adresar":[{"kod":"A"}]}}' || ok=1
  reply 12 '"err":"outcome_unknown: no answer from ABRA Flexi ('
  flexi 13 PUT '/c/drop/adresar.json?dry-run=true' '{"winstrom":{"adresar":[{"kod":"A"}]}}' || ok=1
  reply 13 '"err":"ABRA Flexi is not reachable: '

  # The login file goes: one "login" for "flexi" with no text within about 2 s.
  t0=$(date +%s%N)
  rm -f "$data/Palvendo/flexi-login.dat"
  e2e_flexi_wait "$out" '{"type":"login","product":"flexi"}' 40 || { echo "no news of the login gone"; ok=1; }
  t1=$(date +%s%N)
  echo "login gone reported after $(( (t1 - t0) / 1000000 )) ms"
  sleep 2.5
  [ "$(grep -c '{"type":"login","product":"flexi"}' "$out")" -eq 1 ] || { echo "the gone login was reported twice"; ok=1; }
  flexi 5 GET /c/demo/adresar.json || ok=1
  grep '"seq":5,' "$out" | grep -q '"err":"no ABRA Flexi login is kept' || { echo "a request went without a login"; ok=1; }
  # Kept again, now with a pin the server's certificate no longer matches.
  back='{"type":"login","text":"jana","product":"flexi"}'
  n=$(grep -c "$back" "$out")
  e2e_flexi_seed "$data" "$url" "$pin2" || { echo "no login seeded again"; ok=1; }
  for _ in $(seq 40); do [ "$(grep -c "$back" "$out")" -gt "$n" ] && break; sleep 0.1; done
  [ "$(grep -c "$back" "$out")" -eq $((n + 1)) ] || { echo "no news of the login back"; ok=1; }
  flexi 6 GET /c/pinned/adresar.json || ok=1
  grep '"seq":6,' "$out" | grep -q "\"err\":\"ABRA Flexi is not reachable: the Flexi server's certificate changed since the sign-in: sign in to ABRA Flexi again\"" ||
    { echo "the changed certificate was not refused"; ok=1; }
  if grep -q '"target":"/c/pinned/' "$fout"; then echo "a request reached a server whose certificate changed"; ok=1; fi
  grep -qe 'Heslo-7x!' -e 'amFuYTpIZXNsby03eCE=' "$out" "$data/Palvendo/mcp.log" &&
    { echo "the password was sent or logged"; ok=1; }

  exec 7>&-
  kill "$apid" "$fpid" 2>/dev/null; wait "$apid" "$fpid" 2>/dev/null
  wait "$spid" 2>/dev/null
  [ "$ok" -eq 0 ] || { echo "--- server"; cut -c1-300 "$out" | tail -30; echo "--- flexi"; cut -c1-300 "$fout" | tail -10; echo "--- log"; cat "$data/Palvendo/mcp.log" 2>/dev/null; }
  rm -rf "$data"
  return "$ok"
}

check "e2e: ABRA Flexi through the agent with a kept login: records, PDF, PUT, redirects, 16 MiB, lost answers, login news, changed pin" e2e_flexi_agent
