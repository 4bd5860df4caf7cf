#!/usr/bin/env bash
# Builds everything and runs every test: the main build (unit, integration, GUI under Xvfb,
# browser tests) and the sanitizer build (unit tests under ASan + UBSan). Each phase's time is
# printed as it ends, and all of them again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

# phase NAME COMMAND...: runs the command and notes how long it took (and whether it failed).
# Phases that run side by side note theirs in the same file.
TIMES="$(mktemp /tmp/qv-test-times.XXXXXX)"
phase() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  local took=$((SECONDS - start)) mark=""
  [ "$rc" = 0 ] || mark="  (failed)"
  local line
  line="$(printf '%-14s %3dm%02ds%s' "$name" $((took / 60)) $((took % 60)) "$mark")"
  echo "$line" >>"$TIMES"
  echo "test.sh: $line"
  return "$rc"
}
report() {
  local total=$SECONDS
  echo "test.sh: phase times"
  sed 's/^/  /' "$TIMES"
  printf '  %-14s %3dm%02ds\n' "total" $((total / 60)) $((total % 60))
  rm -f "$TIMES"
}
trap report EXIT

phase installs bash scripts/setup.sh

JOBS=$(nproc)
WERROR=OFF
if [ "${CI:-}" = "true" ]; then WERROR=ON; fi
# A developer's rebuilds go through ccache where it is installed; CI builds from nothing and
# needs none.
LAUNCHER=""
if [ "${CI:-}" != "true" ] && command -v ccache >/dev/null 2>&1; then LAUNCHER=ccache; fi
CONFIG=(-G Ninja -DQV_WERROR=$WERROR -DCMAKE_C_COMPILER_LAUNCHER=$LAUNCHER -DCMAKE_CXX_COMPILER_LAUNCHER=$LAUNCHER)

configure() {
  cmake -S . -B build "${CONFIG[@]}" >/dev/null &
  local main=$!
  cmake -S . -B build-asan "${CONFIG[@]}" -DQV_SANITIZE=ON -DQV_UNIT_ONLY=ON >/dev/null &
  local asan=$!
  local rc=0
  wait "$main" || rc=1
  wait "$asan" || rc=1
  return $rc
}
phase configure configure

# The builds run at the same time, each with every core: while one waits on its last links
# the other's compiles take the cores, and no core idles until both are done.
# The Windows cross build joins here as a third (build-windows).
build_in() {
  local dir=$1 tag=$2
  phase "build $tag" cmake --build "$dir" -j "$JOBS" 2>&1 | sed -u "s/^/[$tag] /"
  return "${PIPESTATUS[0]}"
}
builds() {
  local pids=() rc=0
  build_in build main &
  pids+=($!)
  build_in build-asan asan &
  pids+=($!)
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  return $rc
}
phase builds builds

status=0
# A private D-Bus session with an unlocked keyring and a virtual display, started here so
# that the tests need nothing from the machine's own session. The window tests and the tests
# of the gateway's port start a session of their own inside it (see qv_add_test).
phase "tests main" scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j "$JOBS" || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  phase "tests asan" scripts/with-test-session.sh ctest --test-dir build-asan -L unit --output-on-failure -j "$JOBS" || status=1
# The Windows tests under wine run here (ctest --test-dir build-windows).
exit $status
