# The camera-adjust panel on the real driver: a slider moved there reaches the camera (ucam logs
# each SET_CUR it receives) and Cancel puts the camera back as it was when it was bound.
# Needs KCAMLAB_DISPLAY=xvfb: the panel is opened and used with the mouse and keyboard.
# usage: sh scenario-adjust.sh APP
. /test/guest-lib.sh

# The last value the camera received for brightness (processing-unit selector 2).
brightness_set() { grep 'SET_CUR pu sel 2 =' /tmp/ucam.log | tail -1 | sed 's/.*= //'; }
brightness_is() { [ "$(brightness_set)" = "$1" ]; }
panel_open() { x_window 'Norvique Lumetra' "$MAIN"; }

app_start
wait_streaming
main_window
# Positions measured on screenshots: "Settings" at 45,16 of the main window, "Camera..." at
# 71,409 of the settings panel; in the camera-adjust panel the brightness slider's handle (at
# its middle value) at 140,22 and "Cancel" at 136,166.
x_click "$MAIN" 45 16
wait_until 100 x_window '^Settings$' || { x_shot settings; fail "the settings panel did not open"; }
SETTINGS=$(x_window '^Settings$')
x_click "$SETTINGS" 71 409
wait_until 100 panel_open || { x_shot adjust; fail "the camera-adjust panel did not open"; }
PANEL=$(panel_open)
before=$(grep -c 'SET_CUR pu' /tmp/ucam.log)
[ "$before" = 0 ] || fail "the camera received control writes before any slider moved"

# Brightness to its top: the slider takes the keyboard focus with a click on its handle.
x_click "$PANEL" 140 22
x xdotool key End
wait_until 100 brightness_is 64 || { x_shot moved; fail "the slider's value did not reach the camera (last brightness: $(brightness_set))"; }
say "slider moved: camera brightness $(brightness_set)"

x_click "$PANEL" 136 166
wait_until 100 brightness_is 0 || { x_shot cancelled; fail "Cancel did not put the camera's brightness back to 0 (last: $(brightness_set))"; }
wait_until 50 sh -c "! chroot /sysroot env DISPLAY=:0 xdotool search --onlyvisible --name 'Norvique Lumetra' | grep -vx '$MAIN'" ||
  fail "the camera-adjust panel is still shown after Cancel"
say "after Cancel: camera brightness $(brightness_set); writes: $(grep 'SET_CUR pu' /tmp/ucam.log | sed 's/.*SET_CUR pu //' | tr '\n' ',')"
x_shot adjusted
app_alive || fail "the application ended"
kill $APP_PID
exit 0
