#!/usr/bin/env bash
# The fuzzing campaign: every libFuzzer target for SECONDS each (default 600),
# or until RUNS inputs when RUNS is set, one after another at low priority.
# Each target keeps its growing corpus in build/fuzz/campaign-NAME; at the end
# the inputs that add coverage are merged into the seed folder in tests/data,
# so the short runs of the test command start where the campaign ended.
# Prints one line per target: runs, coverage (edges), features, corpus size.
#   scripts/fuzz.sh 900            # 15 minutes each
#   RUNS=10000000 scripts/fuzz.sh 3600
#   ONLY="xml sql" scripts/fuzz.sh 60
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
SECONDS_EACH=${1:-600}
RUNS=${RUNS:--1}
MAX_LEN=${MAX_LEN:-4096}

cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j2 >build/fuzz-campaign-build.log 2>&1 || {
  echo "fuzz build failed: see build/fuzz-campaign-build.log"; exit 1; }

crashed=0
printf '%-14s %12s %8s %8s %8s %s\n' target runs cov ft corpus result
while read -r name program seeds; do
  if [ -n "${ONLY:-}" ] && [[ " $ONLY " != *" $name "* ]]; then continue; fi
  corpus="build/fuzz/campaign-$name"
  artifacts="build/fuzz/artifacts-$name/"
  mkdir -p "$corpus" "$artifacts"
  log="build/fuzz/campaign-$name.log"
  nice -n 19 "$program" -max_total_time="$SECONDS_EACH" -runs="$RUNS" -max_len="$MAX_LEN" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$corpus" "$seeds" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*')
  ft=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*')
  result=ok
  if [ "$rc" -ne 0 ]; then result="FOUND: $(ls "$artifacts" | head -3 | tr '\n' ' ')"; crashed=1; fi
  # Keep only what reaches new code (edges, not hit counts) beside the seeds
  # in the tree, so the tree gains a few files, not the whole corpus.
  before=$(ls "$seeds" | wc -l)
  nice -n 19 "$program" -merge=1 -use_counters=0 -max_len="$MAX_LEN" "$seeds" "$corpus" >"$log.merge" 2>&1
  after=$(ls "$seeds" | wc -l)
  printf '%-14s %12s %8s %8s %8s %s (+%d seeds)\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" \
    "$(ls "$corpus" | wc -l)" "$result" $((after - before))
done <build/fuzz/fuzzers.txt
exit "$crashed"
