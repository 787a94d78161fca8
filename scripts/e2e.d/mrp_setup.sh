# The MRP-K/S setups from the window end to end: the test build with the
# stand-in mrpks.exe chosen, the stand-in credential prompt and the stand-in
# API service. Each refusal a stand-in scenario can cause reaches the user;
# a passed command-line setup and a passed API setup tell the server, and the
# kept connection serves the next request; a planted mrpks.exe in the work
# folder is never run; the logout removes the connection. Neither the
# password nor the key reaches the server, the log or the page.

source "$ROOT/scripts/e2e_window_lib.sh"

E2E_MRPAPI="$ROOT/build/host/tools/mrpapi_standin/mrpapi-standin"
MS_PASSWORD='Skúška&"heslo<42'
MS_KEY=$(printf 'orvik-e2e-mrp-api-key-32-bytes!!' | base64 -w0)
MS_OTHER_KEY=$(printf 'another-mrp-api-key-of-32-bytes!' | base64 -w0)
MS_CONN='{"server":" localhost/3050 ","database":"C:\\Mrp\\Data\\","firm":1,"profFV":"FV1","profFP":"","profPDF":"PDF1"}'

ms_program() {  # ms_program FOLDER: the stand-in program copied there; its Windows path
  local src="$ROOT/build/win64/tools/mrpks_standin/mrpks.exe"
  [ -f "$src" ] || return 1
  mkdir -p "$1" && cp "$src" "$1/mrpks.exe"
  winpath "$1/mrpks.exe"
}

ms_answer() {  # ms_answer USER PASSWORD: what the next credential prompt is answered with
  printf 'user=%s\npassword=%s\n' "$1" "$2" >"$W_DATA/credui-answer.txt"
}

ms_runs() {  # how many runs the stand-in program logged
  cat "$W_DATA"/MRP/MRP-K/MRPKS/9.0/CmdLineLog.txt 2>/dev/null | grep -ac '^\*\*\*\*\* BEGIN' || true
}

# ms_shown EVENT TEXT: the page's message, then the message box shown
ms_shown() {
  local n
  n=$(grep -cF -- "$2" "$W_REC" 2>/dev/null || true)
  echo "message $1" >>"$W_EVENTS"
  local i
  for i in $(seq 300); do
    [ "$(grep -cF -- "$2" "$W_REC" 2>/dev/null || true)" -gt "$n" ] && return 0
    sleep 0.1
  done
  echo "not shown after $1: $2"; return 1
}

# ms_login EVENT: the page's message, then the next "mrp" login news; prints
# the milliseconds between them and keeps the news in MS_NEWS
ms_login() {
  local n t0 i
  local p tp=""
  n=$(grep -c '"type":"login".*"product":"mrp"' "$W_OUT")
  p=$(grep -c '^unpack' "$W_DATA/credui-record.txt" 2>/dev/null || true)
  t0=$(date +%s%N)
  echo "message $1" >>"$W_EVENTS"
  for i in $(seq 6000); do
    [ -z "$tp" ] && [ "$(grep -c '^unpack' "$W_DATA/credui-record.txt" 2>/dev/null || true)" -gt "${p:-0}" ] && tp=$(date +%s%N)
    [ "$(grep -c '"type":"login".*"product":"mrp"' "$W_OUT")" -gt "$n" ] && break
    sleep 0.01
  done
  MS_MS=$(( ($(date +%s%N) - t0) / 1000000 ))
  # Of which the agent's own part after the prompt was answered.
  MS_AFTER=$([ -n "$tp" ] && echo "$(( ($(date +%s%N) - tp) / 1000000 )) ms after the prompt's answer" || echo "no prompt")
  MS_NEWS=$(grep '"type":"login".*"product":"mrp"' "$W_OUT" | tail -n +$((n + 1)) | head -1)
  [ -n "$MS_NEWS" ] || { echo "no login news after $1"; return 1; }
}

