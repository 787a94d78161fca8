#!/usr/bin/env bash
# The speed table: each measure beside its floor or peer from the same run,
# as ratios, since the machine's own speed varies from run to run.
# Host figures come from the optimised benchmarks (build/bench), the Wine
# figures from the Windows timing tools (build/win64/tools) in a prefix of
# their own. Not part of the test command.
#   scripts/perf.sh            # everything
#   PERF_WINE=0 scripts/perf.sh  # host only
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
OUT=build/perf
mkdir -p "$OUT"

cmake --preset bench >/dev/null && cmake --build --preset bench -j2 >"$OUT/build-bench.log" 2>&1 || {
  echo "bench build failed: see $OUT/build-bench.log"; exit 1; }

filter='SessionRoundTrip|TcpPingPongFloor|DecodeMsg10MiB|OrvikXmlReader|Expat|MRPLeaks40MiB|MRPCleanResult40MiB|MRPOpen40MiB|MRPCTR40MiB|MRPHMAC40MiB'
build/bench/bench/orvik_bench --benchmark_filter="$filter" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$OUT/bench.json" 2>"$OUT/bench.err" || {
  echo "benchmarks failed: see $OUT/bench.err"; exit 1; }

python3 - "$OUT/bench.json" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
med = {}
for b in runs:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].split("/")[0]
        # CPU time for work done on one thread; real time where the measure
        # is a wait for another thread or process.
        med[name] = b["real_time"] if "real_time" in b["run_name"] else b["cpu_time"]
        med[name + ":unit"] = b["time_unit"]

def row(what, own, floor, goal, sense):
    if own not in med or not all(f in med for f in floor):
        print(f"{what:44s} missing"); return
    o = med[own]; f = sum(med[x] for x in floor)
    ratio = o / f if sense == "x" else f / o
    unit = med[own + ":unit"]
    print(f"{what:44s} {o:10.2f} {unit:2s} {f:10.2f} {unit:2s} {ratio:7.2f}   goal {goal}")

print(f"{'measure (host, medians of 5)':44s} {'own':>13s} {'floor/peer':>13s} {'ratio':>7s}")
row("session round trip / TCP ping-pong", "BM_SessionRoundTrip", ["BM_TcpPingPongFloor"], "<= 3x", "x")
row("XML reader 32 MiB, speed vs expat", "BM_OrvikXmlReader", ["BM_Expat"], ">= 3.5", "/")
row("mrpCleanResult 40 MiB, speed vs mrpLeaks", "BM_MRPCleanResult40MiB", ["BM_MRPLeaks40MiB"], ">= 0.5", "/")
row("MRP envelope open 40 MiB / CTR + HMAC", "BM_MRPOpen40MiB", ["BM_MRPCTR40MiB", "BM_MRPHMAC40MiB"], "<= 1.2x", "x")
EOF

[ "${PERF_WINE:-1}" = 1 ] || exit 0
cmake --preset win64 >/dev/null && cmake --build --preset win64 -j2 --target msg_timing png_timing file_timing \
  >"$OUT/build-win64.log" 2>&1 || { echo "win64 timing tools failed to build: see $OUT/build-win64.log"; exit 1; }
source scripts/wine_env.sh
trap wine_stop EXIT
wine_start "$ROOT/build/wine-perf" 90 >/dev/null 2>&1
echo
echo "== under Wine: message decode (thread CPU time)"
wine64 build/win64/tools/msg_timing/msg_timing.exe 2>/dev/null
echo "== under Wine: PNG writers and reader, 1920x1080"
wine64 build/win64/tools/png_timing/png_timing.exe 2>/dev/null
echo "== under Wine: documents"
wine64 build/win64/tools/file_timing/file_timing.exe 2>/dev/null | tail -3
