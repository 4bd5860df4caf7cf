#!/usr/bin/env bash
# Builds and runs the desktop program against the real cloud.
#
# scripts/run.sh --local [--fresh]: runs it on this machine alone, for trying it out: the
# project's fake cloud with the trial account (demo@quorvane.local / demo-password: a small
# marketplace, a calendar, two tasks), the stand-in gateway and the machine's node as the
# gateway resources, a private keyring session and a home folder of its own under
# build/local-home, so nothing of the user's own account, keys or settings is touched. The home,
# its keyring and what the fake cloud holds (in the home's fake-cloud-state.json) stay for the
# next run; --fresh starts over with an empty one.
# QV_RUN_SKIP_BUILD=1 skips the set-up and the build (the build must exist).
set -euo pipefail
cd "$(dirname "$0")/.."

LOCAL=0
FRESH=0
if [ "${1:-}" = "--local" ]; then
  LOCAL=1
  shift
  if [ "${1:-}" = "--fresh" ]; then
    FRESH=1
    shift
  fi
fi

# QV_BUILD_DIR names another build folder (default: build).
BUILD="${QV_BUILD_DIR:-build}"

if [ -z "${QV_RUN_SKIP_BUILD:-}" ]; then
  bash scripts/setup.sh
  cmake -S . -B "$BUILD" -G Ninja >/dev/null
  cmake --build "$BUILD" -j "$(nproc)"
fi

if [ "$LOCAL" = 0 ]; then
  if [ -x "$BUILD"/bin/quorvane ]; then exec "$BUILD"/bin/quorvane "$@"; fi
  # Until the desktop program is built, start the gateway launcher on its own.
  exec "$BUILD"/bin/quorvane-launcher --gateway-port 28789 "$@"
fi

# --- local mode ----------------------------------------------------------------------
DEMO_EMAIL="demo@quorvane.local"
DEMO_PASSWORD="demo-password"

ROOT="$(pwd)"
LOCAL_HOME="${QV_LOCAL_HOME:-$ROOT/build/local-home}"
if [ "$FRESH" = 1 ]; then
  case "$LOCAL_HOME" in
    "" | / | "$HOME" | "$HOME"/) echo "run.sh: --fresh would remove $LOCAL_HOME; refused" >&2; exit 1 ;;
  esac
  rm -rf -- "$LOCAL_HOME"
fi

# A private D-Bus session with its own unlocked keyring (and a display when there is none); the
# keyring's files live in the trial home, so its secrets and keys are there at the next run.
if [ -z "${QV_IN_TEST_SESSION:-}" ]; then
  mkdir -p "$LOCAL_HOME/.local/share"
  QV_RUN_SKIP_BUILD=1 QV_TEST_SESSION_DATA="$LOCAL_HOME/.local/share" exec scripts/with-test-session.sh "$0" --local "$@"
fi

for program in "$BUILD"/bin/quorvane "$BUILD"/bin/qv-fake-cloud; do
  [ -x "$program" ] || { echo "run.sh: $program is not built" >&2; exit 1; }
done

RESOURCES="$LOCAL_HOME/resources"
mkdir -p "$LOCAL_HOME"
sh tests/stand_in_gateway/make-trial-resources.sh "$RESOURCES"

CLOUD_OUT="$(mktemp /tmp/qv-local-cloud.XXXXXX)"
"$BUILD"/bin/qv-fake-cloud --account "$DEMO_EMAIL:$DEMO_PASSWORD" --trial --state "$LOCAL_HOME/fake-cloud-state.json" >"$CLOUD_OUT" &
CLOUD_PID=$!
stop_cloud() {
  kill "$CLOUD_PID" 2>/dev/null || true
  wait "$CLOUD_PID" 2>/dev/null || true
  rm -f "$CLOUD_OUT"
}
trap stop_cloud EXIT

PORT=""
for _ in $(seq 1 100); do
  PORT="$(head -n 1 "$CLOUD_OUT" 2>/dev/null || true)"
  [ -n "$PORT" ] && break
  kill -0 "$CLOUD_PID" 2>/dev/null || break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "run.sh: the fake cloud did not start" >&2; exit 1; }
CLOUD="http://127.0.0.1:$PORT"

echo "[run.sh] local mode: fake cloud at $CLOUD; sign in as $DEMO_EMAIL / $DEMO_PASSWORD" >&2
# Whatever the developer's own environment holds for the real cloud stays out.
unset VORA_API_KEY VORA_URL BRENMOOR_VORA_URL QV_USER_TIER
status=0
HOME="$LOCAL_HOME" XDG_CONFIG_HOME="$LOCAL_HOME/.config" XDG_CACHE_HOME="$LOCAL_HOME/.cache" XDG_DATA_HOME="$LOCAL_HOME/.local/share" \
  QV_RESOURCES_DIR="$RESOURCES" VORA_BASE="$CLOUD" VORA_API_URL="$CLOUD" \
  "$BUILD"/bin/quorvane "$@" || status=$?
exit "$status"
