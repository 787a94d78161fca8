# The program-login watch end to end: the imitation program as POHODA shows
# its login dialog, the agent asks the user through the stand-in credential
# prompt, fills the dialog and keeps the login once the program lets it in.

source "$ROOT/scripts/e2e_window_lib.sh"

# pl_start DIR ARGS...: the imitation program's POHODA login dialog from
# C:\<DIR>\Pohoda.exe; sets PL_PID, PL_LOG and PL_EXE.
pl_start() {
  local dir="$WINEPREFIX/drive_c/$1"
  shift
  mkdir -p "$dir"
  cp "$ROOT/build/win64/tools/imitation/imitation.exe" "$dir/Pohoda.exe" || return 1
  PL_EXE="C:\\$(basename "$dir")\\Pohoda.exe"; PL_LOG="$dir/log.txt"; PL_DIR=$dir
  wine64 "$PL_EXE" "$(winpath "$dir")\\info.txt" "$(winpath "$dir")\\log.txt" --login pohoda "$@" >/dev/null 2>&1 &
  PL_PID=$!
  w_wait "$PL_LOG" started 20
}

pl_stop() {
  kill "$PL_PID" 2>/dev/null; wait "$PL_PID" 2>/dev/null
  rm -rf "$PL_DIR"
}

# Refused first (a message box, then the dialog again): asked again in the
# next cycle; the right password lets the user in and the login is kept.
e2e_program_login() {
  local ok=0 data record
  data=$(mktemp -d); record="$data/credui-record.txt"
  printf 'user=Ucetni\npassword=Spatne-e2e-1\n' >"$data/credui-answer.txt"
  local -x ORVIK_CREDUI_ANSWER ORVIK_CREDUI_RECORD
  ORVIK_CREDUI_ANSWER=$(winpath "$data/credui-answer.txt")
  ORVIK_CREDUI_RECORD=$(winpath "$record")
  pl_start PlE2E --user Ucetni --password Heslo-e2e-9 --boxms 1500 || { pl_stop; rm -rf "$data"; return 1; }
  w_start "$data" "" --exe "$PL_EXE" || { w_stop; pl_stop; return 1; }
  w_wait "$W_OUT" "proof ok" || ok=1
  w_wait "$PL_LOG" "login user=Ucetni password=differs" 30 || ok=1
  printf 'user=Ucetni\npassword=Heslo-e2e-9\n' >"$data/credui-answer.txt"
  w_wait "$W_LOG" "program login: pohoda refused the login and asks again" 20 || ok=1
  w_wait "$W_OUT" '{"type":"login","text":"Ucetni","product":"pohoda"}' 40 || ok=1
  w_wait "$W_LOG" "program login: pohoda let the login in: kept for XML" 5 || ok=1
  grep -qF "login user=Ucetni password=match" "$PL_LOG" && grep -qF "let in" "$PL_LOG" ||
    { echo "the dialog did not let the user in"; ok=1; }
  [ "$(grep -c '^prompt ' "$record" 2>/dev/null)" -eq 2 ] || { echo "not asked exactly twice"; ok=1; }
  grep -qF 'caption=Orvik – přihlášení do POHODY' "$record" ||
    grep -qF 'caption=Orvik – prihlásenie do POHODY' "$record" ||
    grep -qF 'caption=Orvik – sign-in to POHODA' "$record" || { echo "not the watch's prompt"; ok=1; }
  # What reached the fields: the name set, the password typed into its own field only.
  grep -qE '^(name|dialog) char' "$PL_LOG" && { echo "characters reached another window"; ok=1; }
  ls "$W_DATA"/Palvendo/pohoda*login.dat >/dev/null 2>&1 || { echo "no login file kept"; ok=1; }
  grep -qF "Heslo-e2e-9" "$W_LOG" "$W_OUT" && { echo "the password reached the log or the server"; ok=1; }
  grep -qF "Spatne-e2e-1" "$W_LOG" "$W_OUT" && { echo "the password reached the log or the server"; ok=1; }
  [ "$ok" -eq 0 ] || { echo "--- log"; cat "$W_LOG"; echo "--- program"; cat "$PL_LOG"; echo "--- prompt"; cat "$record"; }
  w_stop; pl_stop
  return "$ok"
}

# A cancelled prompt: the dialog is left to the user and not offered again.
e2e_program_login_cancel() {
  local ok=0 data record
  data=$(mktemp -d); record="$data/credui-record.txt"
  printf 'cancel\n' >"$data/credui-answer.txt"
  local -x ORVIK_CREDUI_ANSWER ORVIK_CREDUI_RECORD
  ORVIK_CREDUI_ANSWER=$(winpath "$data/credui-answer.txt")
  ORVIK_CREDUI_RECORD=$(winpath "$record")
  pl_start PlE2ECancel --user Ucetni --password Heslo-e2e-9 || { pl_stop; rm -rf "$data"; return 1; }
  w_start "$data" "" --exe "$PL_EXE" || { w_stop; pl_stop; return 1; }
  w_wait "$W_LOG" "program login: the user cancelled; pohoda's login is left to the user" 30 || ok=1
  # Three more cycles of the watch.
  sleep 6
  [ "$(grep -c '^prompt ' "$record" 2>/dev/null)" -eq 1 ] || { echo "asked again after a cancel"; ok=1; }
  grep -qF "char" "$PL_LOG" && { echo "the dialog was filled"; ok=1; }
  grep -qF '"type":"login","text":"Ucetni"' "$W_OUT" && { echo "a login was reported"; ok=1; }
  [ "$ok" -eq 0 ] || { echo "--- log"; cat "$W_LOG"; echo "--- program"; cat "$PL_LOG"; }
  w_stop; pl_stop
  return "$ok"
}

check "e2e: the program-login watch asks, fills POHODA's dialog and keeps the login it lets in" e2e_program_login
check "e2e: a cancelled program-login prompt is not shown again" e2e_program_login_cancel
