#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds everything with warnings as errors and runs
# every test, the kernel tests included: Debian's kernel, qemu, busybox-static and systemd are
# installed as the build's packages are. TB_BUILD_DIR and TB_CMAKE_ARGS choose another build,
# TB_JOBS how many jobs run at once (default: every core). Options, in any order:
#   --no-install   skips apt-get
#   --build-only   installs and builds but runs no test
# At the end one line says how many tests were skipped, if any, and what runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake clang-format libgtest-dev libgmock-dev libbenchmark-dev
          libsdl2-dev libpng-dev xvfb xauth xdotool xfonts-terminus-dos clang libclang-rt-14-dev
          man-db desktop-file-utils dpkg-dev
          libcairo2-dev libssl-dev nlohmann-json3-dev fonts-dejavu-core poppler-utils python3-jsonschema
          locales)
packages+=(libevdev-dev)  # touchattach makes its input devices through libevdev
# The completion test; the Debian package that .ci/run builds and checks.
packages+=(bash-completion debhelper lintian)
packages+=(zsh)  # the zsh completion test
# The kernel tests boot Debian's kernel under qemu from an initramfs of busybox-static, the
# kernel's modules and the programs; their checker asks libinput (which needs udev) what it
# makes of touchattach's device, evemu's tools replay its recording, and the service's test
# runs Debian's systemd in the VM. systemd-analyze verify loads the installed unit.
kernel_packages=(qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils kmod
                 udev systemd libinput-dev evemu-tools)
packages+=("${kernel_packages[@]}")

install=1 run_tests=1
for arg in "$@"; do
  case "$arg" in
    --no-install) install=0 ;;
    --build-only) run_tests=0 ;;
    *) echo "usage: scripts/test.sh [--no-install] [--build-only]" >&2; exit 2 ;;
  esac
done
if ((install)); then
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    sudo_cmd=""
    [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
  fi
fi

build="${TB_BUILD_DIR:-build}"
# The tests on, also in a build/ that scripts/run.sh made without them.
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON ${TB_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"${TB_JOBS:-$(nproc)}"
((run_tests)) || exit 0
log="$build/Testing/test.sh.log"
mkdir -p "$build/Testing"
status=0
ctest --test-dir "$build" --output-on-failure -j"${TB_JOBS:-$(nproc)}" | tee "$log" || status=$?
# ctest lists a test that skipped itself as "NNN - Name (Skipped)", and keeps what it said (a
# kernel test's "SKIPPED: why") in its log.
skipped=$(sed -n -E 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' "$log" | paste -sd ' ')
if [[ -n $skipped ]]; then
  why=$(grep -h '^SKIPPED: ' "$build/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u |
    sed 's/^SKIPPED: //' | paste -sd ';' || true)
  echo "$(wc -w <<<"$skipped") tests were skipped ($skipped: ${why:-see $build/Testing/Temporary/LastTest.log});" \
    "scripts/test.sh without --no-install installs what they need (${kernel_packages[*]})," \
    "then ctest --test-dir $build -L kernel runs them"
fi
exit "$status"
