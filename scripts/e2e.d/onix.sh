# The ONIX API end to end: the test build with ONIX chosen, the stand-in
# session server, two stand-in ONIX APIs and the stand-in credential prompt.
# The window signs in (a refusal, then a good token), the server probes,
# reads, writes and meets a lost answer, an echoed token and a connection
# that changed; the window removes it. Then the window's other login requests
# (no login and logout for POHODA, a KROS account kept and removed, the Flexi
# and MRP-K/S connections removed) tell the server in the order of the saves.
# The token and the password reach neither the server nor the log, in any form.

source "$ROOT/scripts/e2e_window_lib.sh"

E2E_ONIX="$ROOT/build/host/tools/onix_standin/onix-standin"

o_start() {  # o_start NAME DATABASE: a stand-in ONIX API fed through a pipe; its root in O_ROOT_<NAME>
  local fd
  mkfifo "$W_DATA/onix-$1.in"
  "$E2E_ONIX" --database "$2" --seconds 240 <"$W_DATA/onix-$1.in" >"$W_DATA/onix-$1.out" 2>&1 &
  eval "O_PID_$1=\$!"
  exec {fd}>"$W_DATA/onix-$1.in"
  eval "O_IN_$1=\$fd"
  w_wait "$W_DATA/onix-$1.out" "listening on" 10 || return 1
  eval "O_ROOT_$1=\$(sed -n 's/^listening on //p' \"\$W_DATA/onix-$1.out\")"
}

o_scenario() {  # o_scenario NAME SCENARIO: switches that stand-in and waits until it says so
  local out="$W_DATA/onix-$1.out" fd i n
  n=$(( $(grep -c "^scenario $2\$" "$out") + 1 ))
  eval "fd=\$O_IN_$1"
  echo "scenario $2" >&"$fd"
  for i in $(seq 100); do [ "$(grep -c "^scenario $2\$" "$out")" -ge "$n" ] && return 0; sleep 0.05; done
  echo "the stand-in $1 did not switch to $2"; return 1
}

o_answer() {  # o_answer USER PASSWORD: what the next credential prompt is answered with
  printf 'user=%s\npassword=%s\n' "$1" "$2" >"$W_DATA/credui-answer.txt"
}

o_ms() {  # o_ms SEQ CALL: sends the call and gives the milliseconds until its reply came
  local t0 i
  t0=$(date +%s%N)
  echo "$2" >&"$W_IN"
  for i in $(seq 6000); do
    grep -qF "\"seq\":$1," "$W_OUT" && break
    sleep 0.01
  done
  echo $(( ($(date +%s%N) - t0) / 1000000 ))
}

o_reply() {  # o_reply SEQ: the reply to call SEQ from the server's output, once it came
  w_wait "$W_OUT" "\"seq\":$1," 30 >/dev/null || return 1
  grep -F "\"seq\":$1," "$W_OUT" | grep -F '"type":"reply"' | tail -1
}

o_bridge() {  # o_bridge MESSAGE NEWS: a bridge message, then its one "login" news; NEWS joins $want
  local i n
  n=$(( $(grep -c '"type":"login"' "$W_OUT") + 1 ))
  echo "message $1" >>"$W_EVENTS"
  for i in $(seq 300); do [ "$(grep -c '"type":"login"' "$W_OUT")" -ge "$n" ] && break; sleep 0.1; done
  want="$want$2 "
}

