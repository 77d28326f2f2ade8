#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz and runs each one for the given number of
# seconds (default 30) on a copy of its seed corpus. A finding stops the script with the
# failing input left in build-fuzz/findings/<target>/. At the end it prints how many inputs
# each target ran.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
build="$(pwd)/${TB_FUZZ_BUILD_DIR:-build-fuzz}"
targets=(fuzz_decoder fuzz_tolerance fuzz_capture fuzz_report)
targets+=(fuzz_keymap fuzz_port_values)
targets+=(fuzz_command_line fuzz_ts_def)
targets+=(fuzz_calibration_text)

CXX=clang++ cmake -S . -B "$build" -DTB_FUZZ=ON -DTB_BENCH=OFF -DTB_TEST_GROUPS=fuzz \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

summary=()
for target in "${targets[@]}"; do
  echo "== $target: ${seconds} s =="
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus" "$findings"
  cp tests/fuzz/corpus/"$target"/* "$corpus"/
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" 2>&1 | tee "$build/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$build/$target.log")
  summary+=("$target: ${runs:-?} executions in ${seconds} s")
done
echo "== executions =="
printf '%s\n' "${summary[@]}"
