#!/usr/bin/env bash
# Takes the README's pictures of the window with the demo pedal, on an X display of its own:
#   docs/screenshot.png          the window, a loop playing
#   docs/screenshot-message.png  the window with a message box in front
# Usage: scripts/screenshots.sh [display]   (default :93; BRUMO_BIN picks the binary)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
brumo_install_packages xvfb openbox xdotool imagemagick

display="${1:-:93}"
bin="${BRUMO_BIN:-}"
if [ -z "$bin" ]; then
    for candidate in build/release/brumo build/debug/brumo; do
        if [ -x "$candidate" ]; then bin="$candidate"; break; fi
    done
fi
if [ -z "$bin" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target brumo
    bin=build/release/brumo
fi

work="$(mktemp -d)"
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A fresh demo pedal and fresh preferences, so every run shows the same window.
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export DISPLAY="$display"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
"$bin" --demo >"$work/brumo.log" 2>&1 &
pids+=($!)

# The title turns to the pedal's model once the demo pedal is connected.
win=""
for _ in $(seq 100); do
    win="$(xdotool search --name '^Brumo\+$' 2>/dev/null | head -1 || true)"
    [ -n "$win" ] && break
    sleep 0.2
done
if [ -z "$win" ]; then
    echo "the window did not appear; brumo said:" >&2
    cat "$work/brumo.log" >&2
    exit 1
fi
xdotool windowactivate --sync "$win"
xdotool windowsize --sync "$win" 1100 700
xdotool windowmove --sync "$win" 90 50
sleep 3 # the connection message goes after 3 seconds

# Row r of the bank table sits 34 pixels below row r-1; the first row's centre is at
# (x, y0) in the window.
row() { echo $((130 + 34 * $1)); }
# Play BANK2 by double-click, let it run two seconds.
xdotool mousemove --window "$win" 520 "$(row 2)" click --repeat 2 --delay 80 1
sleep 2.2
mkdir -p docs
import -window "$win" docs/screenshot.png

# Stop, then BANK3, which holds no loop: Play asks the user to pick another bank.
xdotool key --window "$win" ctrl+period
xdotool mousemove --window "$win" 520 "$(row 3)" click 1
sleep 0.3
xdotool key --window "$win" space
sleep 1
eval "$(xdotool getwindowgeometry --shell "$win")"
import -window root -crop "${WIDTH}x$((HEIGHT + 30))+${X}+$((Y - 30))" +repage docs/screenshot-message.png
xdotool key Return
echo "docs/screenshot.png and docs/screenshot-message.png written"
