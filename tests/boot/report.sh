#!/bin/sh
# Runs in the guest once glowreel.service has been started: waits until the
# service has settled (ended, or failed for good after its restarts), then
# writes what the host judges to the second serial port and powers off.
#   @state ACTIVE SUB RESULT RESTARTS STATUS
#   @journal, @verify, @security: base64 of the text; @verify-status
#   @camera-status LOAD PLAY; @camera-out, @camera-err: base64;
#   @camera-trace: base64 of the gzipped trace
out=/dev/ttyS1
stty -F $out raw -echo 2>/dev/null
show() { systemctl show -P "$1" glowreel.service; }
# Settled: inactive or failed with no job queued for it (between two tries a
# restarting service is briefly inactive, with its restart queued). Five
# minutes at most, so that a service that never settles is reported too.
settled() {
  case $(show ActiveState) in inactive | failed) ;; *) return 1 ;; esac
  [ -z "$(systemctl list-jobs --no-legend glowreel.service)" ]
}
tries=0
while [ $tries -lt 600 ] && ! { settled && sleep 1 && settled; }; do
  tries=$((tries + 1))
  sleep 0.5
done
# The camera, in boot 1 only (its kernel command line says so): vivid's
# input 0 is a webcam showing colour bars. The user viewer (in the group
# video) plays one second of it, 640x480 at 5 frames a second (a size and
# rate the webcam offers; the bars' lower half is clear of vivid's text),
# into a trace port on the virtual clock, so that no frame is dropped however
# slow the guest's CPU.
camera=/tmp/camera
camera_load=- camera_status=-
: >$camera.out
: >$camera.err
if grep -qw glowreel.camera=1 /proc/cmdline; then
  modprobe vivid && udevadm settle && [ -c /dev/video0 ]
  camera_load=$?
  runuser -u viewer -- env GLOWREEL_CLOCK=virtual GLOWREEL_PORT=trace:$camera.txt \
    glowreel-frames --play --format v4l2 --input-option video_size=640x480 --input-option framerate=5 \
    --duration 1 /dev/video0 >$camera.out 2>$camera.err </dev/null
  camera_status=$?
fi
journal=$(journalctl -b -u glowreel.service -o short-monotonic --no-pager)
verify=$(systemd-analyze verify glowreel.service 2>&1)
verify_status=$?
{
  echo "@state $(show ActiveState) $(show SubState) $(show Result) $(show NRestarts) $(show ExecMainStatus)"
  echo "@journal $(printf '%s\n' "$journal" | base64 -w 0)"
  echo "@verify-status $verify_status"
  echo "@verify $(printf '%s' "$verify" | base64 -w 0)"
  echo "@security $(systemd-analyze security --no-pager glowreel.service 2>&1 | base64 -w 0)"
  echo "@camera-status $camera_load $camera_status"
  echo "@camera-out $(base64 -w 0 $camera.out)"
  echo "@camera-err $(base64 -w 0 $camera.err)"
  echo "@camera-trace $(gzip -c $camera.txt 2>/dev/null | base64 -w 0)"
  echo "@done"
} >$out
systemctl poweroff
