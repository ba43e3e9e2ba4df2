# Helpers for the scenarios that run inside the kernel lab's guest (busybox sh). A scenario
# sources this file from /test, starts the application with app_start, drives the camera and
# the window, copies what it made to /out and exits 0 only when every check held.
#
# The application is the host's build, run unchanged in the guest's /sysroot (the host root)
# with HOME=/home/kcamlab; seen from the guest that home is /sysroot/home/kcamlab.

APP=${APP:-$1}
HOME_IN_GUEST=/sysroot/home/kcamlab
PRODUCT="$HOME_IN_GUEST/Norvique Lumetra"
APP_PID=

say() { echo "scenario: $*"; }

# Ends the scenario with a verdict of failure, after what helps to see why.
fail() {
  echo "FAIL: $*"
  echo "--- application output (last lines) ---"; grep -v 'draw Rect\|thumbnailForFile' /tmp/app.log 2>/dev/null | tail -25
  echo "--- camera log (last lines) ---"; tail -15 /tmp/ucam.log 2>/dev/null
  [ -n "$APP_PID" ] && { echo "--- open files of the application ---"; ls -l /proc/$APP_PID/fd 2>/dev/null | grep -E 'video|input'; }
  cp /tmp/app.log /out/app.log 2>/dev/null
  exit 1
}

# wait_until TENTHS COMMAND...: runs COMMAND every 0.1 s until it succeeds; false after TENTHS tries.
wait_until() {
  n=$1; shift
  while [ "$n" -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    n=$((n - 1)); sleep 0.1
  done
  return 1
}

app_alive() { [ -n "$APP_PID" ] && [ -d /proc/$APP_PID ] && ! grep -q '^State:.*Z' /proc/$APP_PID/status; }

# Starts the application with its standard output and error in /tmp/app.log.
app_start() {
  /lab/hostrun "$APP" > /tmp/app.log 2>&1 &
  APP_PID=$!
  say "application started (pid $APP_PID)"
}

# The application's open files on video and input nodes, one per line.
app_nodes() { ls -l /proc/$APP_PID/fd 2>/dev/null | grep -oE '/dev/(video|input/event)[^ ]*( \(deleted\))?'; }

# The camera has handed a whole frame to a program since it was started (ucam).
ucam_streams() { grep -q 'streaming: first frame sent' /tmp/ucam.log; }
# "MJPEG 640x480" of the camera's last stream start.
ucam_stream_format() { grep 'streaming: first frame sent' /tmp/ucam.log | tail -1 | sed 's/.*sent, \([A-Z]*\) \([0-9]*x[0-9]*\),.*/\1 \2/'; }

wait_streaming() {
  wait_until "${1:-600}" ucam_streams || fail "the application did not stream from the camera"
  app_alive || fail "the application ended"
  say "streaming: $(ucam_stream_format)"
}

# The snapshot-button reader holds the camera's input device open.
button_reader_runs() { app_nodes | grep -q '/dev/input/event'; }

ucam_unplug() { kill "$(cat /tmp/ucam.pid)"; say "camera unplugged"; }
ucam_replug() { sh /lab/ucam-start.sh > /tmp/ucam-start.log 2>&1 || fail "the camera did not come back"; say "camera plugged in again"; }
ucam_gone() { ! ls /sys/class/video4linux/video* >/dev/null 2>&1; }

# Published files below a folder of the saved files ("Single Shots" and "*.jpg", "Movies" and
# "*.m*"), by name; a file still being written carries a ".XXXXXX" tail and is left out.
saved_files() { find "$PRODUCT/$1" -type f -name "$2" 2>/dev/null | sort; }

# Files still open on a node that is gone: the application kept a dead camera.
dead_nodes() { app_nodes | grep -q deleted; }

# --- The X display (KCAMLAB_DISPLAY=xvfb) -----------------------------------------------------
x() { chroot /sysroot env DISPLAY=:0 "$@"; }
# The first visible window whose name matches the pattern and that is not the main window's id
# given as the second argument.
x_window() { for w in $(x xdotool search --onlyvisible --name "$1" 2>/dev/null); do [ "$w" != "$2" ] && { echo "$w"; return 0; }; done; return 1; }
# x_click WINDOW X Y: a left click at a point of a window (in the window's own coordinates).
x_click() { x xdotool mousemove --window "$1" "$2" "$3" click 1; }
x_shot() { x import -window root "/out/$1.png" 2>/dev/null; }

# The main window, once it is shown.
main_window() {
  wait_until 300 x_window 'Norvique Lumetra' || fail "no main window on the display"
  MAIN=$(x_window 'Norvique Lumetra')
}