# The "mrp" message for a command under the connection the setup keeps.
ms_request() {  # ms_request SEQ COMMAND [API_JSON_SETTINGS]
  python3 - "$@" <<'PY'
import hashlib, json, sys
seq, command = sys.argv[1:3]
api = json.loads(sys.argv[3]) if len(sys.argv) > 3 else {}
h = lambda b: hashlib.sha256(b.encode()).hexdigest()[:16]
conn = h("\0".join(["localhost/3050", "c:\\mrp\\data", "1", "ORVIK"]))
reads = ",".join(sorted(api.get("reads", [])))
rev = h("\0".join([conn, "FV1", "", "PDF1", api.get("api", ""), api.get("user", ""), reads]))
request = {"conn": conn, "rev": rev, "command": command}
if api:
    request["api"] = True
print(json.dumps({"type": "mrp", "seq": int(seq), "text": json.dumps(request)}))
PY
}

ms_reply() {  # ms_reply SEQ: the "mrpreply" to SEQ once it came
  w_wait "$W_OUT" "\"type\":\"mrpreply\",\"seq\":$1" 60 >/dev/null || return 1
  grep -F "\"type\":\"mrpreply\",\"seq\":$1" "$W_OUT" | tail -1
}

# No form of the password or the key in the files.
ms_no_secret() {  # ms_no_secret FILE...
  python3 - "$MS_PASSWORD" "$MS_KEY" "$@" <<'PY'
import base64, json, sys
pw, key = sys.argv[1], sys.argv[2]
raw = base64.b64decode(key)
forms = {pw.encode(), pw.encode("cp1250"), json.dumps(pw)[1:-1].encode(),
         pw.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").encode(),
         base64.b64encode(pw.encode()), key.encode(), key.rstrip("=").encode(), raw.hex().encode(),
         raw.hex().upper().encode(), raw}
bad = []
for path in sys.argv[3:]:
    try:
        data = open(path, "rb").read()
    except OSError:
        continue
    bad += ["secret form %d in %s" % (i, path) for i, f in enumerate(sorted(forms)) if f in data]
print("; ".join(sorted(set(bad))), end="")
sys.exit(1 if bad else 0)
PY
}

