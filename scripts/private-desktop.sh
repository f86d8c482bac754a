# Sourced by the clock's run and bench scripts: a private X server and
# private settings, data and runtime folders, all in one temporary folder
# that goes away on exit. Sets $work, $DISPLAY and the XDG folders.
# Processes the caller adds to $private_pids are ended on exit as well.

work=$(mktemp -d)
private_xvfb=""
private_pids=()
private_cleanup() {
  local pid
  for pid in "${private_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  if [ -n "$private_xvfb" ]; then
    kill "$private_xvfb" 2>/dev/null && wait "$private_xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap private_cleanup EXIT

# Starts Xvfb on a display it picks itself and points $DISPLAY at it.
start_private_x() {
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  private_xvfb=$!
  local number
  read -r -t 30 number <"$work/display" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$number"
}

# The clock keeps its settings, data and single-instance lock here.
use_private_folders() {
  export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # Desktop settings stay inside the process, so the user's are never touched.
  export GSETTINGS_BACKEND=memory
  unset DBUS_SESSION_BUS_ADDRESS
}

# Waits up to $2 seconds (default 10) for process $1 to end; 0 when it did.
wait_for_exit() {
  local pid=$1 tenths=$(( ${2:-10} * 10 )) i
  for (( i = 0; i < tenths; i++ )); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  return 1
}

# Starts the program (the rest of the arguments) with its debug output into
# file $1, then waits until a window of class $2 shows or the program ends.
# Sets program_pid, and window_shown to 1 when the window showed. Needs
# $shot, the screenshot tool.
start_and_watch() {
  local output=$1 class=$2 watch finished="" status=0
  shift 2
  PELLAMOR_DEBUG_OUTPUT=1 "$@" >"$output" 2>&1 &
  program_pid=$!
  private_pids+=("$program_pid")
  "$shot" --wait "$class" "$work/shown.png" 2>/dev/null &
  watch=$!
  private_pids+=("$watch")
  wait -n -p finished "$program_pid" "$watch" || status=$?
  window_shown=""
  if [ "$finished" = "$watch" ]; then
    [ "$status" -eq 0 ] && window_shown=1
  else
    kill "$watch" 2>/dev/null || true
  fi
}
