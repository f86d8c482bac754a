#!/usr/bin/env bash
# Runs the clock from a build folder. On a desktop it runs on $DISPLAY;
# without one it runs on a private Xvfb with private settings, data and
# runtime folders, writes screenshots under the build folder, and ends the
# clock with a close request so that it shuts down and writes its settings.
# The desktop demo program runs after it.
set -euo pipefail
build=${1:-build/release}
clock="$build/clock/pellamor"
shot="$build/tools/pel-screenshot"
class=Tamblor_WndClass

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$clock"
fi

shots="$build/screenshots"
mkdir -p "$shots"
. "$(dirname "$0")/private-desktop.sh"
start_private_x || { echo "run: Xvfb did not start" >&2; exit 1; }
use_private_folders
echo "run: no display; running on a private Xvfb at $DISPLAY"

start_and_watch "$work/clock.out" "$class" "$clock"
clock_pid=$program_pid
if [ -n "$window_shown" ]; then
  # Its window is up: the picture once it has faded in, then a close.
  sleep 1
  "$shot" "$shots/pellamor.png"
  "$shot" --close "$class"
  if wait_for_exit "$clock_pid" 20; then
    echo "run: the clock closed on request"
  else
    echo "run: the clock did not close within 20 s" >&2
  fi
  if [ -f "$XDG_CONFIG_HOME/pellamor/current-user.reg" ]; then
    cp "$XDG_CONFIG_HOME/pellamor/current-user.reg" "$shots/pellamor-settings.reg"
    echo "run: its settings as written at exit: $shots/pellamor-settings.reg"
  fi
else
  # The clock ended without showing a window.
  "$shot" "$shots/pellamor.png"
  echo "run: the clock ended without a window; it said:"
fi
sed 's/^/  /' "$work/clock.out"

# The demo says when its time is up and waits; the picture is taken then.
coproc DEMO { PEL_DEMO_WAIT=1 exec "$build/platform/desktop/pel-desktop-demo" 2; }
demo=$DEMO_PID
private_pids+=("$demo")
while read -r -t 60 line <&"${DEMO[0]}"; do
  [ "$line" = "ending" ] && break
done
"$shot" "$shots/desktop-demo.png"
echo >&"${DEMO[1]}"
wait "$demo" || true
echo "run: screenshots written to $shots/pellamor.png and $shots/desktop-demo.png"
