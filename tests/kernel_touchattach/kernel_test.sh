#!/usr/bin/env bash
# touchattach on a real Linux kernel: boots Debian's own kernel (linux-image-amd64) under
# qemu-system-x86_64 without KVM, from an initramfs made here of busybox-static, the kernel's
# uinput module, touchattach, the controller model on a pseudo-terminal and a checker linked
# with libevdev and libinput (with udevd and udev's rule for input devices, without which
# libinput takes no device), and evemu's tools, which replay touchattach's recording. The VM's
# console is qemu's standard output (the VM's own serial line); the checker's verdicts are read
# from it.
#
#   kernel_test.sh TOUCHATTACH CHECKER FAR_END
#
# Exit status 0: passed; 1: failed; 77: skipped, the reason said (no qemu, no kernel, no
# busybox-static, no uinput module, no udev for a checker that asks libinput).
set -euo pipefail

touchattach=$1
checker=$2
far_end=$3

source "$(dirname "$0")/../support/kernel_vm.sh"
vm_find_kernel

work=$(mktemp -d "${TMPDIR:-/tmp}/touchattach-kernel-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,etc}
cp "$busybox" "$root/bin/busybox"

unpack_module "$module" "$root/uinput.ko"
# The event interface (/dev/input/eventN) is a module of its own in Debian's kernel.
evdev=$(find "/lib/modules/$version/kernel/drivers/input" -maxdepth 1 -name 'evdev.ko*' | head -n1)
if [[ -n "$evdev" ]]; then unpack_module "$evdev" "$root/evdev.ko"; fi

# The programs and every library ldd names, at the same paths.
copy_program "$root" "$touchattach" /bin/touchattach
copy_program "$root" "$checker" /bin/checker
copy_program "$root" "$far_end" /bin/far_end

# libinput takes only a device that udev has classified (ID_INPUT, ID_INPUT_TOUCHSCREEN): with
# a checker that asks libinput, udevd and udev's own rule for input devices go in too.
# (ldd's whole output first: grep -q ending early would fail the pipe under pipefail.)
if grep -q 'libinput\.so' <<<"$(ldd "$checker")"; then
  udevadm=$(command -v udevadm || true)
  [[ -n "$udevadm" && -r /usr/lib/udev/rules.d/60-input-id.rules ]] ||
    skip "udev is not installed (apt-get install udev), and libinput takes no device without it"
  copy_program "$root" "$udevadm" /usr/bin/udevadm
  mkdir -p "$root/usr/lib/systemd" "$root/usr/lib/udev/rules.d" "$root/run"
  ln -s /usr/bin/udevadm "$root/usr/lib/systemd/systemd-udevd"
  cp /usr/lib/udev/rules.d/60-input-id.rules "$root/usr/lib/udev/rules.d/"
  # libinput's quirks; without them it warns and treats every device as unknown.
  if [[ -d /usr/share/libinput ]]; then
    mkdir -p "$root/usr/share"
    cp -r /usr/share/libinput "$root/usr/share/"
  fi
else
  [[ "${TB_KERNEL_TEST_REQUIRED:-}" == 1 ]] && {
    echo "the checker was built without libinput (apt-get install libinput-dev)" >&2
    exit 1
  }
  echo "the checker was built without libinput-dev: libinput's view of the device is left out"
fi

# evemu's own tools read the recording back: evemu-device makes the device it describes and
# evemu-play plays its events into it.
if evemu_device=$(command -v evemu-device) && evemu_play=$(command -v evemu-play); then
  copy_program "$root" "$evemu_device" /usr/bin/evemu-device
  copy_program "$root" "$evemu_play" /usr/bin/evemu-play
else
  [[ "${TB_KERNEL_TEST_REQUIRED:-}" == 1 ]] && {
    echo "evemu-tools is not installed (apt-get install evemu-tools)" >&2
    exit 1
  }
  echo "evemu-tools is not installed: the replay of the recording is left out"
fi

echo "0.5 0 0.25 0 0.5 0.25" >"$root/calibration"

cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
echo "kernel $(uname -r)"
if [ -x /usr/lib/systemd/systemd-udevd ]; then
  mkdir -p /run
  /usr/lib/systemd/systemd-udevd --daemon 2>/tmp/udevd.err || echo "udevd did not start"
fi
if [ -e /evdev.ko ] && ! insmod /evdev.ko; then echo "VERDICT: FAIL insmod evdev"; poweroff -f; fi
if ! insmod /uinput.ko; then echo "VERDICT: FAIL insmod uinput"; poweroff -f; fi
ls -l /dev/uinput
far_end > /tmp/slave &
far_pid=$!
for i in $(seq 1 100); do [ -s /tmp/slave ] && break; sleep 0.1; done
slave=$(cat /tmp/slave)
echo "controller model on $slave"
PC_COM2= touchattach --port "$slave" --calibration /calibration --panel-size 304x228 \
  --record /tmp/touch.evemu 2>/tmp/touchattach.err &
ta_pid=$!
checker "$far_pid" "$ta_pid" /tmp/touch.evemu > /tmp/checker.out 2>&1
checker_status=$?
# The checker told touchattach to end; one that failed before that may not have.
[ "$checker_status" = 0 ] || kill -TERM "$ta_pid"
wait "$ta_pid"
echo "touchattach ended with status $?"
echo "--- touchattach said:"
cat /tmp/touchattach.err
echo "--- the checker said:"
cat /tmp/checker.out
[ -s /tmp/udevd.err ] && { echo "--- udevd said:"; cat /tmp/udevd.err; }
echo "checker status $checker_status"
if [ -x /usr/bin/evemu-play ]; then
  evemu-device /tmp/touch.evemu > /tmp/evemu-device.out 2>&1 &
  evemu_pid=$!
  checker --replayed /tmp/touch.evemu /tmp/replay.ready > /tmp/replay.out 2>&1 &
  replay_pid=$!
  for i in $(seq 1 100); do [ -s /tmp/replay.ready ] && break; sleep 0.1; done
  evemu-play "$(cat /tmp/replay.ready)" < /tmp/touch.evemu > /tmp/evemu-play.out 2>&1
  echo "evemu-play ended with status $?"
  wait "$replay_pid"
  kill -TERM "$evemu_pid"
  echo "--- evemu-device and evemu-play said:"
  cat /tmp/evemu-device.out /tmp/evemu-play.out
  echo "--- the replay's checker said:"
  cat /tmp/replay.out
fi
kill -TERM "$far_pid"
poweroff -f
INIT
chmod +x "$root/init"

vm_pack "$root" "$work/initramfs.gz"

echo "booting $kernel without KVM, uinput from $module"
# qemu's standard output is the VM's console (its own ttyS0), never this machine's.
output=$(timeout 280 "$qemu" -m 512 -nographic -no-reboot -kernel "$kernel" \
  -initrd "$work/initramfs.gz" -append "console=ttyS0 quiet panic=-1" </dev/null 2>&1 | tr -d '\r' || true)
printf '%s\n' "$output"
if grep -q '^VERDICT: PASS$' <<<"$output" && grep -q '^touchattach ended with status 0$' <<<"$output" &&
  { [[ -z "${evemu_play:-}" ]] || grep -q '^REPLAY: PASS$' <<<"$output"; }; then
  exit 0
fi
echo "the VM did not report a pass" >&2
exit 1
