#!/usr/bin/env bash
# Draws the pictures of docs/guide.md and the README again into docs/img/: each is a screen of
# a whole touchtest run on the virtual PC, written as F12 writes it. Run it after a change that
# alters what the screen shows; tests/guide_pictures fails until the pictures are drawn again.
# TB_BUILD_DIR chooses the build (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${TB_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target guide_pictures
mkdir -p docs/img
"$build/tools/guide_pictures/guide_pictures" docs/img
