# XML jobs end to end: the win64 agent under Wine, the stand-in server
# sending "xml" messages, and the stand-in program as Pohoda.exe answering
# them. Sourced by e2e_all.

XML_E2E_MARKER='e2e-Marker-Pass-4d1'

# Sends one "xml" message with the request text $2 as seq $1, then waits for
# its "xmlreply" in the server's output.
xml_e2e_send() {  # xml_e2e_send SEQ REQUEST
  local b64
  b64=$(printf '%s' "$2" | base64 -w0)
  printf '{"type":"xml","seq":%d,"db":"Firma.mdb","text":"%s"}\n' "$1" "$b64" >&9
  for _ in $(seq 600); do
    grep -q "\"type\":\"xmlreply\",\"seq\":$1[,}]" "$XML_E2E_OUT" && return 0
    sleep 0.1
  done
  echo "no xmlreply for $1"; return 1
}

xml_e2e_reply() { grep "\"type\":\"xmlreply\",\"seq\":$1[,}]" "$XML_E2E_OUT"; }

e2e_xml_jobs() {
  local data prog exe url spid apid ok=0 log
  data=$(mktemp -d); XML_E2E_OUT="$data/server.out"
  prog="$WINEPREFIX/drive_c/XMLE2E/POHODA"
  mkdir -p "$prog"
  cp "$ROOT/build/win64/tools/xml_standin/xml_standin.exe" "$prog/Pohoda.exe"
  exe='C:\XMLE2E\POHODA\Pohoda.exe'
  LOCALAPPDATA=$(winpath "$data") wine64 "$ROOT/build/win64/tools/login_seed/login_seed.exe" "$exe" Jan \
    "$XML_E2E_MARKER" || { echo "login not kept"; return 1; }
  mkfifo "$data/in"
  "$E2E_SERVER" <"$data/in" >"$XML_E2E_OUT" 2>&1 &
  spid=$!
  exec 9>"$data/in"
  for _ in $(seq 100); do grep -q '^listening on' "$XML_E2E_OUT" && break; sleep 0.1; done
  url=$(sed -n 's/^listening on //p' "$XML_E2E_OUT")
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$url" --autostart=false --exe "$exe" >/dev/null 2>&1 &
  apid=$!
  for _ in $(seq 300); do grep -q 'proof ok' "$XML_E2E_OUT" && break; sleep 0.1; done

  xml_e2e_send 1 '<dataPack/>' || ok=1
  xml_e2e_reply 1 | grep -q '"text":"' || { echo "plain job: no response"; ok=1; }
  xml_e2e_send 2 '<a>scenario:exit553</a>' || ok=1
  xml_e2e_reply 2 | grep -q 'the program refused to start XML (code 553)' || { echo "553 not refused"; ok=1; }
  xml_e2e_send 3 '<a>scenario:exit0</a>' || ok=1
  xml_e2e_reply 3 | grep -q 'outcome_unknown: the program gave no response (exit code 0)' || { echo "exit 0"; ok=1; }
  xml_e2e_send 4 '<a><SendMail/></a>' || ok=1
  xml_e2e_reply 4 | grep -q 'xml: element SendMail is not allowed on this computer' || { echo "sendmail"; ok=1; }

  exec 9>&-
  kill "$apid" 2>/dev/null; wait "$apid" 2>/dev/null
  kill "$spid" 2>/dev/null; wait "$spid" 2>/dev/null
  log="$data/Palvendo/mcp.log"
  grep -q 'xml: Pohoda.exe /XML into Firma.mdb: exit 0 <nil>' "$log" || { echo "no job line in the log"; ok=1; }
  grep -q "\[password of ${#XML_E2E_MARKER} bytes\]" "$prog/xml_standin.log" || { echo "password not passed"; ok=1; }
  if grep -qF "$XML_E2E_MARKER" "$log" "$XML_E2E_OUT" "$prog/xml_standin.log"; then echo "password leaked"; ok=1; fi
  [ -z "$(ls -A "$data/Palvendo/work/xml" 2>/dev/null)" ] || { echo "job folder left"; ok=1; }
  [ "$ok" -eq 0 ] || { echo "--- server"; tail -20 "$XML_E2E_OUT" | cut -c1-300; echo "--- log"; cat "$log"; }
  rm -rf "$data" "$WINEPREFIX/drive_c/XMLE2E"
  return "$ok"
}

check "e2e: XML jobs through the stand-in program as Pohoda.exe" e2e_xml_jobs
