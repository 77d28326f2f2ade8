#!/usr/bin/env bash
# Builds touchtest alone and starts it on the built-in virtual touch controller: COM1 =
# controller, no COM2. On Debian 12 it first installs what the programs' build needs and is
# missing (debian/control's Build-Depends, with apt-get build-dep; the tests' packages are
# scripts/test.sh's). Anything after the script's name is passed on as the environment of the
# program, e.g.
#   ./scripts/run.sh PC_VIDEO=hercules
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"

# touchtest shows a window. Without a display to show it on (as over ssh without -X) the build
# would end in "cannot open a window": say so now, before the build, and stop. SDL_VIDEODRIVER
# names a driver of one's own choice, and a Linux text console may have KMS: those go ahead.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${SDL_VIDEODRIVER:-}" ]] &&
    ! [[ "$(tty 2>/dev/null)" =~ ^/dev/tty[0-9]+$ ]]; then
  cat >&2 <<'EOF'
run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset), and touchtest shows a window.
Run this in a desktop session, or over "ssh -X"; "./scripts/test.sh" builds and tests
everything without one (the host tests bring their own X server).
EOF
  exit 2
fi

sudo_cmd=""
[[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  echo "run.sh: installing what the build needs (apt-get build-dep ./)" >&2
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get build-dep -y -qq ./
fi

# A build/ made by scripts/test.sh is used as it is; a new one is made without the tests.
if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build build -j"$(nproc)" --target touchtest
exec env PC_COM1=controller PC_COM2= "$@" "$repo/build/touchtest/touchtest"
