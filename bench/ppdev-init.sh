#!/bin/busybox sh
# bench/ppdev.sh's guest: the same 30 frames with no delay through none and
# through ppdev (the real parport, parport_pc and ppdev modules), twice
# each; each run's Time line goes to the second serial port.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
exec 3>/dev/ttyS1
insmod /lib/modules/parport.ko && insmod /lib/modules/parport_pc.ko && insmod /lib/modules/ppdev.ko
cd /cases || exit 1
{ printf '1\n0\n'; for i in 1 2 3 4 5 6 7 8 9 10; do printf 'a.bmp\nb.bmp\nc.bmp\n'; done; } >bench.txt
for port in none ppdev:/dev/parport0 none ppdev:/dev/parport0; do
  echo "@bench $port $(GLOWREEL_PORT=$port /bin/glowreel bench.txt | sed -n 's/^Time //p')" >&3
done
echo "@done" >&3
poweroff -f
