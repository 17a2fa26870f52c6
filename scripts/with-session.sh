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
  # Xvfb takes a free display itself and tells its number, so that two
  # sessions started at once on one machine never race for the same one.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  n=$(tr -dc 0-9 <"$display_file")
  rm -f "$display_file"
  if [ -n "$n" ]; then
    export DISPLAY=:$n
    command -v openbox >/dev/null 2>&1 && { openbox >/dev/null 2>&1 & wm_pid=$!; }
  fi
fi
"$@"
status=$?
[ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
[ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
exit $status
