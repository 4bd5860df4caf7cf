#!/usr/bin/env bash
# Builds everything and runs every test: the main build (unit, integration, GUI under Xvfb,
# browser tests) and the sanitizer build (unit tests under ASan + UBSan).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

JOBS=$(nproc)
WERROR=OFF
if [ "${CI:-}" = "true" ]; then WERROR=ON; fi

cmake -S . -B build -G Ninja -DQV_WERROR=$WERROR >/dev/null
cmake --build build -j "$JOBS"

cmake -S . -B build-asan -G Ninja -DQV_SANITIZE=ON -DQV_UNIT_ONLY=ON -DQV_WERROR=$WERROR >/dev/null
cmake --build build-asan -j "$JOBS"

status=0
# A private D-Bus session with an unlocked keyring and a virtual display, started here so
# that the tests need nothing from the machine's own session.
scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j "$(( JOBS > 8 ? 8 : JOBS ))" || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  scripts/with-test-session.sh ctest --test-dir build-asan -L unit --output-on-failure -j "$(( JOBS > 8 ? 8 : JOBS ))" || status=1
exit $status
