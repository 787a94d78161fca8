#!/usr/bin/env bash
# Runs every test: builds the three presets, runs the host tests, then the
# win64 tests and the end-to-end checks under Wine. Ends with one line
# "N passed, N failed" for all of them together.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
RESULTS="$ROOT/build/results"

bash scripts/bootstrap.sh || { echo "bootstrap failed"; echo "0 passed, 1 failed"; exit 1; }
rm -rf "$RESULTS" && mkdir -p "$RESULTS"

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

extra_pass=0; extra_fail=0
check() {  # check NAME COMMAND...: one pass/fail line of its own
  if "${@:2}"; then echo "[  PASSED  ] $1"; extra_pass=$((extra_pass + 1));
  else echo "[  FAILED  ] $1"; extra_fail=$((extra_fail + 1)); fi
}
is_pe32() { file "$ROOT/build/win32/orvik-mcp.exe" | grep -q 'PE32 executable (GUI) Intel 80386'; }
check "win32 orvik-mcp.exe is a PE32 i386 program" is_pe32

echo "== host tests"
ORVIK_TEST_OUTPUT="$RESULTS" ASAN_OPTIONS=detect_leaks=1 timeout 900 "$ROOT/build/host/tests/orvik_tests" --gtest_brief=1 \
  --gtest_output="xml:$RESULTS/host.xml" 2>&1 | tail -n 40

echo "== fuzz targets"
# Each target is built from the agent's own sources and runs briefly over its
# seed inputs and what it makes of them: one that no longer builds, or finds a
# crash, fails here.
fuzz_one() {  # fuzz_one PROGRAM SEEDS CORPUS
  mkdir -p "$3"
  timeout 120 "$1" -max_total_time=15 -max_len=4096 -rss_limit_mb=2048 -print_final_stats=1 \
    "$3" "$2" >"$3.log" 2>&1 || { tail -n 30 "$3.log"; return 1; }
}
if cmake --preset fuzz >"$RESULTS/configure-fuzz.log" 2>&1 &&
   cmake --build --preset fuzz -j2 >"$RESULTS/build-fuzz.log" 2>&1; then
  while read -r name program seeds; do
    check "fuzz $name" fuzz_one "$program" "$seeds" "$ROOT/build/fuzz/corpus-$name"
  done <"$ROOT/build/fuzz/fuzzers.txt"
else
  grep -E 'error|Error' "$RESULTS"/*-fuzz.log | head -40
  check "fuzz targets build" false
fi

echo "== win64 tests under Wine"
source scripts/wine_env.sh
trap wine_stop EXIT
wine_start "$ROOT/build/wineprefix-test"
for hook in tests/wine/*.sh; do [ -f "$hook" ] && bash "$hook" "$WINEPREFIX"; done
# Into a file, not a pipe: a program a test leaves running must not hold the
# run open (wine_stop ends every Windows process at the end).
( cd "$ROOT/build/win64/tests" &&
  timeout 900 wine64 orvik_tests.exe --gtest_brief=1 --gtest_output="xml:$(winpath "$RESULTS")\\win64.xml" \
    >"$RESULTS/win64.out" 2>&1 )
tr -d '\r' <"$RESULTS/win64.out" | grep -v "diskperf -y" | tail -n 40
echo "== end-to-end under Wine"
source scripts/e2e_wine.sh
e2e_all
wine_stop
trap - EXIT

python3 - "$RESULTS" "$extra_pass" "$extra_fail" <<'PY'
import sys, os, xml.etree.ElementTree as ET
results, passed, failed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for name in ("host.xml", "win64.xml"):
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