e2e_onix_api() {
  local ok=0 data key token r conn withheld
  data=$(mktemp -d)
  token='onx_St4nd/In+Tok3n-Qw9zR2'  # the stand-in's own
  local -x ORVIK_CREDUI_ANSWER ORVIK_CREDUI_RECORD
  ORVIK_CREDUI_ANSWER=$(winpath "$data/credui-answer.txt")
  ORVIK_CREDUI_RECORD=$(winpath "$data/credui-record.txt")
  W_DATA=$data
  mkdir -p "$data/Palvendo"
  o_start a DEMO_SRO || ok=1
  o_start b OTHER_SRO || ok=1
  w_start "$data" "" --exe 'C:\ONIX\ONIX.exe' || { w_stop; return 1; }
  w_wait "$W_OUT" "proof ok" || ok=1
  w_wait "$W_REC" 'key = \"' || ok=1
  key=$(grep -o 'key = \\"[0-9a-f]\{32\}' "$W_REC" | head -1 | grep -o '[0-9a-f]\{32\}$')

  # Before a sign-in there is no connection.
  echo 'call ONIXAPI ["GET","documents/types",null,""]' >&"$W_IN"
  r=$(o_reply 1); echo "$r" | grep -qF '"Err":"no_connection"' || { echo "before sign-in: $r"; ok=1; }

  # A refused token is told to the user and keeps nothing; a good one is kept.
  o_scenario a unauthorized || ok=1
  o_answer DEMO_SRO "$token"
  echo "message onixapi:$key:en:$O_ROOT_a" >>"$W_EVENTS"
  w_wait "$W_REC" 'The ONIX API refused the token.' || ok=1
  o_scenario a ok || ok=1
  echo "message onixapi:$key:en:$O_ROOT_a" >>"$W_EVENTS"
  w_wait "$W_OUT" '{"type":"login","text":"DEMO_SRO","product":"onixapi"}' || ok=1
  grep -qF 'caption=Orvik – ONIX API' "$data/credui-record.txt" || { echo "not the ONIX API prompt"; ok=1; }

  # The probe tells the connection; a read under it; a write whose answer is
  # lost may have happened; an answer that repeats the token is withheld.
  echo 'call ONIXAPI ["GET","documents/types",null,""]' >&"$W_IN"
  r=$(o_reply 2)
  conn=$(echo "$r" | grep -o '"Conn":"[0-9a-f]\{16\}"' | grep -o '[0-9a-f]\{16\}')
  echo "$r" | grep -qF '"Code":200' && [ ${#conn} -eq 16 ] || { echo "probe: $r"; ok=1; }
  echo "call ONIXAPI [\"GET\",\"documents?pageSize=1\",null,\"$conn\"]" >&"$W_IN"
  r=$(o_reply 3); echo "$r" | grep -qF '"Code":200' || { echo "read: $r"; ok=1; }
  o_scenario a drop || ok=1
  echo "call ONIXAPI [\"POST\",\"partners\",\"$(printf '{"Name":"Nová firma"}' | base64 -w0)\",\"$conn\"]" >&"$W_IN"
  r=$(o_reply 4); echo "$r" | grep -qF '"Unknown":true' || { echo "lost write: $r"; ok=1; }
  o_scenario a echo-token-json || ok=1
  echo "call ONIXAPI [\"GET\",\"partners\",null,\"$conn\"]" >&"$W_IN"
  withheld=$(printf '%s' '{"Message":"the answer repeated the API token: withheld"}' | base64 -w0)
  r=$(o_reply 5); echo "$r" | grep -qF "\"Body\":\"$withheld\"" || { echo "echoed token: $r"; ok=1; }
  o_scenario a ok || ok=1

  # Figures: a small read and one of 32 MiB through the agent, beside the
  # same request by WinHTTP alone (its own time, without starting Wine's
  # process).
  local small big alone_small alone_big fetch="$ROOT/build/win64/tools/http_fetch/http_fetch.exe"
  local url="${O_ROOT_a%/}"
  url="${url%/api/v1}/api/v1/documents"
  small=$(o_ms 6 "call ONIXAPI [\"GET\",\"documents?pageSize=1\",null,\"$conn\"]")
  alone_small=$(wine64 "$fetch" "$url?pageSize=1" "Authorization: Bearer $token" "DatabasePath: DEMO_SRO" 2>/dev/null | tr -d '\r')
  o_scenario a big || ok=1
  big=$(o_ms 7 "call ONIXAPI [\"GET\",\"documents\",null,\"$conn\"]")
  o_reply 7 | grep -qF '"Code":200' || { echo "32 MiB read failed"; ok=1; }
  alone_big=$(wine64 "$fetch" "$url" "Authorization: Bearer $token" "DatabasePath: DEMO_SRO" 2>/dev/null | tr -d '\r')
  o_scenario a ok || ok=1
  echo "onix api: small GET through the agent ${small} ms (WinHTTP alone: ${alone_small:-?}); 32 MiB GET through the agent ${big} ms (WinHTTP alone: ${alone_big:-?})"

  # Signed in to another database: requests for the old connection go nowhere.
  o_answer OTHER_SRO "$token"
  echo "message onixapi:$key:en:$O_ROOT_b" >>"$W_EVENTS"
  w_wait "$W_OUT" '{"type":"login","text":"OTHER_SRO","product":"onixapi"}' || ok=1
  echo "call ONIXAPI [\"GET\",\"documents\",null,\"$conn\"]" >&"$W_IN"
  r=$(o_reply 8); echo "$r" | grep -qF '"Err":"connection_changed"' && echo "$r" | grep -qF '"Database":"OTHER_SRO"' ||
    { echo "changed connection: $r"; ok=1; }

  # Removed from the window.
  echo "message logout:$key:onixapi:en" >>"$W_EVENTS"
  # The session's start told of no connection once; the removal tells it again.
  local i
  for i in $(seq 300); do
    [ "$(grep -c '"type":"login","product":"onixapi"}' "$W_OUT")" -ge 2 ] && break
    sleep 0.1
  done
  [ "$(grep -c '"type":"login","product":"onixapi"}' "$W_OUT")" -eq 2 ] || { echo "no removal news"; ok=1; }
  [ -e "$data/Palvendo/onix-api-login.dat" ] && { echo "the connection was not removed"; ok=1; }

  # The window's other login requests, one after another (each runs on a
  # task of its own, so two at once may save in either order): each tells
  # the server its news once, and nothing else.
  local before news want=""
  before=$(grep -c '"type":"login"' "$W_OUT")
  o_answer "uctovnik@firma.sk" "Kros-Heslo-e2e-4"
  o_bridge "nologin:$key:pohoda:en" '{"type":"login","text":"\u0000none","product":"pohoda"}'
  o_bridge "logout:$key:pohoda:en" '{"type":"login","product":"pohoda"}'
  o_bridge "login:$key:kros:sk" '{"type":"login","text":"uctovnik@firma.sk","product":"kros"}'
  o_bridge "logout:$key:kros:en" '{"type":"login","product":"kros"}'
  o_bridge "logout:$key:flexi:en" '{"type":"login","product":"flexi"}'
  o_bridge "logout:$key:mrp:en" '{"type":"login","product":"mrp"}'
  sleep 1
  news=$(grep '"type":"login"' "$W_OUT" | tail -n +$((before + 1)) | sed 's/^agent: //' | tr '\n' ' ')
  [ "$news" = "$want" ] || { echo "login news: $news"; ok=1; }

  # The token and the password in none of their forms.
  local form
  for form in "$token" 'onx_St4nd\/In+Tok3n' "$(printf '%s' "$token" | base64 -w0)" "Kros-Heslo-e2e-4"; do
    grep -qF -- "$form" "$W_OUT" "$W_LOG" && { echo "the token reached the server or the log: $form"; ok=1; }
  done
  [ "$ok" -eq 0 ] || { echo "--- log"; cat "$W_LOG"; echo "--- server"; tail -20 "$W_OUT"; }
  eval "exec ${O_IN_a}>&- ${O_IN_b}>&-"
  kill "$O_PID_a" "$O_PID_b" 2>/dev/null; wait "$O_PID_a" "$O_PID_b" 2>/dev/null
  w_stop
  return "$ok"
}

check "e2e: the ONIX API signed in from the window, used by the server and removed; the window's login requests in order; no token or password leaves" e2e_onix_api
