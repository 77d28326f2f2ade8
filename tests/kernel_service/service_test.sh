#!/usr/bin/env bash
# touchattach@.service on a real system manager: Debian's kernel under qemu without KVM boots
# Debian's systemd as its first process, with udevd and journald and udev's own rules for
# serial ports, the unit as the package installs it and the udev rule of the example, copied
# unchanged. qemu's USB serial adapter (an FTDI FT232, the example's 0403:6001) is plugged in,
# pulled out and plugged in again through qemu's monitor; the controller model sits behind it on
# a pseudo-terminal of this machine. Inside, a scenario checks at each step what systemd and the
# kernel say: the unit udev asked for is the adapter's /dev/serial/by-id instance, it runs
# touchattach on that port with the options of its own settings file, it stops with the
# adapter and starts with it again. Its verdicts come on the VM's console (its own ttyS0),
# which qemu writes to a file here.
#
#   service_test.sh TOUCHATTACH FAR_END DIST_DIR
#
# Exit status 0: passed; 1: failed; 77: skipped, the reason said.
set -euo pipefail

touchattach=$1
far_end=$2
dist=$3

source "$(dirname "$0")/../support/kernel_vm.sh"
vm_find_kernel

systemd=/usr/lib/systemd/systemd
for needed in "$systemd" /usr/lib/systemd/systemd-journald /usr/bin/systemctl \
  /usr/bin/journalctl /usr/bin/systemd-escape /usr/bin/udevadm; do
  [[ -x $needed ]] || skip "$needed is missing (apt-get install systemd udev)"
done
[[ -r /usr/lib/udev/rules.d/60-serial.rules && -r /usr/lib/udev/rules.d/99-systemd.rules ]] ||
  skip "udev's rules are missing (apt-get install udev)"
qemu_has() { "$qemu" -device help 2>/dev/null | grep -q "name \"$1\""; }
qemu_has qemu-xhci && qemu_has usb-serial ||
  skip "this qemu has no qemu-xhci or usb-serial device"

