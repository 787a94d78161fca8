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
  for i in $(seq 100); do grep -q "kept: the user enters it" "$out" && break; sleep 0.1; done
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
