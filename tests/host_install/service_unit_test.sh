#!/usr/bin/env bash
# touchattach@.service as installed, loaded by systemd-analyze verify for the instances the
# README, the guide and touchattach(1) tell a user to make: a /dev/serial/by-id name (whose "-"
# an unescaped instance would turn into "/") and a port of the machine's own, each escaped by
# systemd-escape --path and read back by it as the same path. verify loads the unit as systemd
# would, with its dependencies, the commands it runs and its manual page, and says what is
# wrong; it must say nothing.
#
#   service_unit_test.sh INSTALLED   (the folder DESTDIR=INSTALLED cmake --install put it in)
set -euo pipefail
installed=$1

for tool in systemd-analyze systemd-escape; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (apt-get install systemd)" >&2; exit 1; }
done
unit=$installed/usr/lib/systemd/system/touchattach@.service
[[ -f $unit ]] || { echo "no unit installed as $unit" >&2; exit 1; }

# verify --root reads everything under the root: the installed tree, with the system's own
# targets that every service is ordered against and the kill that reloads it.
root=$(mktemp -d "${TMPDIR:-/tmp}/touchattach-unit-XXXXXX")
trap 'rm -rf "$root"' EXIT
cp -a "$installed/." "$root/"
cp /usr/lib/systemd/system/*.target "$root/usr/lib/systemd/system/"
mkdir -p "$root/bin"
cp /bin/kill "$root/bin/kill"

status=0
for port in /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0 /dev/ttyS1; do
  instance=$(systemd-escape --path "$port")
  back=$(systemd-escape --unescape --path "$instance")
  if [[ $back != "$port" ]]; then
    echo "$port: escaped as $instance, which reads back as $back" >&2
    status=1
  fi
  said=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
    "$root/usr/lib/systemd/system/touchattach@.service:touchattach@$instance.service" 2>&1) ||
    status=1
  if [[ -n $said ]]; then
    printf 'touchattach@%s.service:\n%s\n' "$instance" "$said" >&2
    status=1
  fi
  echo "touchattach@$instance.service: $([[ -z $said ]] && echo loads cleanly || echo NOT clean)"
done
exit $status
