#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds everything with warnings as errors and runs
# every test. TB_BUILD_DIR and TB_CMAKE_ARGS choose another build, TB_JOBS how many jobs run at
# once (default: every core); --no-install skips apt-get;
# --build-only installs and builds but runs no test.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake clang-format libgtest-dev libgmock-dev libbenchmark-dev
          libsdl2-dev libpng-dev xvfb xauth xdotool xfonts-terminus-dos clang libclang-rt-14-dev
          man-db desktop-file-utils dpkg-dev
          libcairo2-dev nlohmann-json3-dev fonts-dejavu-core poppler-utils python3-jsonschema
          locales)
packages+=(libevdev-dev)  # touchattach makes its input devices through libevdev
# The completion test; the Debian package that .ci/run builds and checks.
packages+=(bash-completion debhelper lintian)
packages+=(zsh)  # the zsh completion test
mode="${1:-}"
if [[ "$mode" != "--no-install" ]]; then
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
[[ "$mode" == "--build-only" ]] && exit 0
ctest --test-dir "$build" --output-on-failure -j"${TB_JOBS:-$(nproc)}"
