# MRP-K/S command-line jobs through the agent under Wine: the clean-up of an
# earlier run's folder at start, and the answers to "mrp" messages that the
# checks before a run give (no kept connection yet in a fresh data folder).

e2e_mrp_standin_path() {  # the stand-in program, copied into the prefix
  local src="$ROOT/build/win64/tools/mrpks_standin/mrpks.exe" dst="$WINEPREFIX/drive_c/orvik-mrp/Mrp/MrpKS"
  [ -f "$src" ] || return 1
  mkdir -p "$dst" && cp "$src" "$dst/mrpks.exe"
  echo 'C:\orvik-mrp\Mrp\MrpKS\mrpks.exe'
}

e2e_mrp_checks() {
  local data out url exe spid apid ok=0 i
  exe=$(e2e_mrp_standin_path) || { echo "the stand-in mrpks.exe is not built"; return 1; }
  data=$(mktemp -d); out="$data/server.out"
  mkdir -p "$data/Palvendo/mrp-run/00000000000000aa" && echo left >"$data/Palvendo/mrp-run/00000000000000aa/result.xml"
  mkfifo "$data/in"
  "$E2E_SERVER" <"$data/in" >"$out" 2>&1 &
  spid=$!
  exec 7>"$data/in"
  for _ in $(seq 100); do grep -q '^listening on' "$out" && break; sleep 0.1; done
  url=$(sed -n 's/^listening on //p' "$out")
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$url" --autostart=false --exe "$exe" >/dev/null 2>&1 &
  apid=$!
  for _ in $(seq 300); do grep -q 'proof ok' "$out" && break; sleep 0.1; done
  grep -q 'proof ok' "$out" || { echo "no session"; ok=1; }
  [ ! -e "$data/Palvendo/mrp-run" ] || { echo "the earlier run's folder was not removed at start"; ok=1; }
  echo '{"type":"mrp","seq":41,"text":"not json"}' >&7
  echo '{"type":"mrp","seq":42,"text":"{\"conn\":\"0000000000000000\",\"rev\":\"0000000000000000\",\"command\":\"EXPOSNOVA\"}"}' >&7
  # The agent serves requests side by side: the answers may come in either order.
  for i in $(seq 100); do
    grep -q "kept: the user enters it" "$out" && grep -q '"err":"not a request"' "$out" && break
    sleep 0.1
  done
  grep -q '"err":"not a request"' "$out" || { echo "no refusal of a text that is no request"; ok=1; }
  grep -q "\"err\":\"no MRP-K/S connection is kept: the user enters it in orvik-mcp's window\"" "$out" ||
    { echo "no refusal without a kept connection"; ok=1; }
  exec 7>&-
  kill "$apid" 2>/dev/null; wait "$apid" 2>/dev/null
  wait "$spid" 2>/dev/null
  [ "$ok" -eq 0 ] || { echo "--- server"; tail -20 "$out"; echo "--- log"; cat "$data/Palvendo/mcp.log" 2>/dev/null; }
  rm -rf "$data"
  return "$ok"
}

check "e2e: MRP-K/S jobs: the earlier run's folder goes at start, and requests meet their checks" e2e_mrp_checks

# Exports and imports through the agent with a kept MRP-K/S connection
# (seeded as the window would keep it): the stand-in program picks its
# behaviour from mrpks-scenario.txt in the data folder, so one session meets
# several. The marker password holds "&", a quote and a Czech letter; no form
# of it may reach the server or the log.
E2E_MRP_PASSWORD='Tajné&"heslo<9'

e2e_mrp_message() {  # e2e_mrp_message SEQ EXE COMMAND [IMPORT_DOCUMENT [FILTER_JSON]]: the "mrp" message
  python3 - "$@" <<'PY'
import base64, hashlib, json, sys
seq, exe, command = sys.argv[1:4]
doc = sys.argv[4] if len(sys.argv) > 4 else ""
where = json.loads(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5] else {}
h = lambda b: hashlib.sha256(b.encode()).hexdigest()[:16]
conn = h("\0".join(["localhost/3050", "c:\\mrp\\data", "1", "ORVIK"]))
rev = h("\0".join([conn, "FV1", "", "PDF1", "", "", ""]))
request = {"conn": conn, "rev": rev, "command": command}
if doc:
    request["data"] = base64.b64encode(doc.encode()).decode()
if where:
    request["filter"] = where
print(json.dumps({"type": "mrp", "seq": int(seq), "exe": exe, "text": json.dumps(request)}))
PY
}

