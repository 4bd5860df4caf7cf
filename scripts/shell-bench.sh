#!/usr/bin/env bash
# Runs the window benchmarks in a network namespace and a test session of their own:
#   scripts/shell-bench.sh [--load N] [BUILD_DIR] [shell_bench arguments...]
# --load N keeps N cores busy for the whole run (one busy loop pinned to each of the last N
# cores), the steady background load the figures under load are taken with. BUILD_DIR defaults
# to build-bench. The machine's load average is printed before and after.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
load=0
if [ "${1:-}" = "--load" ]; then
  load="$2"
  shift 2
fi
build="$here/build-bench"
if [ $# -gt 0 ] && [ -d "$1" ]; then
  build="$1"
  shift
fi
bench="$(cd "$build" && pwd)/bin/shell_bench"
# A program of the build tree finds its resources from the source root.
cd "$here"
[ -x "$bench" ] || { echo "no $bench: build with -DQV_BUILD_BENCH=ON" >&2; exit 2; }

busy=()
stop_busy() { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_busy EXIT
cores="$(nproc)"
for ((i = 0; i < load; i++)); do
  taskset -c $(((cores - 1 - i) % cores)) sh -c 'while :; do :; done' &
  busy+=("$!")
done
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) (busy loops: $load of $cores cores)"
status=0
# The session bus's own chatter on standard error is left out.
unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$here/scripts/with-test-session.sh" "$bench" "$@" \
  2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2) | grep -v 'SpiRegistry' || status=$?
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
