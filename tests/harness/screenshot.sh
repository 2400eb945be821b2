#!/usr/bin/env bash
# Runs a program on a private Xvfb display with Qt's X11 platform:
#   screenshot.sh PROGRAM ARGS...
# (a program that writes a picture, its path first, or a test program with its options).
# Exits 77 (skipped) where Xvfb is not installed. KV_SCREEN sets the screen's size (1024x768).
# KV_WM=openbox runs a window manager on the display, so windows get the frames and the
# work area a desktop gives them (and are placed by it where they ask for no place).
set -uo pipefail
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
if [ -n "${KV_WM:-}" ] && ! command -v "$KV_WM" >/dev/null; then
  echo "$KV_WM is not installed"; exit 77
fi
work=$(mktemp -d)
wm=""
trap '[ -n "$wm" ] && kill "$wm" 2>/dev/null; kill "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
# -displayfd lets the server pick a free display itself, so parallel runs never collide.
# -noreset: without it the server starts over whenever its last client leaves, and a client
# that connects while it does (the window manager after a probe, the program after the
# window manager's check) is refused: "Failed to open the display".
Xvfb -displayfd 3 -screen 0 "${KV_SCREEN:-1024x768}x24" -nolisten tcp -noreset \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
if [ -n "${KV_WM:-}" ]; then
  # Its own empty configuration: nothing of the machine's or the user's is read.
  mkdir -p "$work/config" "$work/home"
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/config" \
    "$KV_WM" --sm-disable >"$work/wm.log" 2>&1 &
  wm=$!
  # Up once it has announced itself on the root window.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    { echo "$KV_WM did not start:"; cat "$work/wm.log"; exit 1; }
fi
export QT_QPA_PLATFORM=xcb
# A picture's folder is made; a test program's options (--gtest_filter=...) are no path.
case "${2:-}" in
  -* | "") ;;
  *) mkdir -p "$(dirname "$2")" ;;
esac
"$@"
