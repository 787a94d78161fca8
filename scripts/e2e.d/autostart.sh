# Autostart end to end: the test build against the stand-in server, its
# window's switch through the stand-in view, and the user's Run entry and
# Windows' own flag for it read back with Wine's reg. `wine64 wineboot`
# starts whatever the Run key names, so every check leaves it as it found it.

source "$ROOT/scripts/e2e_window_lib.sh"

A_RUN='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
A_APPROVED='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'

a_value() {  # a_value KEY NAME: "TYPE DATA" as reg shows the value, "" when there is none
  wine64 reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v head="    $2    " 'index($0, head) == 1 { rest = substr($0, length(head) + 1); sub(/    /, " ", rest); print rest }'
}

a_clean() {
  local k n
  for k in "$A_RUN" "$A_APPROVED"; do
    for n in 'Orvik MCP' 'Orvik agent-mcp'; do wine64 reg delete "$k" /v "$n" /f >/dev/null 2>&1; done
  done
  return 0
}

a_key() { grep -o 'key = \\"[0-9a-f]\{32\}' "$W_REC" | head -1 | grep -o '[0-9a-f]\{32\}$'; }

# The Nth "autostart" message the server printed (1 = the first): on, off or "".
a_report() { grep -o '{"type":"autostart","text":"[a-z]*"}' "$W_OUT" | sed -n "${1}p" | sed 's/.*"text":"\([a-z]*\)".*/\1/'; }

a_wait_report() {  # a_wait_report N EXPECTED: the Nth report comes within 30 s and says EXPECTED
  local i
  for i in $(seq 300); do [ -n "$(a_report "$1")" ] && break; sleep 0.1; done
  [ "$(a_report "$1")" = "$2" ] || { echo "report $1: \"$(a_report "$1")\", expected \"$2\""; return 1; }
}

a_end_agent() {  # the window closes and so ends the agent
  echo "close" >>"$W_EVENTS"
  w_ended 30
}

a_show() {
  echo "--- Run"; wine64 reg query "$A_RUN" 2>&1 | tr -d '\r'
  echo "--- StartupApproved"; wine64 reg query "$A_APPROVED" 2>&1 | tr -d '\r'
  echo "--- log"; cat "$W_LOG"; echo "--- server"; grep -v '"type":"hello"' "$W_OUT" | tail -8
}

