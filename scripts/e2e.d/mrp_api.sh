# MRP-K/S API requests through the agent under Wine: the stand-in server sends
# "mrp" messages with api true, the agent seals them to the stand-in API
# service on 127.0.0.1, and the answers or the refusals come back. The kept
# connection is seeded before the agent starts and re-seeded to move the API
# to a port where nothing listens.

E2E_MRPAPI="$ROOT/build/host/tools/mrpapi_standin/mrpapi-standin"
E2E_MRPAPI_KEY=$(printf 'orvik-e2e-api-key-0123456789abcd' | base64)
E2E_MRPAPI_PASSWORD='Tajne&heslo42'

e2e_mrpapi_program() {  # the stand-in mrpks.exe in the prefix (the files here run in any order)
  local dst="$WINEPREFIX/drive_c/orvik-mrpapi/MrpKS"
  mkdir -p "$dst" && cp "$ROOT/build/win64/tools/mrpks_standin/mrpks.exe" "$dst/mrpks.exe" 2>/dev/null || return 1
  echo 'C:\orvik-mrpapi\MrpKS\mrpks.exe'
}

e2e_mrpapi_seed() {  # e2e_mrpapi_seed DATA API READS REFUSED: prints "id rev"
  LOCALAPPDATA=$(winpath "$1") wine64 "$ROOT/build/win64/tools/login_seed/login_seed.exe" --mrp "$2" \
    "$E2E_MRPAPI_KEY" "$E2E_MRPAPI_PASSWORD" "$3" "$4" 2>/dev/null | tr -d '\r' | tail -1
}

# One "mrp" message line: SEQ ID REV COMMAND REQUESTID [FILTER_JSON [DATA]].
e2e_mrpapi_msg() {
  python3 - "$@" <<'EOF'
import base64, json, sys
seq, conn, rev, command, rid = sys.argv[1:6]
r = {"conn": conn, "rev": rev, "command": command, "api": True, "requestId": rid}
if len(sys.argv) > 6 and sys.argv[6]: r["filter"] = json.loads(sys.argv[6])
if len(sys.argv) > 7: r["data"] = base64.b64encode(sys.argv[7].encode()).decode()
print(json.dumps({"type": "mrp", "seq": int(seq), "text": json.dumps(r)}))
EOF
}

# The answer to SEQ in the server's output: "err: ..." or "data: ...".
e2e_mrpapi_reply() {
  python3 - "$1" "$2" <<'EOF'
import base64, json, sys
for line in open(sys.argv[1], errors="replace"):
    try:
        m = json.loads(line[len("agent: "):] if line.startswith("agent: ") else line)
    except ValueError:
        continue
    if not isinstance(m, dict) or m.get("type") != "mrpreply" or m.get("seq") != int(sys.argv[2]):
        continue
    if m.get("err"):
        print("err: " + m["err"])
    else:
        r = json.loads(m.get("text") or "{}")
        print("data: " + base64.b64decode(r.get("data", "")).decode("utf-8", "replace"))
    break
EOF
}

