#!/usr/bin/env bash
# Builds touchtest (installing what is missing on Debian 12, as scripts/test.sh does) and
# starts it on the built-in virtual touch controller: COM1 = controller, no COM2.
# Anything after the script's name is passed on as the environment of the program, e.g.
#   ./scripts/run.sh PC_VIDEO=hercules
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

"$repo/scripts/test.sh" --build-only
exec env PC_COM1=controller PC_COM2= "$@" "$repo/build/touchtest/touchtest"
