# Unplugging the USB camera while a movie is recorded: the movie is finished and published at
# once, whole, while the no-camera alert still waits for the user (nobody answers it here), and
# it does not grow afterwards. Needs KCAMLAB_DISPLAY=xvfb: the record button is clicked.
# usage: sh scenario-record.sh APP
. /test/guest-lib.sh

uptime_cs() { awk '{ printf "%d", $1 * 100 }' /proc/uptime; }
temp_has_bytes() { for f in /sysroot/tmp/.NorviqueLumetra-recording-*; do [ -s "$f" ] && return 0; done; return 1; }
no_temp() { ! ls /sysroot/tmp/.NorviqueLumetra-recording-* >/dev/null 2>&1; }
movie_published() { [ -n "$(saved_files Movies '*.m[po][4v]')" ]; }

app_start
wait_streaming
main_window
# The main window's button row (measured on a screenshot): "Start Recording" at 349,16.
x_click "$MAIN" 349 16
wait_until 200 temp_has_bytes || { x_shot record-start; fail "the record button started no movie"; }
first=$(uptime_cs)
sleep 5
ucam_unplug
gone=$(uptime_cs)
# No one answers the no-camera alert: the movie must be finished all the same.
wait_until 150 movie_published || { x_shot unplugged; fail "no movie was published after the camera was unplugged"; }
wait_until 50 no_temp || fail "the recording's temporary file is still there"
movie=$(saved_files Movies '*.m[po][4v]' | tail -1)
size=$(wc -c < "$movie")
sleep 3
[ "$(wc -c < "$movie")" = "$size" ] || fail "the movie still grows after the camera is gone"
x_shot alert
app_alive || fail "the application ended"
cp "$movie" "/out/movie.${movie##*.}" || fail "cannot copy $movie"
awk -v a="$first" -v b="$gone" 'BEGIN { printf "%.2f\n", (b - a) / 100 }' > /out/recorded.seconds
say "movie $(basename "$movie"), $size bytes, camera lost $(cat /out/recorded.seconds)s after the first bytes"
kill $APP_PID
exit 0