e2e_mrp_setup() {
  local data ok=0 key exe before r api apid_s port
  data=$(mktemp -d)
  local -x ORVIK_CREDUI_ANSWER ORVIK_CREDUI_RECORD
  ORVIK_CREDUI_ANSWER=$(winpath "$data")'\credui-answer.txt'
  ORVIK_CREDUI_RECORD=$(winpath "$data")'\credui-record.txt'
  exe=$(ms_program "$WINEPREFIX/drive_c/orvik-setup/Mrp/MrpKS") || { echo "the stand-in mrpks.exe is not built"; rm -rf "$data"; return 1; }
  w_start "$data" "" --exe "$exe" || { w_stop; return 1; }
  w_wait "$W_OUT" "proof ok" || ok=1
  w_wait "$W_REC" 'key = \"' || ok=1
  key=$(grep -o 'key = \\"[0-9a-f]\{32\}' "$W_REC" | head -1 | grep -o '[0-9a-f]\{32\}$')

  # Refusals before the program runs: the administrator's name with blanks
  # and a password of 7 bytes.
  ms_answer '  mrpdba ' "$MS_PASSWORD"
  ms_shown "mrp:$key:en:$MS_CONN" 'The users MRPDBA and SYSDBA are not used for the assistant.' || ok=1
  ms_answer ORVIK 'Heslo-7'
  ms_shown "mrp:$key:en:$MS_CONN" 'The user'"'"'s password must have at least 8 characters.' || ok=1
  [ "$(ms_runs)" -eq 0 ] || { echo "the program ran for a refused setup"; ok=1; }
  grep -qF 'caption=Orvik – MRP-K/S' "$data/credui-record.txt" || { echo "not the MRP-K/S prompt"; ok=1; }
  grep -qF 'for company no. 1 on the server localhost/3050.' "$data/credui-record.txt" || { echo "prompt text"; ok=1; }

  # Test exports the program refuses: each its own text, nothing kept.
  local scenario text
  ms_answer orvik "$MS_PASSWORD"
  while IFS='|' read -r scenario text; do
    printf '%s\n' "$scenario" >"$data/mrpks-scenario.txt"
    ms_shown "mrp:$key:en:$MS_CONN" "The test export from MRP-K/S failed: $text" || ok=1
  done <<'EOF_CASES'
seat|the program has no free licence seat.
signin|the program refused the user name or password.
company|the program has no company with this number.
access|the user has no access to this company.
trial|the program's trial edition reached its limits.
code3|the user has no right to export the number series in the command line mode
code12|the details are in the app's log (mcp.log).
EOF_CASES
  [ -e "$data/Palvendo/mrp-login.dat" ] && { echo "a failed setup kept a connection"; ok=1; }
  grep -qF 'mrp login: check: result 12 Hotovo' "$W_LOG" || { echo "no check failure in the log"; ok=1; }

  # The setup that passes: the login news, then a request under it.
  : >"$data/mrpks-scenario.txt"
  ms_login "mrp:$key:en:$MS_CONN" || ok=1
  echo "mrp setup: command line, bridge message to saved login: ${MS_MS} ms (${MS_AFTER})"
  echo "$MS_NEWS" | grep -qF '"text":"{\"server\":\"localhost/3050\",\"database\":\"C:\\\\Mrp\\\\Data\",\"firm\":1,\"user\":\"ORVIK\"' ||
    { echo "login news: $MS_NEWS"; ok=1; }
  ms_request 1 EXPFAKVY >&"$W_IN"
  r=$(ms_reply 1); echo "$r" | grep -q '"text":' || { echo "request under the kept connection: $r"; ok=1; }

  # The API service: a port without a service, a wrong key, a service that
  # also answers unencrypted, then one that passes, then port 0.
  mkfifo "$data/api.in"
  "$E2E_MRPAPI" --key "$MS_KEY" --scenario plain-refusal --password "$MS_PASSWORD" --seconds 300 \
    <"$data/api.in" >"$data/api.out" 2>&1 &
  apid_s=$!
  exec {MS_API_IN}>"$data/api.in"
  w_wait "$data/api.out" "listening on" 10 || ok=1
  port=$(sed -n 's/^listening on 127.0.0.1://p' "$data/api.out")
  api="{\"port\":$port,\"groups\":[\"invoices\",\"codes\"]}"
  ms_answer sluzba "$MS_KEY"
  ms_shown "mrpapi:$key:en:{\"port\":1,\"groups\":[]}" \
    'The test call of the MRP-K/S service failed: the service does not run on this port.' || ok=1
  ms_answer sluzba "$MS_OTHER_KEY"
  ms_shown "mrpapi:$key:en:$api" \
    'The test call of the MRP-K/S service failed: the key does not match the one in the service settings' || ok=1
  echo "scenario plain-too" >&"$MS_API_IN"
  w_wait "$data/api.out" "scenario plain-too" 10 >/dev/null || ok=1
  ms_answer sluzba "$MS_KEY"
  ms_shown "mrpapi:$key:en:$api" 'The MRP-K/S service also answers requests without encryption' || ok=1
  grep -qF 'caption=Orvik – MRP-K/S API' "$data/credui-record.txt" || { echo "not the API prompt"; ok=1; }
  echo "scenario ok" >&"$MS_API_IN"
  w_wait "$data/api.out" "scenario ok" 10 >/dev/null || ok=1
  ms_answer ' sluzba ' " $MS_KEY "
  ms_login "mrpapi:$key:en:$api" || ok=1
  echo "mrp setup: API service, bridge message to saved login: ${MS_MS} ms (${MS_AFTER})"
  echo "$MS_NEWS" | grep -qF "\\\"api\\\":\\\"127.0.0.1:$port\\\",\\\"apiUser\\\":\\\"SLUZBA\\\"" ||
    { echo "API login news: $MS_NEWS"; ok=1; }
  local reads
  reads=$(echo "$MS_NEWS" | python3 -c 'import json,sys; m=json.loads(sys.stdin.read().split(": ",1)[-1]); print(json.dumps(json.loads(m["text"]).get("apiReads", [])))')
  ms_request 2 EXPCISRAD0 "{\"api\":\"127.0.0.1:$port\",\"user\":\"SLUZBA\",\"reads\":$reads}" >&"$W_IN"
  r=$(ms_reply 2); echo "$r" | grep -q '"text":' || { echo "API request under the kept connection: $r"; ok=1; }
  ms_login "mrpapi:$key:en:{\"port\":0}" || ok=1
  echo "$MS_NEWS" | grep -qF 'apiUser' && { echo "port 0 kept the service: $MS_NEWS"; ok=1; }

  # The logout.
  ms_login "logout:$key:mrp:en" || ok=1
  echo "$MS_NEWS" | grep -qF '{"type":"login","product":"mrp"}' || { echo "logout news: $MS_NEWS"; ok=1; }

  ms_no_secret "$W_OUT" "$W_LOG" "$W_REC" "$data/credui-record.txt" "$data/api.out" || ok=1
  [ "$ok" -eq 0 ] || { echo "--- log"; cat "$W_LOG"; echo "--- server"; cut -c1-300 "$W_OUT" | tail -20; }
  eval "exec ${MS_API_IN}>&-"
  kill "$apid_s" 2>/dev/null; wait "$apid_s" 2>/dev/null
  w_stop
  return "$ok"
}

