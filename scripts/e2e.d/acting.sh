# The agent at work on the chosen program: the imitation program stands in a
# program folder, and the stand-in server's demo starts it through the
# agent, types into its edit, clicks its button and captures it; the picture
# is saved by the server's console. The demo ends with the agent's journal,
# which must tell of the typing and the refusal and hold no typed text.

e2e_acting() {
  local data out url apid spid ok=0 dir exe picture
  data=$(mktemp -d); out="$data/server.out"
  dir="$WINEPREFIX/drive_c/Imitace"
  mkdir -p "$dir"
  cp "$ROOT/build/win64/tools/imitation/imitation.exe" "$dir/Pohoda.exe" || return 1
  exe='C:\Imitace\Pohoda.exe'
  "$E2E_SERVER" --demo "$exe" --act --seconds 120 --pictures "$data/pictures" --journal "$data/Palvendo" >"$out" 2>&1 &
  spid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$out" && break; sleep 0.1; done
  url=$(sed -n 's/^listening on //p' "$out")
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$url" --autostart=false --exe "$exe" >/dev/null 2>&1 &
  apid=$!
  wait "$spid" || ok=1
  kill "$apid" 2>/dev/null; wait "$apid" 2>/dev/null
  grep -q 'demo: the edit now reads "Dobrý den, tady Orvik"' "$out" || { echo "the typed text did not arrive"; ok=1; }
  picture=$(sed -n 's/.*<picture \([^,]*\.png\), [0-9]* bytes>.*/\1/p' "$out" | head -1)
  [ -n "$picture" ] && [ "$(head -c 4 "$picture" | tail -c 3)" = "PNG" ] || { echo "no picture saved"; ok=1; }
  # The journal tells what was done and refused, and never what was typed
  # or any test password.
  [ -s "$data/Palvendo/journal.txt" ] || { echo "no journal file"; ok=1; }
  grep -qE '^journal: [^ ]+ call pohoda SendKeys +ran ' "$out" || { echo "no journal line of the typing"; ok=1; }
  grep -q '^journal: .* ReadFile C:\\windows\\win.ini refused policy: ' "$out" || { echo "no journal line of the refusal"; ok=1; }
  for secret in 'Dobrý den' 'Heslo-7x!' 'Skúška&' 'Tajne&heslo42' 'Tajné&' 'Heslo-e2e-7' 'Heslo-e2e-9' 'Spatne-e2e-1'; do
    if cat "$data"/Palvendo/journal*.txt 2>/dev/null | grep -qF -- "$secret"; then echo "the journal holds $secret"; ok=1; fi
  done
  [ "$ok" -eq 0 ] || { echo "--- server"; tail -30 "$out"; echo "--- log"; cat "$data/Palvendo/mcp.log" 2>/dev/null; }
  rm -rf "$data" "$dir"
  return "$ok"
}

check "e2e: the agent types, clicks and captures the imitation program" e2e_acting
