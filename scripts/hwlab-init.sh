#!/bin/busybox sh
# The lab guest's first process: mounts what programs need, loads the USB
# serial modules, then runs each line that arrives on the console as a shell
# command and answers with its status, until the host powers the guest off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
for module in $(cat /modules/order); do
    insmod "/modules/$module.ko"
done
# The adapter appears once the USB bus has been walked.
for wait in $(seq 200); do
    [ -e /dev/ttyUSB0 ] && break
    sleep 0.1
done
export HOME=/tmp XDG_CONFIG_HOME=/tmp/config PATH=/bin
stty -echo
echo "LAB ready"
while IFS= read -r command; do
    sh -c "$command"
    echo "LAB status $?"
done
poweroff -f
