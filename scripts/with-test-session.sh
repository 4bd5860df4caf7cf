#!/usr/bin/env bash
# Runs a command inside a private test session: its own D-Bus session bus with an unlocked
# gnome-keyring (the Secret Service) and, when no display is set, an Xvfb display.
set -euo pipefail
if [ -z "${QV_IN_TEST_SESSION:-}" ]; then
  export QV_IN_TEST_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

cleanup() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -n "${KEYRING_PID:-}" ] && kill "$KEYRING_PID" 2>/dev/null || true
  [ -n "${QV_TEST_XDG_DIR:-}" ] && rm -rf "$QV_TEST_XDG_DIR" || true
}
trap cleanup EXIT

# The keyring daemon keeps its files under XDG_DATA_HOME; keep them out of the user's. A caller
# that wants them kept between runs names its own folder in QV_TEST_SESSION_DATA.
if [ -n "${QV_TEST_SESSION_DATA:-}" ]; then
  mkdir -p "$QV_TEST_SESSION_DATA"
  export XDG_DATA_HOME="$QV_TEST_SESSION_DATA"
else
  QV_TEST_XDG_DIR="$(mktemp -d /tmp/qv-test-xdg.XXXXXX)"
  export XDG_DATA_HOME="$QV_TEST_XDG_DIR"
fi
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  eval "$(printf 'qv-test\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  KEYRING_PID="${GNOME_KEYRING_PID:-}"
  export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-}"
fi

if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
      XVFB_PID=$!
      export DISPLAY=":$n"
      for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      break
    fi
  done
fi

"$@"