check "e2e: MRP-K/S setups from the window: refusals, test export, API test call, kept connection used, logout; no password or key leaves" e2e_mrp_setup

# A program planted in the agent's own work folder (where calls write) and
# named as the program: the setup never runs it with the password.
e2e_mrp_setup_planted() {
  local data ok=0 key exe
  data=$(mktemp -d)
  local -x ORVIK_CREDUI_ANSWER ORVIK_CREDUI_RECORD
  ORVIK_CREDUI_ANSWER=$(winpath "$data")'\credui-answer.txt'
  ORVIK_CREDUI_RECORD=$(winpath "$data")'\credui-record.txt'
  exe=$(ms_program "$data/Palvendo/work") || { echo "the stand-in mrpks.exe is not built"; rm -rf "$data"; return 1; }
  w_start "$data" "" --exe "$exe" || { w_stop; return 1; }
  w_wait "$W_OUT" "proof ok" || ok=1
  w_wait "$W_REC" 'key = \"' || ok=1
  key=$(grep -o 'key = \\"[0-9a-f]\{32\}' "$W_REC" | head -1 | grep -o '[0-9a-f]\{32\}$')
  ms_answer ORVIK "$MS_PASSWORD"
  ms_shown "mrp:$key:en:$MS_CONN" 'First choose the MRP-K/S program (mrpks.exe) under Programs on this computer.' || ok=1
  sleep 1
  [ "$(ms_runs)" -eq 0 ] || { echo "the planted program ran"; ok=1; }
  [ -e "$data/credui-record.txt" ] && { echo "the password was asked for a planted program"; ok=1; }
  [ -e "$data/Palvendo/mrp-login.dat" ] && { echo "a connection was kept"; ok=1; }
  ms_no_secret "$W_OUT" "$W_LOG" "$W_REC" || ok=1
  [ "$ok" -eq 0 ] || { echo "--- log"; cat "$W_LOG"; }
  w_stop
  return "$ok"
}

check "e2e: MRP-K/S setup with an mrpks.exe planted in the work folder: not run, the user told to choose the program" e2e_mrp_setup_planted