# The reply of SEQ in the server's output: "err: TEXT", or the result code,
# the file names and the log's last line.
e2e_mrp_reply() {  # e2e_mrp_reply OUT SEQ
  python3 - "$@" <<'PY'
import base64, json, re, sys
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    if not line.startswith("agent: "):
        continue
    m = json.loads(line[7:])
    if m.get("type") != "mrpreply" or m.get("seq") != int(sys.argv[2]):
        continue
    if "err" in m:
        print("err: " + m["err"])
        break
    r = json.loads(m["text"])
    result = base64.b64decode(r.get("result", "")).decode("utf-8", "replace")
    code = re.search(r"<Result>(\d+)</Result>", result)
    names = ",".join(f["name"] for f in r.get("files", []))
    log = [l for l in r.get("log", "").splitlines() if l]
    print("code %s files=%s log %s" % (code.group(1) if code else "?", names, log[-1] if log else ""))
    break
PY
}

# Every form of the marker password in the files, after decoding the
# replies' base64 fields: raw and XML-escaped in UTF-8 and Windows-1250, as
# character references and JSON-escaped.
e2e_mrp_leaks() {  # e2e_mrp_leaks FILE...
  python3 - "$E2E_MRP_PASSWORD" "$@" <<'PY'
import base64, json, sys
pw = sys.argv[1]
escaped = pw.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
forms = {t.encode(cs) for t in (pw, escaped) for cs in ("utf-8", "cp1250")}
forms |= {json.dumps(pw)[1:-1].encode(), json.dumps(pw, ensure_ascii=False)[1:-1].encode(),
          "".join("&#%d;" % ord(c) for c in pw).encode()}
hay = []
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    hay.append(data)
    for line in data.splitlines():
        if not line.startswith(b"agent: "):
            continue
        try:
            m = json.loads(line[7:])
            r = json.loads(m["text"]) if m.get("type") == "mrpreply" and "text" in m else {}
        except ValueError:
            continue
        for k in ("result", "data"):
            hay.append(base64.b64decode(r.get(k, "")))
        hay += [base64.b64decode(f.get("data", "")) for f in r.get("files", [])]
        hay.append(r.get("log", "").encode())
found = [f for f in forms for h in hay if f in h]
print("password found: %r" % found[:1] if found else "", end="")
sys.exit(1 if found else 0)
PY
}

