# The ABRA Flexi sign-in from the window end to end: the test build, the
# stand-in credential prompt and two stand-in Flexi servers on this computer
# (https, pinned). The refusals reach the user; a sign-in is told to the
# server and makes the server the program in use; a changed certificate
# stops requests, naming it, until a new sign-in takes the new pin; a second
# server replaces the first among the programs found; the logout removes the
# login. The password reaches neither the server, the log nor the page.

source "$ROOT/scripts/e2e_window_lib.sh"

FL_STANDIN="$ROOT/build/host/tools/flexi_standin/flexi-standin"
FL_PASSWORD='Heslo-7x!'  # the one the stand-in takes

fl_start() {  # fl_start NAME [--second]: a stand-in fed through a pipe; its address in FL_URL_<NAME>
  local fd
  mkfifo "$W_DATA/flexi-$1.in"
  "$FL_STANDIN" --seconds 300 ${2:-} <"$W_DATA/flexi-$1.in" >"$W_DATA/flexi-$1.out" 2>&1 &
  eval "FL_PID_$1=\$!"
  exec {fd}>"$W_DATA/flexi-$1.in"
  eval "FL_IN_$1=\$fd"
  w_wait "$W_DATA/flexi-$1.out" "pin2 " 10 || return 1
  eval "FL_URL_$1=\$(sed -n 's/^listening on //p' \"\$W_DATA/flexi-$1.out\")"
}

fl_answer() { printf 'user=%s\npassword=%s\n' "$1" "$2" >"$W_DATA/credui-answer.txt"; }

fl_shown() {  # fl_shown EVENT TEXT: the page's message, then the message box shown
  local n i
  n=$(grep -cF -- "$2" "$W_REC" 2>/dev/null || true)
  echo "message $1" >>"$W_EVENTS"
  for i in $(seq 300); do
    [ "$(grep -cF -- "$2" "$W_REC" 2>/dev/null || true)" -gt "$n" ] && return 0
    sleep 0.1
  done
  echo "not shown after $1: $2"; return 1
}

fl_signin() {  # fl_signin EVENT TARGET: the sign-in, then its login news and the target; FL_MS the time
  local n t0 i
  local p tp=""
  n=$(grep -c '"type":"target"' "$W_OUT")
  p=$(grep -c '^unpack' "$W_DATA/credui-record.txt" 2>/dev/null || true)
  t0=$(date +%s%N)
  echo "message $1" >>"$W_EVENTS"
  for i in $(seq 6000); do
    [ -z "$tp" ] && [ "$(grep -c '^unpack' "$W_DATA/credui-record.txt" 2>/dev/null || true)" -gt "${p:-0}" ] && tp=$(date +%s%N)
    [ "$(grep -c '"type":"target"' "$W_OUT")" -gt "$n" ] && break
    sleep 0.01
  done
  FL_MS=$(( ($(date +%s%N) - t0) / 1000000 ))
  # Of which the agent's own part after the prompt was answered.
  FL_AFTER=$([ -n "$tp" ] && echo "$(( ($(date +%s%N) - tp) / 1000000 )) ms after the prompt's answer" || echo "no prompt")
  grep '"type":"target"' "$W_OUT" | tail -n +$((n + 1)) | grep -qF "\"exe\":\"$2\"" || { echo "no target $2"; return 1; }
}

fl_ask() {  # fl_ask SEQ TARGET: a Flexi request from the server; its reply
  echo "{\"type\":\"flexi\",\"seq\":$1,\"exe\":\"$2\",\"method\":\"GET\",\"path\":\"/c/demo/adresar.json\",\"text\":\"\"}" >&"$W_IN"
  w_wait "$W_OUT" "\"type\":\"flexireply\",\"seq\":$1" 60 >/dev/null || return 1
  grep -F "\"type\":\"flexireply\",\"seq\":$1" "$W_OUT" | tail -1
}

