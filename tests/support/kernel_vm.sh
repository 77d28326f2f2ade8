# What the kernel tests share (sourced by their scripts under bash): Debian's own kernel booted
# under qemu-system-x86_64 without KVM from an initramfs built in a directory of the test's, of
# busybox-static, the kernel's modules and the programs with every library ldd names.
#
# A test that cannot start here says why and exits 77 (skipped); where the machine is meant to
# have everything (CI sets TB_KERNEL_TEST_REQUIRED=1) that is a failure instead.

skip() {
  echo "SKIPPED: $*"
  [[ "${TB_KERNEL_TEST_REQUIRED:-}" == 1 ]] && exit 1
  exit 77
}

# Sets qemu, busybox, kernel (the image), version (its modules' folder) and module (its uinput
# module): the newest kernel in /boot that has its uinput module.
vm_find_kernel() {
  qemu=$(command -v qemu-system-x86_64 || true)
  [[ -n "$qemu" ]] || skip "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86)"
  busybox=/bin/busybox
  [[ -x "$busybox" ]] && "$busybox" --list >/dev/null 2>&1 ||
    skip "busybox is not installed (apt-get install busybox-static)"
  file -b "$busybox" 2>/dev/null | grep -q 'statically linked' ||
    ldd "$busybox" 2>&1 | grep -q 'not a dynamic' ||
    skip "$busybox is not the static busybox (apt-get install busybox-static)"
  kernel="" module="" version=""
  local image found
  for image in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
    found=$(find "/lib/modules/${image#/boot/vmlinuz-}/kernel/drivers/input/misc" \
      -name 'uinput.ko*' 2>/dev/null | head -n1)
    if [[ -n "$found" && -r "$image" ]]; then
      kernel=$image
      version=${image#/boot/vmlinuz-}
      module=$found
      return
    fi
  done
  skip "no readable kernel in /boot with its uinput module (apt-get install linux-image-amd64)"
}

# A module as the kernel takes it: decompressed.
unpack_module() {
  local from=$1 to=$2
  case "$from" in
    *.ko) cp "$from" "$to" ;;
    *.ko.xz) xz -dc "$from" >"$to" ;;
    *.ko.zst) zstd -qdc "$from" >"$to" ;;
    *.ko.gz) gzip -dc "$from" >"$to" ;;
    *) skip "the module $from is compressed in a way this test does not know" ;;
  esac
}

# The modules named and every module they need, decompressed into ROOT/modules/, and the order
# in which insmod takes them in ROOT/modules/order (one file name a line).
vm_add_modules() {
  local root=$1
  shift
  command -v modprobe >/dev/null || skip "modprobe is not installed (apt-get install kmod)"
  mkdir -p "$root/modules"
  local name line file base
  for name in "$@"; do
    modprobe --show-depends -S "$version" "$name" >"$root/modules/depends" 2>&1 ||
      skip "the kernel $version has no module $name"
    while read -r line; do
      [[ $line == insmod\ * ]] || continue
      file=${line#insmod }
      file=${file%% *}
      base=$(basename "$file")
      base=${base%%.ko*}.ko
      grep -qx "$base" "$root/modules/order" 2>/dev/null && continue
      unpack_module "$file" "$root/modules/$base"
      echo "$base" >>"$root/modules/order"
    done <"$root/modules/depends"
  done
  rm -f "$root/modules/depends"
}

# A program and every library ldd names, at the same paths; the program goes to ROOT/DEST.
copy_program() {
  local root=$1 program=$2 dest=$3 lib
  mkdir -p "$root$(dirname "$dest")"
  cp "$program" "$root$dest"
  ldd "$program" | grep -oE '/[^ ]+' | while read -r lib; do
    [[ -e "$lib" ]] || continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}

# ROOT packed as the initramfs OUT.
vm_pack() {
  local root=$1 out=$2
  (cd "$root" && find . | cpio -H newc -o --quiet) | gzip -1 >"$out"
}
