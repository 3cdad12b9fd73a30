#!/bin/busybox sh
# The raspi3b guest's init: plays the cases against the Pi's own GPIO driver
# (pinctrl-bcm2835, /dev/gpiochip0) and reports each run on the console.
# Around every run it raises, then lowers, GPIO 26 (header pin 37, outside
# the player's map), so that the host can find the run's line changes in
# QEMU's record of the GPIO block: the n-th window is the n-th run.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# The console is the PL011 (the device tree gives it to Bluetooth, so it has
# no tty of its own here).
exec 3>/dev/console
cd /cases || exit 1
echo "@info kernel $(uname -r); $(gpiodetect | tr '\n' ';')" >&3
# As the kernel leaves the chip with no udev: root's alone.
chown root:root /dev/gpiochip0 && chmod 600 /dev/gpiochip0

report() {  # number name status
  echo "@run $1 $2 $3" >&3
  echo "@out $1 $(base64 -w 0 </out/$1.out)" >&3
  echo "@err $1 $(base64 -w 0 </out/$1.err)" >&3
}
run() (  # user setting program script
  export GLOWREEL_PORT="$2"
  if [ "$1" = root ]; then
    timeout 120 "$3" "$4"
  else
    timeout 120 su -p -s /bin/sh "$1" -c "exec $3 $4"
  fi
)
# play NUMBER NAME USER SETTING PROGRAM SCRIPT: one run in its window.
play() {
  gpioset gpiochip0 26=1
  run "$3" "$4" "$5" "$6" >"/out/$1.out" 2>"/out/$1.err"
  rc=$?
  gpioset gpiochip0 26=0
  report "$1" "$2" "$rc"
}

# bench/gpio.sh: the same frames through none and through gpio, twice each.
if [ -e bench.txt ]; then
  for port in none gpio:/dev/gpiochip0 none gpio:/dev/gpiochip0; do
    echo "@bench $port $(GLOWREEL_PORT=$port /bin/glowreel bench.txt | sed -n 's/^Time //p')" >&3
  done
  echo "@done" >&3
  sleep 600
fi

MAP=4,17,18,27,22,23,24,25,5,6,12,13
NAMES=GPIO_GCLK,GPIO17,GPIO18,GPIO27,GPIO22,GPIO23,GPIO24,GPIO25,GPIO5,GPIO6,GPIO12,GPIO13
play 1 default root gpio:/dev/gpiochip0 /bin/glowreel ani.txt
play 2 by-names root gpio:/dev/gpiochip0:$NAMES /bin/glowreel one.txt
play 3 no-such-chip root gpio:/dev/gpiochip7 /bin/glowreel one.txt
play 4 not-a-chip root gpio:/dev/null /bin/glowreel one.txt
play 5 out-of-range root gpio:/dev/gpiochip0:4,17,18,27,22,23,24,25,5,6,12,60 /bin/glowreel one.txt
play 6 line-twice root gpio:/dev/gpiochip0:4,17,18,27,22,23,24,25,5,6,12,GPIO5 /bin/glowreel one.txt
gpioset --mode=signal gpiochip0 17=0 &
holder=$!
sleep 1
play 7 line-held root gpio:/dev/gpiochip0 /bin/glowreel one.txt
kill $holder
wait $holder
play 8 user-outside-gpio player gpio:/dev/gpiochip0 /bin/glowreel one.txt
play 9 setuid-outside-gpio player gpio:/dev/gpiochip0 /bin/glowreel-setuid secret.txt
play 10 bare-chip-path root /dev/gpiochip0 /bin/glowreel one.txt
# As Raspberry Pi OS leaves it: group gpio may use the chip.
chgrp gpio /dev/gpiochip0 && chmod 660 /dev/gpiochip0
play 11 user-inside-gpio pi gpio:/dev/gpiochip0 /bin/glowreel one.txt
echo "@done" >&3
# The raspi3b machine cannot power off; the host stops QEMU on @done.
sleep 600
