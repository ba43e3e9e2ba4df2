# The USB camera on the real uvcvideo driver, held and lost: started while another program
# streams from the camera, the application shows no picture; once that program has ended,
# choosing the camera in the device box starts the preview. Then the camera is unplugged and
# plugged in again twice while nobody answers the no-camera alert: one alert only, and
# the preview comes back each time.
# Needs KCAMLAB_DISPLAY=xvfb: the device box is used with the mouse and keyboard.
# usage: sh scenario-busy-replug.sh APP
. /test/guest-lib.sh

streams_seen() { grep -c 'streaming: first frame sent' /tmp/ucam.log 2>/dev/null || echo 0; }
more_streams_than() { [ "$(streams_seen)" -gt "$1" ]; }
# Visible windows of the application other than the main window (its alerts).
other_windows() { x xdotool search --onlyvisible --pid "$APP_PID" 2>/dev/null | grep -vx "$MAIN" | wc -l; }
alert_shown() { [ "$(other_windows)" -ge 1 ]; }
app_holds_video() { app_nodes | grep -q '/dev/video'; }

# Another program streams from the camera (it took the buffers, so it owns the stream).
/lab/v4l2probe -n 1000000 > /tmp/holder.log 2>&1 &
HOLDER=$!
wait_until 300 ucam_streams || fail "the other program did not stream: $(tail -3 /tmp/holder.log)"
say "another program streams (pid $HOLDER)"

app_start
main_window
wait_until 300 grep -q 'in use by another application' /tmp/app.log || { x_shot busy; fail "the application did not find the camera busy"; }
sleep 1
[ "$(streams_seen)" = 1 ] || fail "the application streamed although the camera was busy"
app_holds_video && fail "the application holds the busy camera's node"
alert_shown && { x_shot busy; fail "an alert is shown for a busy camera"; }
x_shot busy
say "the camera is busy: no preview"

kill "$HOLDER"
wait "$HOLDER" 2>/dev/null
say "the other program ended"
# The device box (measured on a screenshot) at 170,74 of the main window: a click opens its
# list, Down and Return choose its first camera.
before=$(streams_seen)
x_click "$MAIN" 170 74
sleep 1
x xdotool key Down Return
wait_until 300 more_streams_than "$before" || { x_shot chosen; fail "choosing the freed camera in the device box started no preview"; }
app_alive || fail "the application ended"
say "chosen again: streaming $(ucam_stream_format)"

for cycle in 1 2; do
  ucam_unplug
  wait_until 100 ucam_gone || fail "the camera's nodes did not go away"
  wait_until 150 alert_shown || { x_shot "unplug$cycle"; fail "no alert after unplug $cycle"; }
  wait_until 150 sh -c "! ls -l /proc/$APP_PID/fd | grep -q deleted" || fail "the application still holds the unplugged camera's nodes"
  ucam_replug
  wait_streaming
  [ "$(other_windows)" = 1 ] || { x_shot "cycle$cycle"; fail "$(other_windows) alerts are open after $cycle unplugs"; }
  say "cycle $cycle: streaming again, one alert open"
done
x_shot replugged
app_alive || fail "the application ended"
kill $APP_PID
exit 0
