#!/usr/bin/env bash
# Runs the clock from a build folder. On a desktop it runs on $DISPLAY;
# without one it runs on a private Xvfb and writes screenshots under the
# build folder, with the desktop demo program beside it.
set -euo pipefail
build=${1:-build/release}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/clock/pellamor"
fi

shots="$build/screenshots"
mkdir -p "$shots"
work=$(mktemp -d)
xvfb=""
demo=""
cleanup() {
  [ -n "$demo" ] && kill "$demo" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the pipe.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
read -r -t 30 number <"$work/display" || { echo "run: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
echo "run: no display; running on a private Xvfb at $DISPLAY"

"$build/clock/pellamor"
"$build/tools/pel-screenshot" "$shots/pellamor.png"

# The demo says when its time is up and waits; the picture is taken then.
coproc DEMO { PEL_DEMO_WAIT=1 exec "$build/platform/desktop/pel-desktop-demo" 2; }
demo=$DEMO_PID
while read -r -t 60 line <&"${DEMO[0]}"; do
  [ "$line" = "ending" ] && break
done
"$build/tools/pel-screenshot" "$shots/desktop-demo.png"
echo >&"${DEMO[1]}"
wait "$demo" || true
demo=""
echo "run: screenshots written to $shots/pellamor.png and $shots/desktop-demo.png"
