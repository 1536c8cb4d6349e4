#!/usr/bin/env bash
# Drives the editor in a real X window (run inside xvfb-run): hover shows a
# read-out, leaving hides it, typing into the freq read-out sets the parameter,
# dragging a knob moves its parameter. Saves screenshots into the given folder.
# Usage: editor_window_test.sh HOST_BINARY SCREENSHOT_DIR
set -uo pipefail
host="$1"
shots="$2"
mkdir -p "$shots"
log="$(mktemp)"
failures=0
passes=0

# With no window manager running (and the server started with -noreset so that
# they last), the atoms that a window manager would create
# do not exist yet, and JUCE asks for them only if they exist: create them.
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE _NET_WM_PING \
            _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_ALLOWED_ACTIONS \
            _NET_WM_ACTION_MINIMIZE _NET_WM_ACTION_CLOSE _NET_FRAME_EXTENTS _NET_WORKAREA _MOTIF_WM_HINTS; do
    xprop -root -f "$atom" 8s -set "$atom" quillfen-test
done

"$host" >"$log" 2>&1 &
host_pid=$!
trap 'kill $host_pid 2>/dev/null; rm -f "$log"' EXIT

for _ in $(seq 100); do grep -q ready "$log" && break; sleep 0.1; done
sleep 1.5

check() {
    if [ "$1" = 0 ]; then passes=$((passes + 1)); echo "ok: $2"; else failures=$((failures + 1)); echo "FAILED: $2"; fi
}

# Mean brightness (0..1) of a window rectangle WxH+X+Y in a screenshot.
brightness() { convert "$1" -crop "$2" +repage -colorspace Gray -format '%[fx:mean]' info:; }

xdotool mousemove 690 490; sleep 0.5
import -window root "$shots/editor-rest.png"
rest=$(brightness "$shots/editor-rest.png" 138x20+106+118)

# Hover the gain knob: its read-out (black at 70 %, white text) appears above it.
xdotool mousemove 175 217; sleep 0.6
import -window root "$shots/editor-readout.png"
shown=$(brightness "$shots/editor-readout.png" 138x20+106+118)
awk -v a="$shown" -v b="$rest" 'BEGIN { exit !(a != b) }'; check $? "hovering the gain knob shows its read-out ($rest -> $shown)"

# Leave: hidden again.
xdotool mousemove 690 490; sleep 0.6
import -window root "$shots/editor-left.png"
left=$(brightness "$shots/editor-left.png" 138x20+106+118)
awk -v a="$left" -v b="$rest" 'BEGIN { d = a - b; exit !(d < 0.01 && d > -0.01) }'; check $? "leaving hides the read-out ($left)"

# Reveal the freq read-out through its hover area, click it, type, Return.
xdotool mousemove 271 340; sleep 0.6
xdotool click 1; sleep 0.5
xdotool key ctrl+a; xdotool type --delay 40 "2 kHz"; xdotool key Return; sleep 0.6
grep -q "^param freq 300" "$log"; check $? "typing 2 kHz into the freq read-out sets freq to 300 Hz"

# Drag the output knob upwards.
xdotool mousemove 525 217 mousedown 1; sleep 0.2
for y in 210 200 190 180 170; do xdotool mousemove 525 $y; sleep 0.05; done
xdotool mouseup 1; sleep 0.5
grep -q "^param output" "$log"; check $? "dragging the output knob changes output"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