e2e_mrpapi_checks() {
  local data out api_out url exe spid apid tpid ok=0 ids id rev port seq got want
  exe=$(e2e_mrpapi_program) || { echo "the stand-in mrpks.exe is not built"; return 1; }
  [ -x "$E2E_MRPAPI" ] || { echo "the stand-in API service is not built"; return 1; }
  data=$(mktemp -d); out="$data/server.out"; api_out="$data/api.out"
  mkfifo "$data/in" "$data/api_in"
  "$E2E_MRPAPI" --key "$E2E_MRPAPI_KEY" --password "$E2E_MRPAPI_PASSWORD" --seconds 300 <"$data/api_in" >"$api_out" 2>&1 &
  tpid=$!
  exec 8>"$data/api_in"
  for _ in $(seq 100); do grep -q '^listening on' "$api_out" && break; sleep 0.1; done
  port=$(sed -n 's/^listening on 127.0.0.1://p' "$api_out")
  ids=$(e2e_mrpapi_seed "$data" "127.0.0.1:$port" "EXPFV1,EXPFVPDF" "EXPFAKVY")
  id=${ids% *}; rev=${ids#* }
  [[ "$id" =~ ^[0-9a-f]{16}$ ]] || { echo "no login seeded: $ids"; ok=1; }

  "$E2E_SERVER" <"$data/in" >"$out" 2>&1 &
  spid=$!
  exec 7>"$data/in"
  for _ in $(seq 100); do grep -q '^listening on' "$out" && break; sleep 0.1; done
  url=$(sed -n 's/^listening on //p' "$out")
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$url" --autostart=false --exe "$exe" >/dev/null 2>&1 &
  apid=$!
  for _ in $(seq 300); do grep -q 'proof ok' "$out" && break; sleep 0.1; done
  grep -q 'proof ok' "$out" || { echo "no session"; ok=1; }

  local doc='<?xml version="1.0" encoding="UTF-8"?><MRPKSData version="2.0"><IssuedInvoices><Invoice><UUID>1</UUID></Invoice></IssuedInvoices></MRPKSData>'
  local leak="the API's answer holds the MRP password or the API's key: it is not passed on"
  local lacks="the MRP user lacks the right to read EXPFAKVY (the command line's result 3): Orvik does not read it through the API instead; nothing was sent"
  ask() {  # ask SEQ COMMAND REQUESTID FILTER [DATA]: waits for the answer
    e2e_mrpapi_msg "$1" "$id" "$rev" "${@:2}" >&7
    for _ in $(seq 300); do [ -n "$(e2e_mrpapi_reply "$out" "$1")" ] && break; sleep 0.1; done
    e2e_mrpapi_reply "$out" "$1"
  }
  expect() {  # expect WHAT GOT WANT_PREFIX
    [[ "$2" == "$3"* ]] || { echo "$1: got [$2], want [$3...]"; ok=1; }
  }

  got=$(ask 51 EXPCISRAD0 ORQAAAAAAAAAAAAAAAA "")
  expect "an export" "$got" "data: <SeriesList>"
  grep -q '"command":"EXPCISRAD0"' "$api_out" || { echo "the service saw no export"; ok=1; }
  grep '"command":"EXPCISRAD0"' "$api_out" | grep -qE '"requestId":"ORQ[0-9A-F]{16}"' || { echo "no ORQ id"; ok=1; }
  ! grep -q 'ORQAAAAAAAAAAAAAAAA' "$api_out" || { echo "the export went out with the server's id"; ok=1; }
  got=$(ask 52 IMPFV0 ORQBBBBBBBBBBBBBBBB "" "$doc")
  expect "an import" "$got" "data: <ImportResult>"
  grep -q '"requestId":"ORQBBBBBBBBBBBBBBBB"' "$api_out" || { echo "the import went out without the server's id"; ok=1; }
  got=$(ask 53 EXPFV0 "" "")
  expect "an unapproved read" "$got" "err: EXPFV0 is not among the API's reads the administrator approved"
  got=$(ask 54 EXPFV1 "" "")
  expect "EXPFV1 after a refusal" "$got" "err: $lacks"
  got=$(ask 55 EXPFVPDF "" '{"DocumentNumber":"2024001"}')
  expect "EXPFVPDF after a refusal" "$got" "err: $lacks"
  [ "$(grep -c '^request ' "$api_out")" -eq 2 ] || { echo "a refused request reached the service"; ok=1; }

  echo "scenario leak-b64bare" >&8
  got=$(ask 56 EXPCISRAD0 "" "")
  expect "the key in the data" "$got" "err: $leak"
  echo "scenario leak-password" >&8
  got=$(ask 57 IMPFV0 ORQCCCCCCCCCCCCCCCC "" "$doc")
  expect "the password in an import's answer" "$got" "err: outcome_unknown: $leak"

  ids=$(e2e_mrpapi_seed "$data" "127.0.0.1:1" "EXPFV1,EXPFVPDF" "EXPFAKVY")
  rev=${ids#* }
  got=$(ask 58 IMPFV0 ORQDDDDDDDDDDDDDDDD "" "$doc")
  expect "an import with no service" "$got" "err: MRP-K/S's API does not run on this computer now"

  # Neither secret reached the server or the log.
  for f in "$out" "$data/Palvendo/mcp.log"; do
    ! grep -qF "$E2E_MRPAPI_PASSWORD" "$f" || { echo "the password in $f"; ok=1; }
    ! grep -qF "${E2E_MRPAPI_KEY%=}" "$f" || { echo "the key in $f"; ok=1; }
  done
  grep -q 'mrp api: IMPFV0: ' "$data/Palvendo/mcp.log" || { echo "no API line in the log"; ok=1; }

  exec 7>&- 8>&-
  kill "$apid" 2>/dev/null; wait "$apid" 2>/dev/null
  wait "$spid" 2>/dev/null
  kill "$tpid" 2>/dev/null; wait "$tpid" 2>/dev/null
  [ "$ok" -eq 0 ] || { echo "--- server"; tail -20 "$out"; echo "--- API service"; tail -20 "$api_out"; echo "--- log"; cat "$data/Palvendo/mcp.log" 2>/dev/null; }
  rm -rf "$data"
  return "$ok"
}

check "e2e: MRP-K/S API requests: sealed exchange with the stand-in service, approvals, kept refusals, leaks, no service" e2e_mrpapi_checks
