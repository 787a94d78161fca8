# The journal end to end: the calls of a session leave their lines in the
# data folder, the window's own shortcut (Ctrl+J) and the server page's
# bridge message show the journal page, and the shortcut works while the
# server is down.

source "$ROOT/scripts/e2e_window_lib.sh"

e2e_journal_session() {
  local ok=0 data key
  data=$(mktemp -d)
  w_start "$data" "" --exe 'C:\Program Files (x86)\STORMWARE\POHODA\Pohoda.exe' || { w_stop; return 1; }
  w_wait "$W_OUT" "proof ok" || ok=1
  {
    echo 'call Caps []'
    echo 'call Info [65552]'
    echo 'call SetControlText [65552, "Heslo-e2e-9"]'
  } >&"$W_IN"
  w_wait "$W_OUT" '"seq":3' || ok=1
  sleep 1
  grep -qP '\tcall\tpohoda\tCaps\t\tran\t' "$W_DATA/Palvendo/journal.txt" || { echo "no line of Caps"; ok=1; }
  [ "$(grep -cP '\tcall\tpohoda\t(Info|SetControlText)\twindow 0x10010\trefused\tpolicy: ' "$W_DATA/Palvendo/journal.txt")" -eq 2 ] ||
    { echo "not two refusals"; ok=1; }
  grep -qF 'Heslo-e2e-9' "$W_DATA/Palvendo/journal.txt" && { echo "the typed text reached the journal"; ok=1; }

  # The window's own shortcut shows the journal page, and again the page before.
  echo "key ctrl+J" >>"$W_EVENTS"
  w_wait "$W_REC" 'key "taken ctrl+J"' || ok=1
  w_wait "$W_REC" 'li class=\"refused\"' || ok=1
  echo "key ctrl+K" >>"$W_EVENTS"
  w_wait "$W_REC" 'key "passed ctrl+K"' || ok=1
  echo "key ctrl+J" >>"$W_EVENTS"
  local i
  for i in $(seq 100); do [ "$(grep -c 'Connecting…' "$W_REC")" -ge 2 ] && break; sleep 0.1; done
  [ "$(grep -c 'Connecting…' "$W_REC")" -ge 2 ] || { echo "the page before the journal did not come back"; ok=1; }

  # The server's page asks for it through the bridge, in its language.
  key=$(grep -o 'key = \\"[0-9a-f]\{32\}' "$W_REC" | head -1 | grep -o '[0-9a-f]\{32\}$')
  echo "message journal:$key:cs" >>"$W_EVENTS"
  w_wait "$W_REC" 'Co Orvik udělal' || ok=1
  grep -qF 'Heslo-e2e-9' "$W_REC" && { echo "the typed text reached the journal page"; ok=1; }
  echo "close" >>"$W_EVENTS"
  w_ended 30 || ok=1
  [ "$ok" -eq 0 ] || { echo "--- journal"; cat "$W_DATA/Palvendo/journal.txt"; echo "--- record"; cut -c1-200 "$W_REC"; echo "--- log"; cat "$W_LOG"; }
  w_stop
  return "$ok"
}

e2e_journal_server_down() {
  local ok=0 data
  data=$(mktemp -d)
  w_start "$data" "ws://127.0.0.1:9/ws"
  w_wait "$W_REC" "The server is not available, trying again…" || ok=1
  echo "key ctrl+J" >>"$W_EVENTS"
  w_wait "$W_REC" 'key "taken ctrl+J"' || ok=1
  w_wait "$W_REC" 'Nothing yet' || ok=1
  echo "close" >>"$W_EVENTS"
  w_ended 30 || ok=1
  [ "$ok" -eq 0 ] || { echo "--- record"; cut -c1-200 "$W_REC"; echo "--- log"; cat "$W_LOG"; }
  w_stop
  return "$ok"
}

check "e2e: a session's calls and refusals are journalled and the window shows them" e2e_journal_session
check "e2e: the journal page opens from the window while the server is down" e2e_journal_server_down
