#!/usr/bin/env bash
# Runs a command inside a private test session: its own D-Bus session bus with an unlocked
# gnome-keyring (the Secret Service) and, when no display is set, an Xvfb display.
#
#   with-test-session.sh [--own-session] [--own-display] [--own-network] [--] command [args...]
#
# --own-session  a bus and keyring of its own even inside another test session: for test cases
#                that run side by side and would otherwise share the keyring's entries.
# --own-display  an Xvfb display of its own even when one is set: a window test moves the
#                pointer and the keyboard focus, so two of them never share a display.
# --own-network  a network namespace of its own with only its loopback up: a test that binds the
#                gateway's fixed port, and the servers it starts, are seen by nothing else. Root
#                gets it directly; another user through a user namespace, mapped back to the
#                same user inside. Fails when the kernel allows neither.
# --probe-network  exits 0 when --own-network can be had here, else 1; starts nothing else.
#
# --own-display and --own-network imply --own-session: a display belongs with its session, and a
# session bus made outside a network namespace may not be reachable inside it.
set -euo pipefail

own_display=0 own_network=0 probe=0 new_session=0 session_started=0 network_made=0 map_back=""
while [ $# -gt 0 ]; do
  case "$1" in
    --own-display) own_display=1 new_session=1 ;;
    --own-network) own_network=1 new_session=1 ;;
    --probe-network) own_network=1 probe=1 ;;
    # Internal: the network namespace is made; bring its loopback up (and map the user back).
    --network-made=*) network_made=1 map_back="${1#--network-made=}" ;;
    --own-session) new_session=1 ;;
    # Internal: this run is the one that dbus-run-session started.
    --session-started) session_started=1 ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done

flags=()
[ "$own_display" = 1 ] && flags+=(--own-display)
[ "$new_session" = 1 ] && flags+=(--own-session)
[ "$probe" = 1 ] && flags+=(--probe-network)

# The network namespace comes first, so that the session's bus and display are made inside it.
if [ "$own_network" = 1 ] && [ "$network_made" = 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- "$0" --network-made= "${flags[@]}" -- "$@"
  fi
  exec unshare --user --map-root-user --net -- "$0" --network-made="$(id -u):$(id -g)" "${flags[@]}" -- "$@"
fi
if [ "$network_made" = 1 ]; then
  ip_cmd="$(command -v ip || echo /usr/sbin/ip)"
  "$ip_cmd" link set lo up
  if [ "$probe" = 1 ]; then exit 0; fi
  if [ -n "$map_back" ]; then
    # Root only within the user namespace, which the loopback needed; the test runs as its user.
    exec unshare --user --map-user="${map_back%%:*}" --map-group="${map_back##*:}" -- "$0" "${flags[@]}" -- "$@"
  fi
fi
if [ "$session_started" = 0 ] && { [ -z "${QV_IN_TEST_SESSION:-}" ] || [ "$new_session" = 1 ]; }; then
  export QV_IN_TEST_SESSION=1
  exec dbus-run-session -- "$0" --session-started "${flags[@]}" -- "$@"
fi

cleanup() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -n "${KEYRING_PID:-}" ] && kill "$KEYRING_PID" 2>/dev/null || true
  [ -n "${QV_TEST_XDG_DIR:-}" ] && rm -rf "$QV_TEST_XDG_DIR" || true
}
trap cleanup EXIT

# The keyring daemon keeps its files under XDG_DATA_HOME; keep them out of the user's. A caller
# that wants them kept between runs names its own folder in QV_TEST_SESSION_DATA.
QV_TEST_XDG_DIR="$(mktemp -d /tmp/qv-test-xdg.XXXXXX)"
if [ -n "${QV_TEST_SESSION_DATA:-}" ]; then
  mkdir -p "$QV_TEST_SESSION_DATA"
  export XDG_DATA_HOME="$QV_TEST_SESSION_DATA"
else
  export XDG_DATA_HOME="$QV_TEST_XDG_DIR/data"
fi
# The keyring daemon finds a running one by its control socket in XDG_RUNTIME_DIR: a folder of
# this session's own, so that sessions started side by side each get their own daemon.
mkdir -p -m 700 "$QV_TEST_XDG_DIR/runtime"
export XDG_RUNTIME_DIR="$QV_TEST_XDG_DIR/runtime"
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  eval "$(printf 'qv-test\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  KEYRING_PID="${GNOME_KEYRING_PID:-}"
  export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-}"
fi

if { [ "$own_display" = 1 ] || [ -z "${DISPLAY:-}" ]; } && command -v Xvfb >/dev/null 2>&1; then
  # Xvfb takes the first free display number and writes it once it accepts connections, so
  # displays started side by side never race for one number. It can still end at once when
  # another server's lock file goes away while it reads it: then it is started again.
  number=""
  for _ in 1 2 3 4 5; do
    exec {display_fd}< <(exec Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>&1 >/dev/null 2>"$QV_TEST_XDG_DIR/xvfb.log")
    XVFB_PID=$!
    read -r -t 30 -u "$display_fd" number || true
    exec {display_fd}<&-
    [ -n "$number" ] && break
    kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  done
  if [ -n "$number" ]; then
    export DISPLAY=":$number"
  elif [ "$own_display" = 1 ]; then
    echo "with-test-session: Xvfb gave no display:" >&2
    cat "$QV_TEST_XDG_DIR/xvfb.log" >&2
    exit 1
  fi
fi

"$@"
