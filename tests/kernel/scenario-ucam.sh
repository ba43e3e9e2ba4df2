# The USB camera on the real uvcvideo driver: the application starts and streams in the
# expected format, the camera's snapshot button saves a photo, and after an unplug and a replug
# it streams again, holds nothing of the dead node, and the button saves another photo.
# usage: sh scenario-ucam.sh APP EXPECTED [WIDTH HEIGHT FORMAT]
#   EXPECTED: the camera's stream as ucam reports it ("MJPEG 640x480", "YUYV 320x240")
#   WIDTH HEIGHT FORMAT: a camera saved at the last Apply with that resolution ("YUV", "MJPEG")
. /test/guest-lib.sh
EXPECTED=$2

if [ $# -ge 5 ]; then
  # The USB location ID of ucam (bus 1, port 1, vendor 1d6b): 0x01100001.
  mkdir -p "$HOME_IN_GUEST/.config/NorviqueLumetra"
  cat > "$HOME_IN_GUEST/.config/NorviqueLumetra/defaults.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>webcamid</key><real>17825793</real>
  <key>iswifidevice</key><false/>
  <key>captureresolution_width</key><integer>$3</integer>
  <key>captureresolution_height</key><integer>$4</integer>
  <key>captureresolution_format</key><string>$5</string>
  <key>captureresolution_interpolation</key><false/>
</dict></plist>
PLIST
  say "saved camera: $3x$4 $5"
fi

# press_button N: the snapshot button once; waits for the Nth single shot and copies it to /out.
press_button() {
  wait_until 300 button_reader_runs || fail "the snapshot-button reader does not hold the camera's input device"
  # The reader ignores what comes in its first 100 ms.
  sleep 1
  echo click > /tmp/ucam.ctl
  count() { [ "$(saved_files 'Single Shots' '*.jpg' | wc -l)" -ge "$1" ]; }
  wait_until 200 count "$1" || fail "the snapshot button saved no photo (press $1)"
  # Names that end in .jpg are published whole (written under another name, then renamed).
  photo=$(saved_files 'Single Shots' '*.jpg' | tail -1)
  cp "$photo" "/out/photo$1.jpg" || fail "cannot copy $photo"
  echo "${EXPECTED#* }" > "/out/photo$1.size"
  say "photo $1: $(basename "$photo"), $(wc -c < "$photo") bytes"
}

app_start
wait_streaming
[ "$(ucam_stream_format)" = "$EXPECTED" ] || fail "streamed $(ucam_stream_format), expected $EXPECTED"
press_button 1

ucam_unplug
wait_until 100 ucam_gone || fail "the camera's nodes did not go away"
# Every file on the dead camera is closed once the application has handled the loss.
wait_until 150 sh -c "! ls -l /proc/$APP_PID/fd | grep -q deleted" || fail "the application still holds the unplugged camera's nodes"
app_alive || fail "the application ended at the unplug"
ucam_replug
wait_streaming
[ "$(ucam_stream_format)" = "$EXPECTED" ] || fail "after the replug streamed $(ucam_stream_format), expected $EXPECTED"
dead_nodes && fail "the application holds a node of the unplugged camera"
press_button 2

app_alive || fail "the application ended"
say "open nodes: $(app_nodes | tr '\n' ' ')"
kill $APP_PID
exit 0
