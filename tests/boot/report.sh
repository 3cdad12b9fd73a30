#!/bin/sh
# Runs in the guest once glowreel.service has been started: waits until the
# service has settled (ended, or failed for good after its restarts), then
# writes what the host judges to the second serial port and powers off.
#   @state ACTIVE SUB RESULT RESTARTS STATUS
#   @journal, @verify, @security: base64 of the text; @verify-status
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
journal=$(journalctl -b -u glowreel.service -o short-monotonic --no-pager)
verify=$(systemd-analyze verify glowreel.service 2>&1)
verify_status=$?
{
  echo "@state $(show ActiveState) $(show SubState) $(show Result) $(show NRestarts) $(show ExecMainStatus)"
  echo "@journal $(printf '%s\n' "$journal" | base64 -w 0)"
  echo "@verify-status $verify_status"
  echo "@verify $(printf '%s' "$verify" | base64 -w 0)"
  echo "@security $(systemd-analyze security --no-pager glowreel.service 2>&1 | base64 -w 0)"
  echo "@done"
} >$out
systemctl poweroff
