#!/bin/sh
# The guest's first process: mounts the kernel's file systems, loads the SMBus
# modules, runs the scenarios with their output on the serial console, powers off.
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in i2c-smbus i2c-i801 i2c-dev; do
  insmod /lib/modules/$module.ko || echo "GUEST module $module failed"
done
echo "GUEST start"
sh /scenarios.sh
echo "GUEST end"
poweroff -f
