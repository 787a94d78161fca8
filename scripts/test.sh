#!/usr/bin/env bash
# Runs every test: builds the four presets (host, win64, win32, fuzz), then
# runs the host tests and fuzz targets, the win64 tests under Wine and the
# end-to-end checks under Wine in three groups side by side. Ends with one line
# "N passed, N failed" for all of them together.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
RESULTS="$ROOT/build/results"

bash scripts/bootstrap.sh || { echo "bootstrap failed"; echo "0 passed, 1 failed"; exit 1; }
rm -rf "$RESULTS" && mkdir -p "$RESULTS"

CHECKS="$RESULTS/checks.txt"
: >"$CHECKS"
check() {  # check NAME COMMAND...: one pass/fail line of its own, also kept in $CHECKS
  local started=$SECONDS
  check_before
  if "${@:2}" || { check_again && "${@:2}"; }; then echo "[  PASSED  ] $1 ($((SECONDS - started)) s)"; echo "PASS $1" >>"$CHECKS";
  else echo "[  FAILED  ] $1 ($((SECONDS - started)) s)"; echo "FAIL $1" >>"$CHECKS"; fi
}
# The Wine groups replace these: what a check needs before it starts, and
# whether a failed check failed for want of it (then it runs once more).
check_before() { :; }
check_again() { return 1; }

build_failed=0
for preset in host win64 win32; do
  echo "== build $preset"
  if ! { cmake --preset "$preset" >"$RESULTS/configure-$preset.log" 2>&1 &&
         cmake --build --preset "$preset" -j2 >"$RESULTS/build-$preset.log" 2>&1; }; then
    echo "build $preset FAILED:"; grep -E 'error|Error' "$RESULTS"/*-"$preset".log | head -40
    build_failed=$((build_failed + 1))
  fi
done
if [ "$build_failed" -ne 0 ]; then echo "0 passed, $build_failed failed"; exit 1; fi
echo "== build fuzz"
fuzz_built=0
cmake --preset fuzz >"$RESULTS/configure-fuzz.log" 2>&1 &&
  cmake --build --preset fuzz -j2 >"$RESULTS/build-fuzz.log" 2>&1 && fuzz_built=1
[ "$fuzz_built" -eq 1 ] || grep -E 'error|Error' "$RESULTS"/*-fuzz.log | head -40

is_pe32() { file "$ROOT/build/win32/orvik-mcp.exe" | grep -q 'PE32 executable (GUI) Intel 80386'; }
check "win32 orvik-mcp.exe is a PE32 i386 program" is_pe32

host_group() {
  echo "== host tests"
  ORVIK_TEST_OUTPUT="$RESULTS" ASAN_OPTIONS=detect_leaks=1 timeout 900 "$ROOT/build/host/tests/orvik_tests" --gtest_brief=1 \
    --gtest_output="xml:$RESULTS/host.xml" 2>&1 | tail -n 40

  echo "== fuzz targets"
  # Each target is built from the agent's own sources and runs briefly over
  # its seed inputs and what it makes of them: one that no longer builds, or
  # finds a crash, fails here.
  fuzz_one() {  # fuzz_one PROGRAM SEEDS CORPUS
    mkdir -p "$3"
    timeout 120 "$1" -max_total_time=15 -max_len=4096 -rss_limit_mb=2048 -print_final_stats=1 \
      "$3" "$2" >"$3.log" 2>&1 || { tail -n 30 "$3.log"; return 1; }
  }
  if [ "$fuzz_built" -eq 1 ]; then
    while read -r name program seeds; do
      check "fuzz $name" fuzz_one "$program" "$seeds" "$ROOT/build/fuzz/corpus-$name"
    done <"$ROOT/build/fuzz/fuzzers.txt"
  else
    check "fuzz targets build" false
  fi
}

# wine_group PREFIX FIRST_DISPLAY RESULT GTEST_FILTER E2E_GROUP: the win64
# tests the filter names, in a fresh prefix on a display of its own (results
# in RESULT.xml and RESULT.out), then that group of end-to-end checks there.
wine_group() {
  source scripts/wine_env.sh
  trap wine_stop EXIT
  wine_start "$ROOT/build/$1" "$2"
  for hook in tests/wine/*.sh; do [ -f "$hook" ] && bash "$hook" "$WINEPREFIX"; done
  echo "== win64 tests under Wine: $4"
  # Into a file, not a pipe: a program a test leaves running must not hold
  # the run open (wine_stop ends every Windows process at the end).
  ( cd "$ROOT/build/win64/tests" &&
    timeout 900 wine64 orvik_tests.exe --gtest_brief=1 --gtest_filter="$4" \
      --gtest_output="xml:$(winpath "$RESULTS")\\$3.xml" >"$RESULTS/$3.out" 2>&1 )
  tr -d '\r' <"$RESULTS/$3.out" | grep -v "diskperf -y" | tail -n 40
  echo "== end-to-end under Wine: $5"
  # A wineserver that ended takes every program of the prefix with it, and
  # its successor would send the agents to the prefix's own LOCALAPPDATA.
  check_before() { wine_server_lost && wine_restart_server; }
  check_again() { wine_server_lost && { echo "the check runs once more with a new wineserver"; wine_restart_server; }; }
  source scripts/e2e_wine.sh
  e2e_all "$5"
}

# Three groups run side by side, each with its own output: they share no
# files, ports or displays (each Wine group has its own prefix, wineserver,
# display and TMPDIR), and most of their time is spent waiting on programs.
# The imitation program's tests and the checks that drive windows read
# other programs within time limits: their group runs at full priority, the
# host group (CPU work that waits on nothing) and the rest of the Windows
# tests with the exchange checks yield to it.
( renice -n 15 $BASHPID >/dev/null; host_group ) >"$RESULTS/host-group.out" 2>&1 &
wine_group wine-desktop 90 win64-imitation 'Imitation*' desktop >"$RESULTS/wine-desktop.out" 2>&1 &
( renice -n 5 $BASHPID >/dev/null; wine_group wine-exchange 141 win64 '-Imitation*' exchange ) \
  >"$RESULTS/wine-exchange.out" 2>&1 &
wait
cat "$RESULTS"/host-group.out "$RESULTS"/wine-desktop.out "$RESULTS"/wine-exchange.out

python3 - "$RESULTS" <<'PY'
import sys, os, xml.etree.ElementTree as ET
results = sys.argv[1]
lines = open(os.path.join(results, "checks.txt")).read().split("\n")
passed = sum(1 for l in lines if l.startswith("PASS "))
failed = sum(1 for l in lines if l.startswith("FAIL "))
for name in ("host.xml", "win64-imitation.xml", "win64.xml"):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        print(f"{name}: the test binary ended without results (crash or hang)")
        failed += 1
        continue
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.get("result") == "skipped" or case.find("skipped") is not None:
            continue
        if case.find("failure") is not None:
            failed += 1
        else:
            passed += 1
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
PY
