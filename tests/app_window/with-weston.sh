#!/usr/bin/env bash
# Runs a command as a client of a Wayland compositor of its own: weston's headless backend
# (no display, no X server), its desktop shell, a socket in a private runtime folder. The
# command sees only Wayland: DISPLAY is unset, Qt picks its platform by itself.
#   with-weston.sh [--width=W --height=H --scale=S] -- <command> [args...]
set -euo pipefail
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
runtime=$(mktemp -d)
chmod 700 "$runtime"
socket="lumetra-weston-$$"
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
  "${options[@]}" >"$runtime/weston.log" 2>&1 &
weston_pid=$!
cleanup() {
  kill "$weston_pid" 2>/dev/null || true
  wait "$weston_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
# The compositor is up when its socket is there and its shell has started.
for _ in $(seq 1 200); do
  if [ -S "$runtime/$socket" ] && grep -q "weston-desktop-shell" "$runtime/weston.log"; then break; fi
  if ! kill -0 "$weston_pid" 2>/dev/null; then cat "$runtime/weston.log" >&2; exit 1; fi
  sleep 0.05
done
[ -S "$runtime/$socket" ] || { echo "weston did not start" >&2; cat "$runtime/weston.log" >&2; exit 1; }
status=0
env -u DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland \
  "$@" || status=$?
exit "$status"
