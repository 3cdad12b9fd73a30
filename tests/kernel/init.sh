#!/bin/busybox sh
# The guest's init: plays the cases against the real parport drivers and
# reports each run on the second serial port. Around every run it writes a
# marker to the port's status register (0x379), which the player never
# writes, so that the host can find the run's writes in QEMU's record:
# 0x5a then the run's number before, 0xa5 then the number after.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
exec 3>/dev/ttyS1
stty -F /dev/ttyS1 raw -echo 2>/dev/null
cd /cases || exit 1
echo "@info kernel $(uname -r)" >&3

outb() {  # port value, through /dev/port
  printf "\\$(printf %o "$2")" | dd of=/dev/port bs=1 seek="$1" count=1 2>/dev/null
}
begin() { outb 889 90 && outb 889 "$1"; }
finish() { outb 889 165 && outb 889 "$1"; }
# Lines idle before a case, so that no case starts from another's levels:
# strobe high, init low, the rest as the player holds them.
idle() { outb 890 12 && outb 888 0; }

# The drivers a case needs: "irq" (the firmware's interrupt), "none"
# (parport_pc irq=none), "lp" (irq with the printer driver too), "off".
drivers() {
  for m in lp ppdev parport_pc parport; do rmmod $m 2>/dev/null; done
  case $1 in
    off) return ;;
    none) insmod /lib/modules/parport.ko && insmod /lib/modules/parport_pc.ko io=0x378 irq=none ;;
    *) insmod /lib/modules/parport.ko && insmod /lib/modules/parport_pc.ko ;;
  esac
  insmod /lib/modules/ppdev.ko
  [ "$1" = lp ] && insmod /lib/modules/lp.ko
  # As udev leaves it on Debian.
  chgrp lp /dev/parport0 && chmod 660 /dev/parport0
}

report() {  # number name status
  echo "@run $1 $2 $3" >&3
  echo "@out $1 $(base64 -w 0 </out/$1.out)" >&3
  echo "@err $1 $(base64 -w 0 </out/$1.err)" >&3
}

# A run that hangs is killed after a minute, so that the cases after it
# still run.
run() (  # user setting program script; in a subshell, so the setting stays there
  if [ "$2" = - ]; then unset GLOWREEL_PORT; else export GLOWREEL_PORT="$2"; fi
  if [ "$1" = root ]; then
    timeout 60 "$3" "$4"
  else
    timeout 60 su -p -s /bin/sh "$1" -c "exec $3 $4"
  fi
)
# play NUMBER NAME USER SETTING PROGRAM SCRIPT: one run in its window.
# SETTING "-" leaves GLOWREEL_PORT unset.
play() {
  begin "$1"
  run "$3" "$4" "$5" "$6" >"/out/$1.out" 2>"/out/$1.err"
  rc=$?
  finish "$1"
  report "$1" "$2" "$rc"
}
case_start() { echo "@case $1" >&3; idle; }

case_start ppdev-irq
drivers irq
echo "@info ioports $(grep -i parport /proc/ioports | tr -s ' \n' ' ')" >&3
play 1 ppdev-irq root ppdev:/dev/parport0 /bin/glowreel ani.txt

case_start ppdev-no-irq
drivers none
play 2 ppdev-no-irq root ppdev:/dev/parport0 /bin/glowreel ani.txt

case_start default-port
drivers irq
play 3 default-port root - /bin/glowreel ani.txt

case_start direct-no-modules
drivers off
play 4 direct-no-modules root direct /bin/glowreel ani.txt

case_start lp-loaded
drivers lp
play 5 lp-loaded root ppdev:/dev/parport0 /bin/glowreel ani.txt

# A second player while the first holds the port: the window holds both, and
# must hold exactly the first one's run.
case_start second-instance
drivers irq
begin 6
GLOWREEL_PORT=ppdev:/dev/parport0 /bin/glowreel hold.txt >/out/6.out 2>/out/6.err &
first=$!
sleep 1
play_second() { run root ppdev:/dev/parport0 /bin/glowreel ani.txt >/out/7.out 2>/out/7.err; }
play_second
rc=$?
wait $first
rc_first=$?
finish 6
report 6 second-instance:holder "$rc_first"
report 7 second-instance:second "$rc"

case_start user-outside-lp
drivers irq
play 8 user-outside-lp player ppdev:/dev/parport0 /bin/glowreel ani.txt

case_start user-inside-lp
play 9 user-inside-lp printer ppdev:/dev/parport0 /bin/glowreel ani.txt

case_start direct-user
play 10 direct-user player direct /bin/glowreel ani.txt

case_start direct-setuid
play 11 direct-setuid player direct /bin/glowreel-setuid secret.txt

case_start direct-empty-address
play 12 direct-empty-address root direct:0x278 /bin/glowreel ani.txt

# SIGINT in the middle of the run, then a second run on the same lines;
# three times, at different moments, since where in a byte cycle the signal
# lands is chance. The player runs in the foreground (a background job would
# ignore SIGINT); a helper sends the signal once it has started.
case_start sigint
drivers irq
n=13
for wait in 500000 700000 900000; do
  rm -f /tmp/pid
  (
    while [ ! -s /tmp/pid ]; do usleep 20000; done
    usleep $wait
    kill -INT "$(cat /tmp/pid)"
  ) &
  begin $n
  GLOWREEL_PORT=ppdev:/dev/parport0 sh -c 'echo $$ >/tmp/pid; exec /bin/glowreel long.txt' >/out/$n.out 2>/out/$n.err
  rc=$?
  finish $n
  wait
  report $n sigint:stopped "$rc"
  play $((n + 1)) sigint:next-run root ppdev:/dev/parport0 /bin/glowreel ani.txt
  n=$((n + 2))
done

echo "@dmesg $(dmesg | grep -iE 'parport|ppdev|lp' | base64 -w 0)" >&3
echo "@done" >&3
poweroff -f
