#!/usr/bin/env bash
# Draws the guide's pictures again: the screens of whole touchtest runs on the virtual PC,
# written as F12 writes them, into docs/img/; the panel test's two sessions, recorded as
# touchtest --capture records them, into docs/examples/; and touchreport's pages, their PDFs
# rendered by pdftoppm: the sagging panel's as docs/img/report.png, the two panels compared as
# docs/img/report-comparison.png, the good panel by the certification criteria as
# docs/img/report-criteria.png.
#
#   scripts/guide-pictures.sh [--no-build] [DIR]
#
# DIR (default docs) receives img/ and examples/. --no-build uses the programs already built
# in TB_BUILD_DIR (default build/). Run it after a change that alters what the screen or the
# report shows: the tests that compare the committed pictures fail until then.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"

build_first=1
if [[ "${1:-}" == "--no-build" ]]; then
  build_first=0
  shift
fi
out="${1:-docs}"
build="$(realpath "${TB_BUILD_DIR:-build}")"

if ((build_first)); then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target guide_pictures touchreport >/dev/null
fi
mkdir -p "$out/img" "$out/examples"
"$build/tools/guide_pictures/guide_pictures" "$out/img" "$out/examples"

# touchreport runs in the folder of the captures, so that the page names them as the guide
# does: the sagging panel's page with the panel's size and identity, as the guide gives them,
# the two panels compared, and the good panel by the criteria. Each fails, with status 1: the
# sagging panel a stroke, the comparison the sagging panel, the good panel the criteria.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
page() {  # NAME ARGUMENTS...: touchreport's PDF of the arguments, rendered as img/NAME.png
  local name="$1" status=0
  shift
  (cd "$out/examples" && "$build/report/touchreport" --pdf "$work/$name.pdf" "$@" >/dev/null) ||
    status=$?
  if ((status != 1)); then
    echo "touchreport ended with status $status on $*, not 1 (a failing stroke)" >&2
    exit 1
  fi
  pdftoppm -png -r 72 -singlefile "$work/$name.pdf" "$work/$name"
  mv "$work/$name.png" "$out/img/$name.png"
  echo "$out/img/$name.png"
}
page report --panel-size 304x228 --serial SN-4711 --operator "J. Smith" panel-sagging.txt
page report-comparison panel-good.txt panel-sagging.txt
page report-criteria --panel-size 304x228 --serial SN-4711 --operator "J. Smith" --criteria hid \
  panel-good.txt
