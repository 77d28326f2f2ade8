#!/usr/bin/env bash
# The wall-clock time of the README's two set-up commands on a clean clone, with what Debian 12
# needs already installed (apt-get's downloads depend on the mirror, not on us), and no
# compiler cache:
#   ./scripts/run.sh    from the clone to touchtest's window on the screen
#   ./scripts/test.sh   from the clone to the end of the last test
# beside the floor: the same measures of a minimal CMake project in the same run (one C++ file
# configured, built and started; with one test run by CTest).
#   bench/setup_time/setup_time.sh [REPOSITORY]      (default: the one holding this script)
set -euo pipefail
repo="$(cd "${1:-$(dirname "$0")/../..}" && pwd)"
scratch=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
unset CMAKE_CXX_COMPILER_LAUNCHER CCACHE_BASEDIR

# A private X server for the window.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  [[ -s "$scratch/display" ]] && break
  sleep 0.1
done
export DISPLAY=":$(head -1 "$scratch/display")"

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# Starts a command that opens a window and waits for the window; prints the seconds it took
# and ends the program.
until_window() {
  local name=$1
  shift
  local start pid
  start=$(now)
  "$@" >"$scratch/$name.log" 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$name ended without a window:" >&2
      tail -20 "$scratch/$name.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  seconds "$start" "$(now)"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

until_done() {
  local name=$1
  shift
  local start
  start=$(now)
  "$@" >"$scratch/$name.log" 2>&1 || {
    echo "$name failed:" >&2
    tail -20 "$scratch/$name.log" >&2
    exit 1
  }
  seconds "$start" "$(now)"
}

# The floor: one file that opens an SDL window, and one test.
mkdir -p "$scratch/floor"
cat >"$scratch/floor/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(floor LANGUAGES CXX)
find_package(SDL2 REQUIRED)
add_executable(floor floor.cpp)
target_link_libraries(floor PRIVATE SDL2::SDL2)
enable_testing()
add_test(NAME floor COMMAND floor --test)
EOF
cat >"$scratch/floor/floor.cpp" <<'EOF'
#include <SDL2/SDL.h>
#include <cstring>
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--test") == 0) return 0;
  SDL_Init(SDL_INIT_VIDEO);
  SDL_Window* window = SDL_CreateWindow("floor", 0, 0, 640, 480, SDL_WINDOW_SHOWN);
  for (;;) {
    SDL_Event event;
    if (SDL_WaitEvent(&event) && event.type == SDL_QUIT) break;
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
EOF
floor_run() {
  cmake -S "$scratch/floor" -B "$scratch/floor/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$scratch/floor/build" -j"$(nproc)" && exec "$scratch/floor/build/floor"
}
floor_test() {
  cmake -S "$scratch/floor" -B "$scratch/floor/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$scratch/floor/build-test" -j"$(nproc)" &&
    ctest --test-dir "$scratch/floor/build-test"
}

git clone -q "$repo" "$scratch/run"
git clone -q "$repo" "$scratch/test"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
run_s=$(cd "$scratch/run" && until_window run ./scripts/run.sh)
floor_window_s=$(until_window floor floor_run)
test_s=$(cd "$scratch/test" && until_done test ./scripts/test.sh)
floor_test_s=$(until_done floor-test floor_test)
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "./scripts/run.sh to the window: $run_s s (floor $floor_window_s s)"
echo "./scripts/test.sh to the last test: $test_s s (floor $floor_test_s s)"
