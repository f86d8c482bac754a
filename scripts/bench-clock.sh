#!/usr/bin/env bash
# Measures the clock on a private Xvfb with private folders, and prints each
# figure beside its goal:
#   start to first presented frame, from the clock's debug output (< 150 ms)
#   CPU over 30 s of a static face (< 1% of a core)
#   resident memory after that (< 40 MB)
# The first frame is the first debug line matching $BENCH_FRAME_PATTERN
# (default "first frame"); without one, the time until the clock's window
# is shown is printed instead, and said so.
set -euo pipefail
build=${1:-build/release}
clock="$build/clock/pellamor"
shot="$build/tools/pel-screenshot"
class=Tamblor_WndClass
pattern=${BENCH_FRAME_PATTERN:-first frame}
seconds=${BENCH_SECONDS:-30}

. "$(dirname "$0")/private-desktop.sh"
start_private_x || { echo "bench-clock: Xvfb did not start" >&2; exit 1; }
use_private_folders

# Milliseconds from the shell's own clock: no process is started to read it,
# so a busy machine does not add the start of one to each stamp.
now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $(( t / 1000 )); }

# Each line of the clock's output, with the milliseconds since the start.
mkfifo "$work/output"
start=$(now_ms)
( while IFS= read -r line; do t=${EPOCHREALTIME/[.,]/}; echo "$(( t / 1000 - start )) $line"; done \
    <"$work/output" >"$work/clock.log" ) &
stamper=$!
private_pids+=("$stamper")
start_and_watch "$work/output" "$class" "$clock"
clock_pid=$program_pid
shown=""
[ -n "$window_shown" ] && shown=$(( $(now_ms) - start ))
if ! kill -0 "$clock_pid" 2>/dev/null; then
  wait "$stamper" 2>/dev/null || true
  echo "bench-clock: the clock ended before it could be measured; it said:"
  sed 's/^[0-9]* /  /' "$work/clock.log"
  exit 0
fi

frame=$(grep -i -m1 -- "$pattern" "$work/clock.log" | cut -d' ' -f1 || true)
if [ -n "$frame" ]; then
  printf 'start to first presented frame: %d ms (goal < 150 ms)\n' "$frame"
elif [ -n "$shown" ]; then
  printf 'start to first presented frame: not in the debug output; window shown after %d ms (goal < 150 ms)\n' "$shown"
else
  echo "start to first presented frame: not seen (goal < 150 ms)"
fi

# CPU: user and system ticks of the process over the quiet period.
ticks() { awk '{ print $14 + $15 }' "/proc/$clock_pid/stat"; }
hz=$(getconf CLK_TCK)
sleep 2  # past the fade-in
before=$(ticks)
sleep "$seconds"
after=$(ticks)
awk -v d=$(( after - before )) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "CPU over %d s of a static face: %.2f%% of a core (goal < 1%%)\n", s, 100 * d / (hz * s) }'

rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$clock_pid/status")
awk -v k="$rss" 'BEGIN { printf "resident memory: %.1f MB (goal < 40 MB)\n", k / 1024 }'

"$shot" --close "$class" || true
wait_for_exit "$clock_pid" 20 || echo "bench-clock: the clock did not close within 20 s" >&2