e2e_flexi_login() {
  local data ok=0 key r n
  data=$(mktemp -d)
  local -x ORVIK_CREDUI_ANSWER ORVIK_CREDUI_RECORD
  ORVIK_CREDUI_ANSWER=$(winpath "$data")'\credui-answer.txt'
  ORVIK_CREDUI_RECORD=$(winpath "$data")'\credui-record.txt'
  W_DATA=$data
  mkdir -p "$data/Palvendo"
  fl_start a || ok=1
  fl_start b --second || ok=1
  local ta="flexi:$FL_URL_a" tb="flexi:$FL_URL_b"
  w_start "$data" "" || { w_stop; return 1; }
  w_wait "$W_OUT" "proof ok" || ok=1
  w_wait "$W_REC" 'key = \"' || ok=1
  key=$(grep -o 'key = \\"[0-9a-f]\{32\}' "$W_REC" | head -1 | grep -o '[0-9a-f]\{32\}$')

  # Refusals: an address without https, a wrong password, a licence without
  # the API, a server that is no Flexi.
  fl_shown "flexi:$key:en:http://flexi.example" 'The ABRA Flexi server address is not valid: ' || ok=1
  [ -e "$data/credui-record.txt" ] && { echo "a prompt for an invalid address"; ok=1; }
  fl_answer jana 'zle-heslo-1'
  fl_shown "flexi:$key:en:$FL_URL_a" 'ABRA Flexi refused the name or password.' || ok=1
  fl_answer bez-api "$FL_PASSWORD"
  fl_shown "flexi:$key:en:$FL_URL_a" 'The ABRA Flexi licence has no API service.' || ok=1
  fl_answer nie-flexi "$FL_PASSWORD"
  fl_shown "flexi:$key:en:$FL_URL_a" "The address $FL_URL_a does not answer as ABRA Flexi." || ok=1
  grep -qF 'caption=Orvik – ABRA Flexi' "$data/credui-record.txt" || { echo "not the Flexi prompt"; ok=1; }
  [ -e "$data/Palvendo/flexi-login.dat" ] && { echo "a refused sign-in was kept"; ok=1; }

  # The sign-in: news, the program in use, a request under the kept pin.
  fl_answer jana "$FL_PASSWORD"
  fl_signin "flexi:$key:en:$FL_URL_a" "$ta" || ok=1
  echo "flexi sign-in: bridge message to saved login and program chosen: ${FL_MS} ms (${FL_AFTER})"
  grep -qF '{"type":"login","text":"jana","product":"flexi"}' "$W_OUT" || { echo "no login news"; ok=1; }
  r=$(fl_ask 1 "$ta"); echo "$r" | grep -qF '"code":200' || { echo "request after the sign-in: $r"; ok=1; }

  # The certificate changes: the request is refused naming it and nothing
  # reaches the server; a new sign-in takes the new pin.
  echo "cert 2" >&"$FL_IN_a"
  w_wait "$data/flexi-a.out" "cert 2" 10 >/dev/null || ok=1
  n=$(grep -c '"target":"/c/demo/adresar.json"' "$data/flexi-a.out")
  r=$(fl_ask 2 "$ta"); echo "$r" | grep -q '"err":"[^"]*certificate' || { echo "changed certificate: $r"; ok=1; }
  [ "$(grep -c '"target":"/c/demo/adresar.json"' "$data/flexi-a.out")" -eq "$n" ] ||
    { echo "a request reached a server whose certificate changed"; ok=1; }
  fl_answer jana "$FL_PASSWORD"
  fl_signin "flexi:$key:en:$FL_URL_a" "$ta" || ok=1
  r=$(fl_ask 3 "$ta"); echo "$r" | grep -qF '"code":200' || { echo "request after the new pin: $r"; ok=1; }

  # A second server takes the first one's place among the programs found.
  fl_answer jana "$FL_PASSWORD"
  fl_signin "flexi:$key:en:$FL_URL_b" "$tb" || ok=1
  echo "flexi sign-in (second server): ${FL_MS} ms (${FL_AFTER})"
  r=$(fl_ask 4 "$tb"); echo "$r" | grep -qF '"code":200' || { echo "request to the second server: $r"; ok=1; }
  echo "choose $ta" >&"$W_IN"
  w_wait "$W_LOG" "choose: \"$ta\" is not a program found here" 10 || ok=1

  # The logout.
  n=$(grep -c '{"type":"login","product":"flexi"}' "$W_OUT")
  echo "message logout:$key:flexi:en" >>"$W_EVENTS"
  for _ in $(seq 100); do [ "$(grep -c '{"type":"login","product":"flexi"}' "$W_OUT")" -gt "$n" ] && break; sleep 0.1; done
  [ "$(grep -c '{"type":"login","product":"flexi"}' "$W_OUT")" -gt "$n" ] || { echo "no logout news"; ok=1; }
  [ -e "$data/Palvendo/flexi-login.dat" ] && { echo "the login was not removed"; ok=1; }

  local form
  for form in "$FL_PASSWORD" "$(printf 'jana:%s' "$FL_PASSWORD" | base64 -w0)" 'Heslo-7x\u0021'; do
    grep -qF -- "$form" "$W_OUT" "$W_LOG" "$W_REC" "$data/credui-record.txt" &&
      { echo "the password reached the server, the log or the page"; ok=1; }
  done
  [ "$ok" -eq 0 ] || { echo "--- log"; cat "$W_LOG"; echo "--- server"; cut -c1-300 "$W_OUT" | tail -20; }
  eval "exec ${FL_IN_a}>&- ${FL_IN_b}>&-"
  kill "$FL_PID_a" "$FL_PID_b" 2>/dev/null; wait "$FL_PID_a" "$FL_PID_b" 2>/dev/null
  w_stop
  return "$ok"
}

check "e2e: ABRA Flexi sign-in from the window: refusals, pin, changed certificate, new pin, second server, logout; no password leaves" e2e_flexi_login
