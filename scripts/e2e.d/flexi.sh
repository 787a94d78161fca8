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

