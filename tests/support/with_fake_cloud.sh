#!/usr/bin/env bash
# with_fake_cloud.sh FAKE_CLOUD [ARG...] -- COMMAND [ARG...]
# Starts the fake cloud program FAKE_CLOUD with its arguments, runs COMMAND with
# QV_FAKE_CLOUD_URL set to the cloud's http://127.0.0.1:PORT, stops the cloud and exits with
# COMMAND's status. For test programs that cannot start it themselves (the Windows ones under
# wine start the Linux build's). Without FAKE_CLOUD, COMMAND runs without the variable, and the
# test says that it cannot run.
set -uo pipefail
cloud=$1
shift
cloud_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  cloud_args+=("$1")
  shift
done
shift

if [ ! -x "$cloud" ]; then
  echo "with_fake_cloud: no fake cloud program at $cloud" >&2
  exec "$@"
fi
out=$(mktemp)
"$cloud" "${cloud_args[@]}" >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -f "$out"' EXIT
# The port is its first line.
for _ in $(seq 200); do
  if [ -s "$out" ]; then break; fi
  if ! kill -0 $pid 2>/dev/null; then
    echo "with_fake_cloud: $cloud ended before it served" >&2
    exit 1
  fi
  sleep 0.05
done
port=$(head -n 1 "$out")
if [ -z "$port" ]; then
  echo "with_fake_cloud: $cloud did not say its port" >&2
  exit 1
fi
QV_FAKE_CLOUD_URL="http://127.0.0.1:$port" "$@"
