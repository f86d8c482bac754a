#!/usr/bin/env bash
# The real clock with its skin and character on a private Xvfb, with private
# settings, data and runtime folders: its window (class, title, size, 32-bit
# visual, kept off the task bar), the picture at fixed face points, a second
# copy that ends at once, and a close request that writes the settings.
# Run as: ClockXvfbTest.sh <pellamor> <pel-screenshot> <screenshot folder>
set -euo pipefail
clock=$1
shot=$2
keep=$3
. "$(dirname "$0")/../../scripts/private-desktop.sh"
start_private_x
use_private_folders
export LSAN_OPTIONS=detect_leaks=0
fail() { echo "FAIL: $*"; exit 1; }

"$clock" >"$work/clock.out" 2>&1 &
clock_pid=$!
private_pids+=("$clock_pid")
"$shot" --wait Tamblor_WndClass "$work/first.png" || fail "no clock window"
sleep 1  # the fade-in is over
mkdir -p "$keep"
"$shot" "$keep/clock-xvfb.png"

# The window.
id=$(xwininfo -root -tree | awk '/"Pellamor Clock"/ && /Tamblor_WndClass/ {print $1; exit}')
[ -n "$id" ] || fail "no window of class Tamblor_WndClass titled \"Pellamor Clock\""
info=$(xwininfo -id "$id")
depth=$(awk '/Depth:/ {print $2}' <<<"$info")
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
left=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
top=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
[ "$depth" = 32 ] || fail "visual depth $depth, not 32"
[ "$width x $height" = "296 x 132" ] || fail "window $width x $height, not the face's 296 x 132"
xprop -id "$id" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR ||
  fail "the window is on the task bar"

# Face points: clear outside the rounded panel, opaque inside it.
convert "$keep/clock-xvfb.png" ppm:- 2>/dev/null | python3 -c '
import sys
left, top = int(sys.argv[1]), int(sys.argv[2])
data = sys.stdin.buffer.read()
magic, size, depth, pixels = data.split(b"\n", 3)
w, h = map(int, size.split())
def at(x, y):
    i = ((top + y) * w + left + x) * 3
    return tuple(pixels[i:i + 3])
bad = []
for x, y in [(0, 0), (2, 2), (295, 0), (0, 131), (295, 131)]:
    if at(x, y) != (0, 0, 0): bad.append(("clear", x, y, at(x, y)))
for x, y in [(100, 100), (150, 100), (200, 120), (7, 66)]:
    if min(at(x, y)) < 150: bad.append(("opaque", x, y, at(x, y)))
for b in bad: print("FAIL: face point", *b)
sys.exit(1 if bad else 0)
' "$left" "$top" || exit 1

# The libraries of downloads, the synthesizer, sounds and rare picture
# formats are opened when first used, not at start.
late=$(grep -oE 'lib(curl|fluidsynth|gstreamer-1\.0|gstapp-1\.0|tiff|gif)\.so[.0-9]*' \
  "/proc/$clock_pid/maps" | sort -u | tr '\n' ' ' || true)
[ -z "$late" ] || fail "loaded at start: $late"

# A second copy ends at once and adds no window.
LSAN_OPTIONS=detect_leaks=0 timeout 20 "$clock" >"$work/second.out" 2>&1 ||
  fail "the second copy did not end with status 0"
count=$(xwininfo -root -tree | grep -c '"Pellamor Clock"' || true)
[ "$count" = 1 ] || fail "$count clock windows after a second start"

# A close request: the clock fades out, writes its settings and ends.
"$shot" --close Tamblor_WndClass
wait_for_exit "$clock_pid" 30 || fail "the clock did not end on the close request"
settings="$XDG_CONFIG_HOME/pellamor/current-user.reg"
[ -f "$settings" ] || fail "no settings written"
for value in '"flags"=dword:00000000' '"wp_chg_interval"=dword:00000708' \
             '"timer_minute"=dword:0000001e' '"wall_paper_index"=dword:ffffffff' \
             '"left"=dword:00000000' '"top"=dword:00000000'; do
  grep -qF "$value" "$settings" || fail "settings lack $value"
done
echo "the clock ran on Xvfb"
