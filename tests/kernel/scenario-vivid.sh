# vivid, whose frame sizes are a range (16x16 to 16384x8640): the application streams at a sane
# size, its buffers stay small, and "Take a Photo" saves a photo at that size.
# Needs KCAMLAB_DISPLAY=xvfb: the photo button is clicked.
# usage: sh scenario-vivid.sh APP
. /test/guest-lib.sh

# Sizes in bytes of the application's mappings of the video node (its capture buffers).
buffer_sizes() {
  grep '/dev/video0' /proc/$APP_PID/maps 2>/dev/null | while read -r range rest; do
    echo $(( 0x${range#*-} - 0x${range%-*} ))
  done
}
maps_node() { [ -n "$(buffer_sizes)" ]; }

app_start
wait_until 600 maps_node || fail "the application mapped no capture buffer of vivid"
app_alive || fail "the application ended"
for b in $(buffer_sizes); do
  [ "$b" -le 67108864 ] || fail "a capture buffer of $b bytes"
done
say "capture buffers: $(buffer_sizes | tr '\n' ' ')bytes"
main_window
# "Take a Photo" at 134,16 of the main window (measured on a screenshot).
sleep 2
x_click "$MAIN" 134 16
has_photo() { [ -n "$(saved_files 'Single Shots' '*.jpg')" ]; }
wait_until 300 has_photo || { x_shot photo; fail "Take a Photo saved nothing"; }
photo=$(saved_files 'Single Shots' '*.jpg' | tail -1)
cp "$photo" /out/photo1.jpg || fail "cannot copy $photo"
# The application starts a camera without a saved choice at 640x480.
echo 640x480 > /out/photo1.size
x_shot vivid
app_alive || fail "the application ended"
kill $APP_PID
exit 0
