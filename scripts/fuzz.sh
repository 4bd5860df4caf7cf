#!/usr/bin/env bash
# Runs every fuzz target of build/ side by side, each for SECONDS (default 300) with at most
# JOBS (default 6) at once, on the corpora its test uses; prints each one's runs and coverage.
#   scripts/fuzz.sh [SECONDS] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-300}
JOBS=${2:-6}
LOGS=build/fuzz/logs
mkdir -p "$LOGS"
# The targets' command lines come from their tests, so the seed folders are named once.
ctest --test-dir build -L unit --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    cmd = t.get("command") or []
    if any(a.startswith("-max_total_time=") for a in cmd):
        print(t["name"] + "\t" + "\t".join(cmd))
' >"$LOGS/targets.tsv"
run_one() {
  IFS=$'\t' read -r -a f <<<"$1"
  name=${f[0]}
  cmd=("${f[@]:1}")
  cmd=("${cmd[@]/#-max_total_time=*/-max_total_time=$SECONDS_EACH}")
  # What a run finds is kept beside its log, not in the current folder.
  cmd=("${cmd[0]}" "-artifact_prefix=$LOGS/$name-" "${cmd[@]:1}")
  if "${cmd[@]}" >"$LOGS/$name.log" 2>&1; then status=ok; else status=FAILED; fi
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$LOGS/$name.log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$LOGS/$name.log" | tail -1 || true)
  printf '%-32s %-6s runs %-12s %s\n' "$name" "$status" "${runs:-?}" "$cov"
  [ "$status" = ok ]
}
export -f run_one
export SECONDS_EACH LOGS
tr '\n' '\0' <"$LOGS/targets.tsv" | xargs -0 -P "$JOBS" -I{} bash -c 'run_one "$1"' _ {}
