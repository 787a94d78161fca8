# Update runs under Wine with real executables: the win64 test agent, the
# same agent built again with a later build (its next release) published with
# the test release key, the stand-in release server and the session's
# stand-in behind one address (update_router.py), as the service's server is
# one origin for both.

UPD_SIGN="$ROOT/build/host/tools/standin/release-sign"
UPD_RELEASE="$ROOT/build/host/tools/standin/release-standin"
UPD_KEY="$ROOT/tests/data/release/test-only-release-key.txt"
UPD_ROUTER="$ROOT/scripts/e2e.d/update_router.py"

# The newer release: the test agent built a second time, stamped a year on
# (orvik-mcp-testview-next, built with the Windows test builds).
UPD_NEXT="${E2E_AGENT%.exe}-next.exe"

upd_build_of() {  # upd_build_of EXE: the Build its --version prints
  local data
  data=$(mktemp -d)
  LOCALAPPDATA=$(winpath "$data") timeout 60 wine64 "$1" --version 2>/dev/null | tr -d '\r' | awk '{print $2}'
  rm -rf "$data"
}

upd_wait() {  # upd_wait SECONDS COMMAND...: true once COMMAND succeeds
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# The agents of one check: the ones the script started and the ones they
# started in turn (restarts): Windows programs whose command line names the
# check's own folder.
upd_agent_pids() {
  local p
  for p in $(pgrep -f -- "$UPD_DIR_NAME"); do
    [[ "$(readlink "/proc/$p/exe" 2>/dev/null)" == /usr/lib/wine/* ]] && echo "$p"
  done
  return 0
}
upd_no_agents() { [ -z "$(upd_agent_pids)" ]; }
upd_kill_agents() {
  local p
  for p in $(upd_agent_pids); do kill "$p" 2>/dev/null; done
  upd_wait 10 upd_no_agents || for p in $(upd_agent_pids); do kill -9 "$p" 2>/dev/null; done
  return 0
}

# upd_setup [SCENARIO] [session]: a check's folder with the agent as
# prog/orvik-mcp.exe, a later build published in serve/, the release
# stand-in (with SCENARIO), the session's stand-in when asked, the router.
upd_setup() {
  UPD_PIDS=""
  UPD_DIR=$(mktemp -d); UPD_DIR_NAME=$(basename "$UPD_DIR")
  mkdir -p "$UPD_DIR/prog" "$UPD_DIR/data" "$UPD_DIR/serve"
  cp "$E2E_AGENT" "$UPD_DIR/prog/orvik-mcp.exe"
  UPD_EXE="$UPD_DIR/prog/orvik-mcp.exe"
  [ -n "${UPD_OLD:-}" ] || UPD_OLD=$(upd_build_of "$E2E_AGENT")
  [ -n "${UPD_NEW:-}" ] || UPD_NEW=$(upd_build_of "$UPD_NEXT")
  [[ "$UPD_OLD" =~ ^[0-9]{14}$ && "$UPD_NEW" =~ ^[0-9]{14}$ && "$UPD_NEW" -gt "$UPD_OLD" ]] ||
    { echo "no newer test build: $UPD_NEXT is build \"$UPD_NEW\", the agent \"$UPD_OLD\""; return 1; }
  cp "$UPD_NEXT" "$UPD_DIR/next.exe"
  "$UPD_SIGN" --key "$UPD_KEY" --publish "$UPD_DIR/serve" --exe "$UPD_DIR/next.exe" --build "$UPD_NEW" \
    --version next >/dev/null || return 1
  # Both stand-ins end when their input does; the release stand-in's input
  # is a sleep that the teardown ends too, so that nothing outlives a check.
  mkfifo "$UPD_DIR/release.in"
  sleep 120 >"$UPD_DIR/release.in" &
  UPD_PIDS="$UPD_PIDS $!"
  "$UPD_RELEASE" --folder "$UPD_DIR/serve" --scenario "${1:-ok}" --seconds 120 \
    >"$UPD_DIR/release.out" 2>&1 <"$UPD_DIR/release.in" &
  UPD_PIDS="$UPD_PIDS $!"
  upd_wait 10 grep -qs '^listening on' "$UPD_DIR/release.out" || { echo "no release stand-in"; return 1; }
  local rport sport
  rport=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$UPD_DIR/release.out")
  if [ "${2:-}" = session ]; then
    # The server's page is shown by its "ui" message, an address of the
    # server's own origin (the router's, known once it listens): one every
    # half second, the first of them after the handshake is the one that counts.
    (for _ in $(seq 240); do
      [ -s "$UPD_DIR/origin" ] && echo "ui $(cat "$UPD_DIR/origin")/app"
      sleep 0.5
    done) | "$E2E_SERVER" >"$UPD_DIR/session.out" 2>&1 &
    UPD_PIDS="$UPD_PIDS $!"
    upd_wait 10 grep -qs '^listening on' "$UPD_DIR/session.out" || { echo "no session stand-in"; return 1; }
    sport=$(sed -n 's/^listening on ws:\/\/[^:]*:\([0-9]*\).*/\1/p' "$UPD_DIR/session.out")
  else
    sport=9  # nothing listens there: the session never comes up
  fi
  python3 "$UPD_ROUTER" "$sport" "$rport" >"$UPD_DIR/router.out" 2>&1 &
  UPD_PIDS="$UPD_PIDS $!"
  upd_wait 10 grep -qs '^listening on' "$UPD_DIR/router.out" || { echo "no router"; return 1; }
  UPD_URL="ws://127.0.0.1:$(sed -n 's/^listening on //p' "$UPD_DIR/router.out")/ws"
  echo "http://127.0.0.1:$(sed -n 's/^listening on //p' "$UPD_DIR/router.out")" >"$UPD_DIR/origin"
  UPD_STATE="$UPD_DIR/data/Palvendo/update-orvik-mcp.json"
  UPD_LOG="$UPD_DIR/data/Palvendo/mcp.log"
}

upd_agent() {  # upd_agent [ENV=VALUE...]: the agent at its place, in the background
  env "$@" LOCALAPPDATA="$(winpath "$UPD_DIR/data")" wine64 "$UPD_EXE" --server "$UPD_URL" --autostart=false \
    >/dev/null 2>&1 &
}

upd_teardown() {
  upd_kill_agents
  local p
  for p in $UPD_PIDS; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$UPD_DIR"
}

upd_report() {
  echo "--- log"; cat "$UPD_LOG" 2>/dev/null
  echo "--- state"; cat "$UPD_STATE" 2>/dev/null
  echo "--- folder"; ls -a "$UPD_DIR/prog"
  echo "--- release"; cat "$UPD_DIR/release.out"
}

upd_count() { grep -c "$1" "$2" 2>/dev/null || true; }
upd_only_exe() { [ "$(ls -A "$UPD_DIR/prog")" = "orvik-mcp.exe" ]; }

# A newer signed build is downloaded, tried with --version, swapped in and
# started with --after-update; it reaches the server's page and confirms.
e2e_update_swap_restart_confirm() {
  local ok=0
  upd_setup ok session || { upd_teardown; return 1; }
  upd_agent
  upd_wait 40 grep -q "update: build $UPD_NEW works" "$UPD_LOG" 2>/dev/null || { echo "no confirmation"; ok=1; }
  grep -q "update: $UPD_OLD -> $UPD_NEW (next)" "$UPD_LOG" || { echo "no update line"; ok=1; }
  cmp -s "$UPD_EXE" "$UPD_DIR/next.exe" || { echo "the new build is not in place"; ok=1; }
  grep -q '"To": 0' "$UPD_STATE" || { echo "the swap is still pending"; ok=1; }
  upd_wait 10 upd_only_exe || { echo "files left beside the executable"; ok=1; }
  [ "$(upd_count 'GET /download/orvik-mcp.exe' "$UPD_DIR/release.out")" = 1 ] || { echo "not one download"; ok=1; }
  [ "$ok" -eq 0 ] || upd_report
  upd_teardown
  return "$ok"
}

upd_checks_are() { [ "$(upd_count 'GET /download/orvik-mcp.json.sig' "$UPD_DIR/release.out")" = "$1" ]; }
upd_starts_are() { grep -q "\"Starts\": $1," "$UPD_STATE" 2>/dev/null; }

# A new build that never reaches the server is rolled back at its fourth
# start; its build lands in Skip and is not downloaded again.
e2e_update_rollback_at_fourth_start() {
  local ok=0 n
  upd_setup ok || { upd_teardown; return 1; }
  upd_agent
  upd_wait 40 upd_starts_are 1 || { echo "the new build did not start"; ok=1; }
  for n in 2 3; do
    [ "$ok" -eq 0 ] || break
    upd_kill_agents
    upd_agent
    upd_wait 20 upd_starts_are "$n" || { echo "start $n not counted"; ok=1; }
  done
  if [ "$ok" -eq 0 ]; then
    upd_kill_agents
    upd_agent
    upd_wait 30 grep -q "\"Skip\": \[" "$UPD_STATE" || { echo "no roll-back"; ok=1; }
    grep -q "update: build $UPD_NEW did not connect in 3 starts: back to $UPD_OLD" "$UPD_LOG" || { echo "no roll-back line"; ok=1; }
    # The previous build, started again, asks the server once more and
    # takes nothing: the build is skipped.
    upd_wait 30 upd_checks_are 2 ||
      { echo "the previous build did not check"; ok=1; }
    upd_wait 10 upd_only_exe || { echo "files left beside the executable"; ok=1; }
    sleep 1
    cmp -s "$UPD_EXE" "$E2E_AGENT" || { echo "the previous build is not back"; ok=1; }
    grep -A1 '"Skip": \[' "$UPD_STATE" | grep -q "$UPD_NEW" || { echo "the build is not skipped"; ok=1; }
    [ "$(upd_count 'GET /download/orvik-mcp.exe' "$UPD_DIR/release.out")" = 1 ] || { echo "downloaded again"; ok=1; }
  fi
  [ "$ok" -eq 0 ] || upd_report
  upd_teardown
  return "$ok"
}

# upd_refused SCENARIO PREPARE EXPECTED_LOG_TEXT: the start-up check fails
# and nothing on disk changes but the removed download.
upd_refused() {
  local ok=0
  upd_setup "$1" || { upd_teardown; return 1; }
  $2
  upd_agent
  upd_wait 40 grep -q "starting this build" "$UPD_LOG" 2>/dev/null || { echo "the check did not end"; ok=1; }
  grep -qF "$3" "$UPD_LOG" || { echo "no \"$3\" in the log"; ok=1; }
  upd_only_exe || { echo "files beside the executable"; ok=1; }
  cmp -s "$UPD_EXE" "$E2E_AGENT" || { echo "the executable changed"; ok=1; }
  [ ! -e "$UPD_STATE" ] || ! grep -q '"To": [1-9]' "$UPD_STATE" || { echo "a swap is pending"; ok=1; }
  [ "$ok" -eq 0 ] || upd_report
  upd_teardown
  return "$ok"
}
upd_spoil_manifest() { printf ' ' >>"$UPD_DIR/serve/orvik-mcp.json"; }
upd_spoil_exe() { printf 'x' | dd of="$UPD_DIR/serve/orvik-mcp.exe" bs=1 seek=100 conv=notrunc status=none; }
upd_nothing() { :; }

e2e_update_refusals() {
  local ok=0
  upd_refused ok upd_spoil_manifest "update: release: bad signature; starting this build" || ok=1
  upd_refused ok upd_spoil_exe "download: the SHA-256 does not match the release" || ok=1
  upd_refused redirect-download upd_nothing "update: redirect to another host" || ok=1
  return "$ok"
}

# upd_no_download PREPARE ENV...: the agent starts and takes nothing; with
# ORVIK_NO_UPDATE=1 it asks nothing at all.
upd_started() { grep -q "orvik-mcp [0-9a-f]\{7\}, key" "$UPD_LOG" 2>/dev/null; }
e2e_update_older_signed_and_turned_off() {
  local ok=0
  upd_setup ok || { upd_teardown; return 1; }
  # A validly signed manifest of an older build: never installed.
  "$UPD_SIGN" --key "$UPD_KEY" --publish "$UPD_DIR/serve" --exe "$UPD_DIR/next.exe" --build $((UPD_OLD - 1000000)) \
    >/dev/null || ok=1
  upd_agent
  upd_wait 40 upd_started || { echo "older: the agent did not start"; ok=1; }
  [ "$(upd_count 'GET /download/orvik-mcp.json.sig' "$UPD_DIR/release.out")" = 1 ] || { echo "older: not checked"; ok=1; }
  [ "$(upd_count 'GET /download/orvik-mcp.exe' "$UPD_DIR/release.out")" = 0 ] || { echo "older: downloaded"; ok=1; }
  grep -q "update:" "$UPD_LOG" && { echo "older: an update line"; ok=1; }
  upd_only_exe && cmp -s "$UPD_EXE" "$E2E_AGENT" || { echo "older: the executable changed"; ok=1; }
  upd_kill_agents
  : >"$UPD_LOG"
  local asked
  asked=$(upd_count 'route /download/' "$UPD_DIR/router.out")
  upd_agent ORVIK_NO_UPDATE=1
  upd_wait 40 upd_started || { echo "turned off: the agent did not start"; ok=1; }
  [ "$(upd_count 'route /download/' "$UPD_DIR/router.out")" = "$asked" ] || { echo "turned off: a request"; ok=1; }
  [ "$ok" -eq 0 ] || upd_report
  upd_teardown
  return "$ok"
}

check "e2e: update: a newer signed build is swapped in, restarted and confirmed" e2e_update_swap_restart_confirm
check "e2e: update: a build that never connects is rolled back at its fourth start and skipped" \
  e2e_update_rollback_at_fourth_start
check "e2e: update: bad signature, wrong hash, redirect: nothing changes but the removed download" e2e_update_refusals
check "e2e: update: an older signed build is never installed; ORVIK_NO_UPDATE=1 asks nothing" \
  e2e_update_older_signed_and_turned_off
