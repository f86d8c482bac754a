#!/usr/bin/env bash
# pel-screenshot on a private Xvfb: --wait takes the picture once a window
# of the class shows, --close ends the desktop demo through its close
# request long before its own time is up, and a class that never shows
# fails. Run as: CloseTest.sh <pel-screenshot> <pel-desktop-demo>
set -euo pipefail
shot=$1
demo=$2
. "$(dirname "$0")/../../../scripts/private-desktop.sh"
start_private_x
use_private_folders

LSAN_OPTIONS=detect_leaks=0 "$demo" 600 >"$work/demo.out" 2>&1 &
demo_pid=$!
private_pids+=("$demo_pid")
"$shot" --wait PellamorDesktopDemo "$work/shown.png"
[ -s "$work/shown.png" ] || { echo "no picture"; exit 1; }
"$shot" --close PellamorDesktopDemo
if ! wait_for_exit "$demo_pid" 60; then
  echo "the demo did not end on the close request"
  exit 1
fi
if "$shot" --close NoSuchWindowClass 2>/dev/null; then
  echo "--close answered success without a window"
  exit 1
fi
echo "close request served"