e2e_mrp_runs() {
  local data out exe spid apid hpid ok=0 seq=0 got t0 t1 doc
  exe=$(e2e_mrp_standin_path) || { echo "the stand-in mrpks.exe is not built"; return 1; }
  data=$(mktemp -d); out="$data/server.out"
  LOCALAPPDATA=$(winpath "$data") wine64 "$ROOT/build/win64/tools/login_seed/login_seed.exe" --key mrp \
    "$(python3 -c 'import json,sys; print(json.dumps({"user": "ORVIK", "password": sys.argv[1], "url": "localhost/3050",
      "db": "C:\\Mrp\\Data", "firm": 1, "profFV": "FV1", "profPDF": "PDF1"}))' "$E2E_MRP_PASSWORD")" >/dev/null 2>&1 ||
    { echo "no connection seeded"; ok=1; }
  mkfifo "$data/in"
  "$E2E_SERVER" <"$data/in" >"$out" 2>&1 &
  spid=$!
  exec 7>"$data/in"
  for _ in $(seq 100); do grep -q '^listening on' "$out" && break; sleep 0.1; done
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$(sed -n 's/^listening on //p' "$out")" \
    --autostart=false --exe "$exe" >/dev/null 2>&1 &
  apid=$!
  for _ in $(seq 300); do grep -q '"product":"mrp"' "$out" && break; sleep 0.1; done
  grep -q '"product":"mrp"' "$out" || { echo "no session"; ok=1; }
  grep -q '{"type":"login","text":"{\\"server\\":\\"localhost/3050\\"' "$out" || { echo "the kept connection was not shown"; ok=1; }

  doc="<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<MRPKSData version='2.0'><IssuedInvoices><Invoice><UUID>1</UUID></Invoice></IssuedInvoices></MRPKSData>"
  # run SCENARIO COMMAND EXPECTED [DOCUMENT [FILTER_JSON]]: EXPECTED is a pattern
  run() {
    seq=$((seq + 1))
    printf '%s\n' "$1" >"$data/mrpks-scenario.txt"
    t0=$(date +%s%N)
    e2e_mrp_message "$seq" "$exe" "$2" "${4:-}" "${5:-}" >&7
    for _ in $(seq 600); do grep -q "\"type\":\"mrpreply\",\"seq\":$seq[,}]" "$out" && break; sleep 0.1; done
    t1=$(date +%s%N)
    got=$(e2e_mrp_reply "$out" "$seq")
    echo "mrp through the agent: ${1:-plain} $2: $(( (t1 - t0) / 1000000 )) ms: $got"
    [[ "$got" == $3 ]] || { echo "  expected: $3"; ok=1; }
    [ ! -e "$data/Palvendo/mrp-run" ] || { echo "  the run folder outlived the run"; ok=1; }
  }
  run "" EXPFAKVY 'code 1 files=export.xml log \*\*\*\*\* END (*) \*\*\*\*\*'
  run "" EXPFAKVYPDF 'code 1 files=faktura 1.pdf log *' "" '{"DocumentNumber":"1"}'
  run "" IMPFAKVY1 'code 1 files= log \*\*\*\*\* END (*) \*\*\*\*\*' "$doc"
  run code3 EXPFAKVY 'code 3 files= log *'
  run "" EXPFAKVY 'code 1 files=export.xml log *'
  run signin IMPFAKVY1 'err: MRP-K/S refused the sign-in*' "$doc"
  run access EXPFAKVY 'err: *'
  # A child the program leaves behind ends with the run (the job object).
  run child EXPFAKVY 'code 1 files=export.xml log *'
  for _ in $(seq 50); do pgrep -f 'mrpks.exe --child' >/dev/null || break; sleep 0.1; done
  ! pgrep -f 'mrpks.exe --child' >/dev/null || { echo "the program's child outlived the run"; ok=1; }
  # A program still running from an earlier run (its command line names the
  # run folder) blocks the next run; one the user started does not.
  LOCALAPPDATA=$(winpath "$data") wine64 "$exe" "/c\"$(winpath "$data")\\Palvendo\\mrp-run\\00000000000000ab\\command.xml\"" \
    >/dev/null 2>&1 &
  hpid=$!
  for _ in $(seq 100); do pgrep -f 'mrp-run' >/dev/null && break; sleep 0.1; done
  run "" EXPFAKVY 'err: not started: an earlier run of MRP-K/S started by orvik-mcp still runs: wait until it ends'
  kill "$hpid" 2>/dev/null; wait "$hpid" 2>/dev/null
  LOCALAPPDATA=$(winpath "$data") wine64 "$exe" >/dev/null 2>&1 &
  hpid=$!
  sleep 1
  run "" EXPFAKVY 'code 1 files=export.xml log *'
  kill "$hpid" 2>/dev/null; wait "$hpid" 2>/dev/null
  e2e_mrp_leaks "$out" "$data/Palvendo/mcp.log" || ok=1

  exec 7>&-
  kill "$apid" 2>/dev/null; wait "$apid" 2>/dev/null
  wait "$spid" 2>/dev/null
  [ "$ok" -eq 0 ] || { echo "--- server"; cut -c1-400 "$out" | tail -20; echo "--- log"; cat "$data/Palvendo/mcp.log" 2>/dev/null; }
  rm -rf "$data"
  return "$ok"
}

check "e2e: MRP-K/S exports and imports through the agent with a kept connection: code 3, log reasons, child and leftover runs, no password anywhere" e2e_mrp_runs
