#!/usr/bin/env bash
# Runs one scenario of the application against the real camera drivers in the kernel lab
# (tests/kernel/lab: Debian's kernel under qemu with uvcvideo and a USB camera, or vivid),
# then judges on the host what the scenario brought back (photos decode at the streamed size,
# the movie is whole and plays).
#
# usage: run-scenario.sh SCENARIO APP
#   SCENARIO  ucam-mjpeg | ucam-yuyv | ucam-adjust | ucam-record-unplug | ucam-busy-replug | vivid
#   APP       the application's executable (inside its bundle), run unchanged in the guest
# Environment: KCAMLAB_SRC (the lab's folder; default lab/ beside this script),
# KCAMLAB_DIR (the built lab, default /tmp/kcamlab), KERNEL_SCENARIO_OUT (where results stay;
# default a folder under /tmp).
#
# A lab that is not built or does not boot fails the scenario, loudly: it never passes by
# skipping.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
scenario=${1:?scenario}
app=${2:?application}
lab=${KCAMLAB_SRC:-$here/lab}
built=${KCAMLAB_DIR:-/tmp/kcamlab}

die() { echo "FAIL [$scenario]: $*" >&2; exit 1; }

[ -f "$lab/run.sh" ] || die "no kernel lab at $lab (set KCAMLAB_SRC)"
[ -f "$built/vmlinuz" ] && [ -f "$built/initramfs.cpio.gz" ] ||
  die "the kernel lab is not built in $built: run $lab/build.sh (scripts/test does)"
[ -x "$app" ] || die "no application at $app (build it first)"
command -v ffprobe >/dev/null && command -v djpeg >/dev/null || die "ffprobe and djpeg are needed (scripts/setup installs them)"

profile=0 display=offscreen setup=ucam
case $scenario in
  ucam-mjpeg)         guest=(scenario-ucam.sh "MJPEG 640x480") ;;
  ucam-yuyv)          profile=1; guest=(scenario-ucam.sh "YUYV 320x240" 320 240 YUV) ;;
  ucam-adjust)        display=xvfb; guest=(scenario-adjust.sh) ;;
  ucam-record-unplug) display=xvfb; guest=(scenario-record.sh) ;;
  vivid)              setup=vivid; display=xvfb; guest=(scenario-vivid.sh) ;;
  ucam-busy-replug)   display=xvfb; guest=(scenario-busy-replug.sh) ;;
  *) die "unknown scenario" ;;
esac

out=${KERNEL_SCENARIO_OUT:-$(mktemp -d "${TMPDIR:-/tmp}/lumetra-kernel-$scenario.XXXXXX")}
rm -rf "$out" && mkdir -p "$out" || die "cannot make $out"

start=$(date +%s.%N)
KCAMLAB_UCAM_PROFILE=$profile KCAMLAB_DISPLAY=$display \
  bash "$lab/run.sh" -s "$setup" -t 150 -r -o "$out" -f "$here/guest-lib.sh" -f "$here/${guest[0]}" \
  sh "/test/${guest[0]}" "$(realpath "$app")" "${guest[@]:1}"
rc=$?
wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo "kernel scenario $scenario: guest verdict $rc, wall ${wall}s, results in $out"
case $rc in
  0) ;;
  124) die "the scenario ran out of time in the guest" ;;
  125) die "the kernel lab did not boot (see the console log named above)" ;;
  *) die "the scenario failed in the guest (exit $rc)" ;;
esac

# Photos: each decodes without a warning, at the size the camera streamed.
for photo in "$out"/photo*.jpg; do
  [ -e "$photo" ] || continue
  want=$(cat "${photo%.jpg}.size")
  djpeg -pnm -outfile "${photo%.jpg}.pnm" "$photo" 2>"$out/djpeg.err" && ! [ -s "$out/djpeg.err" ] ||
    die "$(basename "$photo") does not decode cleanly: $(cat "$out/djpeg.err")"
  got=$(head -n 2 "${photo%.jpg}.pnm" | tail -n 1 | tr -d '\r' | awk '{ print $1 "x" $2 }')
  [ "$got" = "$want" ] || die "$(basename "$photo") is $got, the camera streamed $want"
  echo "  $(basename "$photo"): decodes at $got"
done

# The movie: published under its name, one video stream that decodes to the end, and no
# longer than what was recorded before the camera went (plus a little for the last frames).
for movie in "$out"/movie.*; do
  [ -e "$movie" ] || continue
  ffmpeg -v error -xerror -i "$movie" -f null - 2>"$out/ffmpeg.err" || die "$(basename "$movie") does not play: $(head -3 "$out/ffmpeg.err")"
  [ -s "$out/ffmpeg.err" ] && die "$(basename "$movie") plays with errors: $(head -3 "$out/ffmpeg.err")"
  read -r codec width height frames < <(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$movie" | tr ',' ' ')
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie")
  recorded=$(cat "$out/recorded.seconds")
  echo "  $(basename "$movie"): $codec ${width}x$height, $frames frames, ${duration}s; recorded ${recorded}s before the unplug"
  [ "$codec" = mpeg4 ] && [ "$width" = 640 ] && [ "$height" = 480 ] || die "unexpected stream $codec ${width}x$height"
  [ "${frames:-0}" -gt 0 ] || die "the movie has no frames"
  awk -v d="$duration" -v r="$recorded" 'BEGIN { exit !(d > 0 && d <= r + 1.5) }' ||
    die "the movie lasts ${duration}s, more than the ${recorded}s recorded: it grew after the camera was gone"
done
echo "PASS [$scenario] in ${wall}s"
