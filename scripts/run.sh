#!/usr/bin/env bash
# Builds and runs the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/bin/quorvane ]; then exec build/bin/quorvane "$@"; fi
# Until the desktop program is built, start the gateway launcher on its own.
exec build/bin/quorvane-launcher --gateway-port 28789 "$@"
