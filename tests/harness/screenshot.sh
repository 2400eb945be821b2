#!/usr/bin/env bash
# Runs a program on a private Xvfb display with Qt's X11 platform:
#   screenshot.sh PROGRAM ARGS...
# Exits 77 (skipped) where Xvfb is not installed. KV_SCREEN sets the screen's size (1024x768).
set -uo pipefail
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
# -displayfd lets the server pick a free display itself, so parallel runs never collide.
Xvfb -displayfd 3 -screen 0 "${KV_SCREEN:-1024x768}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
mkdir -p "$(dirname "$2")"
"$@"
