#!/usr/bin/env bash
# Builds everything and runs every test: the main build (unit, integration, GUI under Xvfb,
# browser tests), the sanitizer build (unit tests under ASan + UBSan) and the Windows cross build
# (its tests under wine). Each phase's time is printed as it ends, and all of them at the end.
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
  line="$(printf '%-18s %3dm%02ds  (from %dm%02ds)%s' "$name" $((took / 60)) $((took % 60)) \
    $((start / 60)) $((start % 60)) "$mark")"
  echo "$line" >>"$TIMES"
  echo "test.sh: $line"
  return "$rc"
}
report() {
  local total=$SECONDS
  echo "test.sh: phase times"
  sed 's/^/  /' "$TIMES"
  printf '  %-18s %3dm%02ds\n' "total" $((total / 60)) $((total % 60))
  rm -f "$TIMES" "$TIMES".*
}
trap report EXIT
SECONDS=0

# The Linux builds' packages first; the Windows lane installs its own (compilers, wine, its two
# libraries) while the Linux builds compile.
phase installs bash scripts/setup.sh linux

JOBS=$(nproc)
WERROR=OFF
if [ "${CI:-}" = "true" ]; then WERROR=ON; fi
# A developer's rebuilds go through ccache where it is installed; CI builds from nothing and
# needs none.
LAUNCHER=""
if [ "${CI:-}" != "true" ] && command -v ccache >/dev/null 2>&1; then LAUNCHER=ccache; fi
CONFIG=(-G Ninja -DQV_WERROR=$WERROR -DCMAKE_C_COMPILER_LAUNCHER=$LAUNCHER -DCMAKE_CXX_COMPILER_LAUNCHER=$LAUNCHER)

# The builds' optimisation as the default build type's, without its debug information, which
# takes a good part of the compile and link time; the sanitizer build keeps line tables for its
# reports and optimises less, which compiles faster.
MAIN_FLAGS=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
ASAN_FLAGS=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1 -DNDEBUG")

configure() {
  local pids=() rc=0
  cmake -S . -B build "${CONFIG[@]}" "${MAIN_FLAGS[@]}" >/dev/null &
  pids+=($!)
  cmake -S . -B build-asan "${CONFIG[@]}" "${ASAN_FLAGS[@]}" -DQV_SANITIZE=ON -DQV_UNIT_ONLY=ON >/dev/null &
  pids+=($!)
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  return $rc
}
phase configure configure

# tagged TAG COMMAND...: the command's output with each line marked by its lane.
tagged() {
  local tag=$1
  shift
  "$@" 2>&1 | sed -u "s/^/[$tag] /"
  return "${PIPESTATUS[0]}"
}

# Three lanes run side by side, so that no core idles while another lane waits. The main build
# is the longest road (its tests take the longest), so it has every core first; the sanitizer and
# the Windows builds run at the lowest priority, so they take only the cores the main build
# leaves (its links, its tests' waits on windows and pages). The Windows tests start the main
# build's stand-ins, so they wait for that build too.
SANITIZER_ENV=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
lane_main() {
  if ! phase "build main" tagged main cmake --build build -j "$JOBS"; then
    touch "$TIMES.main-failed"
    return 1
  fi
  touch "$TIMES.main-built"
  # A private D-Bus session with an unlocked keyring and a virtual display, started here so that
  # the tests need nothing from the machine's own session. The window tests and the tests of the
  # gateway's port start a session of their own inside it (see qv_add_test).
  phase "tests main" tagged main main_tests
}
main_tests() {
  scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j "$JOBS" && return 0
  # Headless Chromium now and then draws no frame for half a minute, which stalls a page action
  # past its time-out: when only page tests failed, they run once more. Any other failure stands.
  local failed browser t
  failed="$(sed 's/^[0-9]*://' build/Testing/Temporary/LastTestsFailed.log 2>/dev/null)" || return 1
  [ -n "$failed" ] || return 1
  browser="$(ctest --test-dir build -N -L browser | sed -n 's/^ *Test *#[0-9]*: //p')"
  for t in $failed; do grep -qx "$t" <<<"$browser" || return 1; done
  echo "test.sh: only page tests failed; running them once more:" $failed
  scripts/with-test-session.sh ctest --test-dir build --output-on-failure --rerun-failed
}
lane_asan() {
  phase "build asan" tagged asan nice -n 19 cmake --build build-asan -j "$JOBS" || return 1
  phase "tests asan" tagged asan env "${SANITIZER_ENV[@]}" scripts/with-test-session.sh \
    ctest --test-dir build-asan -L unit --output-on-failure -j "$JOBS"
}
lane_windows() {
  phase "installs windows" tagged windows nice -n 19 bash scripts/setup.sh windows || return 1
  phase "configure windows" cmake -S . -B build-windows "${CONFIG[@]}" "${MAIN_FLAGS[@]}" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null || return 1
  phase "build windows" tagged windows nice -n 19 cmake --build build-windows -j "$(( (JOBS + 1) / 2 ))" ||
    return 1
  until [ -e "$TIMES.main-built" ] || [ -e "$TIMES.main-failed" ]; do sleep 1; done
  if [ -e "$TIMES.main-failed" ]; then
    echo "[windows] the Windows tests need the main build's stand-ins, and that build failed" >&2
    return 1
  fi
  phase "tests windows" tagged windows ctest --test-dir build-windows --output-on-failure -j "$JOBS"
}

status=0
pids=()
lane_main &
pids+=($!)
lane_asan &
pids+=($!)
lane_windows &
pids+=($!)
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
