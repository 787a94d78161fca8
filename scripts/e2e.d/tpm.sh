# TPM attestation under Wine: Wine has no platform crypto provider, so the
# agent's device key is a software key and it never opens the TPM. Its hello
# carries no TPM fields, and the session is proved and held as usual. (The
# attestation itself through TBS is the Windows test TpmAttestationWin,
# against the stand-in tbs.dll and swtpm.)

e2e_tpm_software_key_sends_no_tpm_fields() {
  local ok=0 data out spid apid url hello
  data=$(mktemp -d); out="$data/server.out"
  "$E2E_SERVER" --expect "proof ok" --seconds 40 >"$out" 2>&1 &
  spid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$out" && break; sleep 0.1; done
  url=$(sed -n 's/^listening on //p' "$out")
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$url" --autostart=false >/dev/null 2>&1 &
  apid=$!
  wait "$spid" || { echo "no proved session"; ok=1; }
  kill "$apid" 2>/dev/null; wait "$apid" 2>/dev/null
  hello=$(grep -m1 '^agent: {"type":"hello"' "$out")
  grep -q '"keyKind":"software"' <<<"$hello" || { echo "hello without a software key: $hello"; ok=1; }
  grep -qE '"(ekPub|ekCert|ak)":' <<<"$hello" && { echo "hello carries TPM fields: $hello"; ok=1; }
  grep -q '^event: tpm ' "$out" && { echo "the server saw TPM fields"; ok=1; }
  grep -q 'TPM attestation' "$data/Palvendo/mcp.log" && { echo "the agent tried the TPM"; ok=1; }
  [ "$ok" -eq 0 ] || { echo "--- server"; tail -5 "$out"; echo "--- log"; cat "$data/Palvendo/mcp.log"; }
  rm -rf "$data"
  return "$ok"
}

check "e2e: under Wine the device key is a software key and hello carries no TPM fields" \
  e2e_tpm_software_key_sends_no_tpm_fields
