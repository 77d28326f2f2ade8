#!/usr/bin/env bash
# Each folder includes only its own headers and those of the folders it builds on, so that the
# include graph between folders runs downward only. Run from anywhere in a checkout; prints
# every include that breaks a rule, with its file and line, and exits 1 if there is one.
#
# --plant checks that the check itself works: for every rule it adds, one at a time, an
# include of every folder that the rule forbids to a file the rule covers, and fails unless
# the check then names exactly that line. The tree is left as it was.
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"

# folder (its own files, not its subfolders') or file : the folders whose headers it may
# include. Lowest floor first; a file's own row wins over its folder's.
layers=(
  "platform:platform"
  "panel:panel|platform"
  "platform/capture:platform/capture|platform"
  "platform/input:platform/input|platform"
  "controller:controller|platform"
  "devices:devices|platform/capture|platform"
  "sim:sim|devices|platform/input|platform/capture|platform"
  "host/serial:host/serial|devices|platform/capture|platform"
  "host/program:host/program|host/serial|devices|platform/capture|platform"
  "host/window:host/window|host/program|host/serial|devices|platform/capture|platform"
  "host/input:host/input|platform/input|platform"
  "report:report|report/reading|report/figures|report/outputs|controller|panel|platform/capture|platform"
  "report/reading:report/reading|controller|panel|platform/capture|platform"
  "report/figures:report/figures|report/reading|controller|panel|platform/capture|platform"
  "report/outputs:report/outputs|report/figures|report/reading|controller|panel|platform/capture|platform"
  "touchtest touchtest/screen:touchtest|touchtest/screen|controller|platform"
  "touchcal:touchcal|controller|panel|platform/capture|platform"
  "touchattach:touchattach|controller|panel|platform/input|platform"
  "mousedet:mousedet|platform"
  # A program's main.cpp is where its logic meets the host face; touchtest's is also the
  # composition root that writes --report with touchreport's code.
  "mousedet/main.cpp:mousedet|host/program|platform"
  "report/main.cpp:report|report/reading|report/figures|report/outputs|controller|panel|platform/capture|platform"
  "touchattach/main.cpp:touchattach|controller|panel|host/input|host/program|host/serial|platform/input|platform"
  "touchcal/main.cpp:touchcal|controller|panel|host/program|host/window|platform/capture|platform"
  "touchtest/main.cpp:touchtest|touchtest/screen|controller|report|report/reading|report/figures|report/outputs|host/program|host/window|platform/capture|platform"
)
# Folders that stand outside the floors: they may include any of the project's headers.
free='^(tests|bench|tools)/'

# The allowed folders of a file: its own row, else its folder's; empty when it has none.
allowed_for() {
  local file=$1 dir=${1%/*} layer targets t
  for layer in "${layers[@]}"; do
    read -ra targets <<<"${layer%%:*}"
    for t in "${targets[@]}"; do
      [[ "$t" == "$file" ]] && { echo "${layer#*:}"; return; }
    done
  done
  for layer in "${layers[@]}"; do
    read -ra targets <<<"${layer%%:*}"
    for t in "${targets[@]}"; do
      [[ "$t" == "$dir" ]] && { echo "${layer#*:}"; return; }
    done
  done
}

# Prints "file:line:text" for every include that breaks its file's rule, and for every source
# file in a folder that has no rule: of the files named, or of every source file in the tree.
violations() {
  local file allowed
  if (($#)); then printf '%s\n' "$@"; else git ls-files --cached --others --exclude-standard '*.cpp' '*.h'; fi |
  while IFS= read -r file; do
    [[ "$file" =~ $free ]] && continue
    allowed=$(allowed_for "$file")
    if [[ -z "$allowed" ]]; then
      echo "$file:1: no rule in scripts/check_layers.sh says what this folder may include"
      continue
    fi
    grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
      grep -vE "#[[:space:]]*include[[:space:]]*\"($allowed)/[^/\"]+\"" |
      sed "s|^|$file:|" || true
  done
}

if [[ "${1:-}" != "--plant" ]]; then
  found=$(violations)
  if [[ -n "$found" ]]; then
    echo "$found"
    echo "the lines above include a header from outside what their folder builds on" \
         "(the rules in scripts/check_layers.sh)" >&2
    exit 1
  fi
  exit 0
fi

# --plant: every rule must catch every folder's header that it does not allow.
all_folders=(panel platform platform/capture platform/input controller devices sim host/serial
             host/program host/window host/input report report/reading report/figures
             report/outputs touchtest touchtest/screen touchcal touchattach mousedet)
status=0
plants=0
for layer in "${layers[@]}"; do
  read -ra targets <<<"${layer%%:*}"
  allowed=${layer#*:}
  for target in "${targets[@]}"; do
    if [[ "$target" == *.cpp ]]; then
      file=$target
    else
      file=$( (git ls-files "$target/*.cpp" | grep -vE "^$target/[^/]+/|/main\.cpp$" || true) | head -1)
    fi
    [[ -n "$file" && -f "$file" ]] || continue  # a folder with no source of its own yet
    cp -p "$file" "$file.layers-backup"
    trap 'mv "$file.layers-backup" "$file"' EXIT
    for forbidden in "${all_folders[@]}"; do
      [[ "|$allowed|" == *"|$forbidden|"* ]] && continue
      planted="#include \"$forbidden/planted.h\""
      cp -p "$file.layers-backup" "$file"
      printf '%s\n' "$planted" >>"$file"
      line=$(wc -l <"$file")
      found=$(violations "$file")
      if [[ "$found" != "$file:$line:$planted" ]]; then
        echo "the rule for $target did not name the planted line $file:$line: $planted" >&2
        status=1
      fi
      plants=$((plants + 1))
    done
    mv "$file.layers-backup" "$file"
    trap - EXIT
  done
done
echo "$plants forbidden includes planted one at a time; each was named by its file and line"
exit $status
