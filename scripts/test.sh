#!/usr/bin/env bash
# Builds everything and runs every test: the main build (unit, integration, GUI under Xvfb,
# browser tests), the sanitizer build (unit tests under ASan + UBSan) and the Windows cross
# build (its tests under wine, against the main build's stand-ins).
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

cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DQV_WERROR=$WERROR >/dev/null
cmake --build build-windows -j "$JOBS"

status=0
# A private D-Bus session with an unlocked keyring and a virtual display, started here so
# that the tests need nothing from the machine's own session.
scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j "$(( JOBS > 8 ? 8 : JOBS ))" || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  scripts/with-test-session.sh ctest --test-dir build-asan -L unit --output-on-failure -j "$(( JOBS > 8 ? 8 : JOBS ))" || status=1
ctest --test-dir build-windows --output-on-failure -j "$(( JOBS > 8 ? 8 : JOBS ))" || status=1
exit $status