work=$(mktemp -d "${TMPDIR:-/tmp}/touchattach-service-XXXXXX")
far_pid="" qemu_pid="" drain_pid=""
cleanup() {
  for pid in $qemu_pid $drain_pid $far_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $qemu_pid $drain_pid $far_pid; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The adapter's serial number, and the names udev and the unit give it: qemu's FTDI says it is
# made by "QEMU", model "QEMU USB SERIAL".
serial=A5XK3RJT
by_id=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_$serial-if00-port0
instance=$(systemd-escape --path "$by_id")

# A merged /usr, as on Debian 12.
root=$work/root
mkdir -p "$root"/{usr/bin,usr/sbin,usr/lib,usr/lib64,dev,proc,sys,tmp,run,etc,var}
ln -s usr/bin "$root/bin"
ln -s usr/sbin "$root/sbin"
ln -s usr/lib "$root/lib"
ln -s usr/lib64 "$root/lib64"
cp "$busybox" "$root/usr/bin/busybox"
cp /etc/os-release "$root/etc/os-release" 2>/dev/null || echo 'NAME="Debian"' >"$root/etc/os-release"
: >"$root/etc/machine-id"
echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
echo 'root:x:0:' >"$root/etc/group"
mkdir -p "$root/var/tmp"

vm_add_modules "$root" evdev uinput xhci_pci ftdi_sio

copy_program "$root" "$touchattach" /usr/bin/touchattach
copy_program "$root" "$systemd" /usr/lib/systemd/systemd
copy_program "$root" /usr/lib/systemd/systemd-journald /usr/lib/systemd/systemd-journald
for program in systemctl journalctl systemd-escape udevadm; do
  copy_program "$root" "/usr/bin/$program" "/usr/bin/$program"
done
ln -s /usr/bin/udevadm "$root/usr/lib/systemd/systemd-udevd"

# udev's rules for what this test meets: serial ports (their by-id names), input devices, and
# the tags that make systemd's device units; then the example's rule, as the guide installs it.
mkdir -p "$root/usr/lib/udev/rules.d" "$root/etc/udev/rules.d"
for rules in 60-serial.rules 60-input-id.rules 99-systemd.rules; do
  cp "/usr/lib/udev/rules.d/$rules" "$root/usr/lib/udev/rules.d/"
done
cp "$dist/99-touchattach.rules.example" "$root/etc/udev/rules.d/99-touchattach.rules"

# The unit and its settings as the package installs them, and the port's own settings file.
units=$root/usr/lib/systemd/system
mkdir -p "$units" "$root/etc/touchbench"
cp "$dist/touchattach@.service" "$units/"
cp "$dist/touchattach.conf" "$root/etc/touchbench/touchattach.conf"
mkdir -p "$root/etc/touchbench/touchattach$(dirname "$by_id")"
echo 'OPTIONS="--name touchattach-by-id --panel-size 304x228"' \
  >"$root/etc/touchbench/touchattach$by_id.conf"
# A sanitizer's leak check stops the threads with ptrace, which the unit's system call filter
# refuses: it is left out for a build with AddressSanitizer.
if grep -q 'libasan' <<<"$(ldd "$touchattach")"; then
  mkdir -p "$root/etc/systemd/system/touchattach@.service.d"
  printf '[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n' \
    >"$root/etc/systemd/system/touchattach@.service.d/sanitizer.conf"
fi

# Debian's own units for udevd and journald, the targets they and the service are ordered
# against, and the test's target and scenario.
for unit in systemd-udevd.service systemd-udevd-control.socket systemd-udevd-kernel.socket \
  systemd-udev-trigger.service systemd-journald.service systemd-journald.socket \
  systemd-journald-dev-log.socket; do
  cp "/usr/lib/systemd/system/$unit" "$units/"
done
cp /usr/lib/systemd/system/*.target "$units/"
cat >"$units/touchattach-test.target" <<'UNIT'
[Unit]
Description=touchattach's service test
Requires=basic.target
Wants=systemd-journald.service systemd-udevd.service systemd-udev-trigger.service scenario.service
After=basic.target
AllowIsolate=yes
UNIT
cat >"$units/scenario.service" <<'UNIT'
[Unit]
Description=The adapter plugged in, pulled out and plugged in again
After=systemd-journald.service systemd-udevd.service systemd-udev-trigger.service

[Service]
Type=simple
ExecStart=/scenario
StandardOutput=tty
StandardError=tty
TTYPath=/dev/ttyS0
UNIT

cat >"$root/scenario" <<SCENARIO
#!/bin/sh
by_id=$by_id
instance='$instance'
SCENARIO
cat >>"$root/scenario" <<'SCENARIO'
unit="touchattach@$instance.service"
problems=0
check() {
  at=$(cut -d' ' -f1 /proc/uptime)
  if [ "$1" = 0 ]; then echo "CHECK ok: $2 [$at s]"; else
    echo "CHECK FAIL: $2 [$at s]"
    problems=$((problems + 1))
  fi
}
# Up to $1 tenths of a second for the rest of the line to succeed.
within() {
  n=$1
  shift
  while [ "$n" -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
    n=$((n - 1))
  done
  return 1
}
has_device() { grep -q "^N: Name=\"touchattach-by-id\"" /proc/bus/input/devices; }
no_device() { ! has_device; }
is_active() { [ "$(systemctl is-active "$1")" = active ]; }
is_inactive() { [ "$(systemctl is-active "$1")" = inactive ]; }
show() { systemctl show -P "$2" "$1"; }

# With the adapter: the unit udev wants is the by-id instance, bound to the by-id device, and
# runs touchattach on that path with its own settings file's options.
plugged() {
  within 200 test -e "$by_id"
  check $? "the adapter's by-id name $by_id ($(ls /dev/serial/by-id/ 2>&1 | tr '\n' ' '))"
  wants=$(udevadm info -q property -n "$by_id" | sed -n 's/^SYSTEMD_WANTS=//p')
  [ "$wants" = "$unit" ]
  check $? "udev wants $unit (wants: $wants)"
  within 300 is_active "$unit"
  check $? "$unit is active ($(systemctl is-active "$unit"))"
  within 300 has_device
  check $? "its touch screen, named by the port's settings file, is there"
  # systemctl show quotes a name that holds a backslash.
  bound=$(show "$unit" BindsTo | sed -e 's/^"//' -e 's/"$//' -e 's/\\\\/\\/g')
  [ "$bound" = "$(systemd-escape --path "$by_id").device" ]
  check $? "it is bound to the adapter's device ($bound)"
  command_line=$(tr '\0' ' ' <"/proc/$(show "$unit" MainPID)/cmdline")
  [ "$command_line" = "/usr/bin/touchattach --port $by_id --name touchattach-by-id --panel-size 304x228 " ]
  check $? "it runs touchattach on the by-id path with the port's options ($command_line)"
  within 50 sh -c "journalctl -b -u '$unit' | grep -q 'controller found on COM1'"
  check $? "the journal holds what touchattach said"
}

echo "kernel $(uname -r), $(systemctl --version | head -n1)"
echo "STEP plug"
plugged
echo "STEP unplug"
within 200 is_inactive "$unit"
check $? "pulled out, $unit stops ($(systemctl is-active "$unit"))"
within 100 no_device
check $? "and its touch screen goes"
[ "$(show "$unit" Result)" = success ] && [ "$(show "$unit" ExecMainStatus)" = 0 ]
check $? "touchattach ended as asked, status 0 (result $(show "$unit" Result), status $(show "$unit" ExecMainStatus))"
echo "STEP plug"
plugged
echo "--- journalctl -u $unit:"
journalctl -b -u "$unit" --no-pager -o cat
if [ "$problems" = 0 ]; then echo "SERVICE: PASS"; else
  echo "--- systemctl status:"
  systemctl status --no-pager "$unit" 2>&1
  echo "SERVICE: FAIL"
fi
poweroff -f
SCENARIO
chmod +x "$root/scenario"

cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module; do
  insmod "/modules/$module" || echo "insmod $module failed"
done < /modules/order
exec /usr/lib/systemd/systemd
INIT
chmod +x "$root/init"

vm_pack "$root" "$work/initramfs.gz"

# The controller model on a pseudo-terminal of this machine, the far end of qemu's adapter.
"$far_end" >"$work/slave" &
far_pid=$!
for _ in $(seq 1 100); do [[ -s $work/slave ]] && break; sleep 0.1; done
slave=$(cat "$work/slave")
[[ -n $slave ]] || { echo "the controller model made no pseudo-terminal" >&2; exit 1; }

mkfifo "$work/monitor.in" "$work/monitor.out"
console=$work/console
: >"$console"
echo "booting $kernel without KVM, systemd as its first process; the adapter's far end on $slave"
# The VM's own serial line is its console, written to a file here; qemu's monitor takes
# commands through a pipe.
"$qemu" -m 768 -display none -vga none -no-reboot -kernel "$kernel" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1 systemd.unit=touchattach-test.target systemd.show_status=false" \
  -serial "file:$console" -monitor "pipe:$work/monitor" \
  -device qemu-xhci,id=xhci -chardev "serial,id=adapter,path=$slave" </dev/null &
qemu_pid=$!
cat "$work/monitor.out" >"$work/monitor.log" &
drain_pid=$!

monitor() { echo "$1" >"$work/monitor.in"; }
# Waits for the console's Nth line "STEP ..." (N from 1); false when the VM ended or time ran out.
await_step() {
  local n=$1 deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    (($(grep -c '^STEP ' "$console" || true) >= n)) && return 0
    kill -0 "$qemu_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
plug='device_add usb-serial,id=touch,bus=xhci.0,chardev=adapter,serial='$serial
steps_ok=1
await_step 1 200 && monitor "$plug" &&
  await_step 2 120 && monitor 'device_del touch' &&
  await_step 3 120 && monitor "$plug" || steps_ok=0
for _ in $(seq 1 1200); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.1; done
kill "$qemu_pid" 2>/dev/null || true
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=""
tr -d '\r' <"$console"
if ((steps_ok)) && grep -q '^SERVICE: PASS$' <(tr -d '\r' <"$console"); then
  exit 0
fi
((steps_ok)) || echo "the VM did not reach every step" >&2
echo "the VM did not report a pass" >&2
exit 1
