#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring
# (the Secret Service) and a private Xvfb display with openbox.
set -uo pipefail
if [ -z "${VELTRIN_IN_SESSION:-}" ]; then
  export VELTRIN_IN_SESSION=1
  # A runtime folder given by the caller must exist and be private.
  if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -p "$XDG_RUNTIME_DIR" 2>/dev/null && chmod 700 "$XDG_RUNTIME_DIR"
  fi
  exec dbus-run-session -- bash "$0" "$@"
fi
echo -n veltrin-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 90 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:$n
    break
  done
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X${DISPLAY#:} ] && break; sleep 0.1; done
  command -v openbox >/dev/null 2>&1 && { openbox >/dev/null 2>&1 & wm_pid=$!; }
fi
"$@"
status=$?
[ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
[ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
exit $status
