# The test build of the agent with its stand-in view, driven from the
# end-to-end checks: its record and page events are files in the data folder,
# the stand-in server is fed through a pipe. Sourced by the checks that use it.

w_wait() {  # w_wait FILE TEXT [SECONDS]: true once FILE holds TEXT
  local i
  for i in $(seq $(( ${3:-30} * 10 ))); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "not seen in $(basename "$1"): $2"
  return 1
}

w_start() {  # w_start DATA [URL [AGENT_OPTION...]]: the stand-in server (unless URL is "") and the test build
  W_DATA=$1; W_SPID=""; W_URL=${2:-}
  shift $(( $# < 2 ? $# : 2 ))
  mkdir -p "$W_DATA/Palvendo"
  W_REC="$W_DATA/Palvendo/testview-record.txt"; W_EVENTS="$W_DATA/Palvendo/testview-events.txt"
  W_LOG="$W_DATA/Palvendo/mcp.log"; W_OUT="$W_DATA/server.out"
  if [ -z "$W_URL" ]; then
    mkfifo "$W_DATA/in"
    "$E2E_SERVER" <"$W_DATA/in" >"$W_OUT" 2>&1 &
    W_SPID=$!
    exec {W_IN}>"$W_DATA/in"
    w_wait "$W_OUT" "listening on" 10 || return 1
    W_URL=$(sed -n 's/^listening on //p' "$W_OUT")
  fi
  W_T0=$(date +%s%N)
  LOCALAPPDATA=$(winpath "$W_DATA") wine64 "$E2E_AGENT" --server "$W_URL" --autostart=false "$@" >/dev/null 2>&1 &
  W_APID=$!
}

w_stop() {
  kill "$W_APID" 2>/dev/null; wait "$W_APID" 2>/dev/null
  if [ -n "$W_SPID" ]; then exec {W_IN}>&-; kill "$W_SPID" 2>/dev/null; wait "$W_SPID" 2>/dev/null; fi
  rm -rf "$W_DATA"
}

w_ms() { echo $(( ($(date +%s%N) - W_T0) / 1000000 )); }

# The agent has ended within SECONDS.
w_ended() {
  local i
  for i in $(seq $(( $1 * 10 ))); do kill -0 "$W_APID" 2>/dev/null || return 0; sleep 0.1; done
  echo "the agent still runs"; return 1
}