# A first start writes the entry with the quoted path and drops the old one;
# the window turns autostart off (marker, both entries gone, "off" reported),
# and the next start leaves the entries absent.
e2e_autostart_first_start_then_off() {
  local ok=0 data key exe
  data=$(mktemp -d)
  a_clean
  wine64 reg add "$A_RUN" /v 'Orvik agent-mcp' /t REG_SZ /d '"C:\old\agent-mcp.exe"' /f >/dev/null 2>&1
  exe=$(winpath "$E2E_AGENT")
  w_start "$data" "" --autostart=true || { w_stop; a_clean; return 1; }
  a_wait_report 1 on || ok=1
  [ "$(a_value "$A_RUN" 'Orvik MCP' | tr 'a-z' 'A-Z')" = "$(printf 'REG_SZ "%s"' "$exe" | tr 'a-z' 'A-Z')" ] ||
    { echo "Run entry: $(a_value "$A_RUN" 'Orvik MCP'), expected the quoted $exe"; ok=1; }
  [ -z "$(a_value "$A_RUN" 'Orvik agent-mcp')" ] || { echo "the old entry stayed"; ok=1; }

  key=$(a_key)
  [ ${#key} -eq 32 ] || { echo "no bridge key in the script"; ok=1; }
  echo "message autostart:$key:off" >>"$W_EVENTS"
  a_wait_report 2 off || ok=1
  [ -f "$data/Palvendo/mcp-autostart-off" ] && [ ! -s "$data/Palvendo/mcp-autostart-off" ] ||
    { echo "no empty marker file"; ok=1; }
  [ -z "$(a_value "$A_RUN" 'Orvik MCP')$(a_value "$A_RUN" 'Orvik agent-mcp')" ] || { echo "an entry stayed after off"; ok=1; }
  a_end_agent || ok=1

  # The next start, with the option at its default, keeps the choice.
  : >"$W_EVENTS"
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$W_URL" >/dev/null 2>&1 &
  W_APID=$!
  a_wait_report 3 off || ok=1
  [ -z "$(a_value "$A_RUN" 'Orvik MCP')" ] || { echo "the next start wrote the entry again"; ok=1; }
  [ "$ok" -eq 0 ] || a_show
  a_end_agent || ok=1
  w_stop
  a_clean
  return "$ok"
}

# An entry disabled in Windows' start-up settings reads as off; turning
# autostart on from the window clears Windows' flag.
e2e_autostart_disabled_then_on() {
  local ok=0 data key entry
  data=$(mktemp -d)
  a_clean
  entry="\"$(winpath "$E2E_AGENT")\""
  wine64 reg add "$A_RUN" /v 'Orvik MCP' /t REG_SZ /d "$entry" /f >/dev/null 2>&1
  wine64 reg add "$A_APPROVED" /v 'Orvik MCP' /t REG_BINARY /d 030000000000000000000000 /f >/dev/null 2>&1
  w_start "$data" "" || { w_stop; a_clean; return 1; }
  a_wait_report 1 off || ok=1
  [ "$(a_value "$A_APPROVED" 'Orvik MCP')" = "REG_BINARY 030000000000000000000000" ] || { echo "Windows' flag changed at start"; ok=1; }
  key=$(a_key)
  echo "message autostart:$key:on" >>"$W_EVENTS"
  a_wait_report 2 on || ok=1
  [ -z "$(a_value "$A_APPROVED" 'Orvik MCP')" ] || { echo "Windows' flag stayed"; ok=1; }
  [ -n "$(a_value "$A_RUN" 'Orvik MCP')" ] || { echo "the entry went"; ok=1; }
  [ ! -e "$data/Palvendo/mcp-autostart-off" ] || { echo "a marker after on"; ok=1; }
  [ "$ok" -eq 0 ] || a_show
  a_end_agent || ok=1
  w_stop
  a_clean
  return "$ok"
}

# With --autostart=false neither the old entry nor a missing new one is
# touched, whatever the marker says.
e2e_autostart_option_false() {
  local ok=0 data before
  data=$(mktemp -d)
  a_clean
  wine64 reg add "$A_RUN" /v 'Orvik agent-mcp' /t REG_SZ /d '"C:\old\agent-mcp.exe"' /f >/dev/null 2>&1
  before=$(wine64 reg query "$A_RUN" 2>&1 | tr -d '\r'; wine64 reg query "$A_APPROVED" 2>&1 | tr -d '\r')
  w_start "$data" "" || { w_stop; a_clean; return 1; }
  # The old entry counts as autostart in effect.
  a_wait_report 1 on || ok=1
  a_end_agent || ok=1
  # Again with the marker of a user who turned it off.
  : >"$data/Palvendo/mcp-autostart-off"
  : >"$W_EVENTS"
  LOCALAPPDATA=$(winpath "$data") wine64 "$E2E_AGENT" --server "$W_URL" --autostart=false >/dev/null 2>&1 &
  W_APID=$!
  a_wait_report 2 on || ok=1
  [ "$before" = "$(wine64 reg query "$A_RUN" 2>&1 | tr -d '\r'; wine64 reg query "$A_APPROVED" 2>&1 | tr -d '\r')" ] ||
    { echo "the registry changed"; ok=1; }
  [ "$ok" -eq 0 ] || { echo "--- before"; echo "$before"; a_show; }
  a_end_agent || ok=1
  w_stop
  a_clean
  return "$ok"
}

check "e2e: a first start writes the Run entry and drops the old one; off from the window holds at the next start" e2e_autostart_first_start_then_off
check "e2e: an entry disabled in Windows' start-up settings reads off; on from the window clears the flag" e2e_autostart_disabled_then_on
check "e2e: --autostart=false leaves the registry untouched" e2e_autostart_option_false
