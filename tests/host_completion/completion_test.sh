#!/usr/bin/env bash
# The bash completion script, loaded as bash-completion loads it and driven as bash drives it:
#   completion_test.sh SCRIPT PROGRAM...
# Each PROGRAM (a built program's path) must be completed by the script under its own name,
# every option of its --help offered, and the values of the options by their kind.
set -uo pipefail
script=$1
shift
programs=("$@")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for program in "${programs[@]}"; do PATH="$(dirname "$program"):$PATH"; done
export PATH

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || exit 1
failures=0
expect() {  # what, got, wanted
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL: %s\n  got:    "%s"\n  wanted: "%s"\n' "$1" "$2" "$3"
    ((failures++))
  fi
}

# Where bash-completion looks first: the script installed under each program's name there is
# what the program's first Tab loads.
export BASH_COMPLETION_USER_DIR=$scratch/user
mkdir -p "$BASH_COMPLETION_USER_DIR/completions"
for program in "${programs[@]}"; do
  name=${program##*/}
  cp "$script" "$BASH_COMPLETION_USER_DIR/completions/$name"
  complete -r "$name" 2>/dev/null
  __load_completion "$name"
  expect "complete -p $name after loading" "$(complete -p "$name" 2>&1)" \
    "complete -F _touchbench $name"
done

# The completions of the last word of a command line, sorted, one line. The words are as
# readline splits them: "--com1=co" is "--com1" "=" "co", "replay:se" is "replay" ":" "se".
completions() {
  local line=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _touchbench "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

# Every option of a program's help, and only those, for "--".
for program in "${programs[@]}"; do
  name=${program##*/}
  wanted=$("$program" --help | grep -oE '^ +(-[A-Za-z], )?--[a-z0-9-]+' |
    grep -oE -- '--[a-z0-9-]+' | sort | paste -sd ' ')
  [[ -n "$wanted" ]] || expect "$name --help lists options" "" "some"
  expect "$name --" "$(completions "$name --" "$name" --)" "$wanted"
done

mkdir "$scratch/here"
cd "$scratch/here" || exit 1
mkdir logs
touch session.txt other.txt logs/old.txt
expect "touchtest --vi" "$(completions 'touchtest --vi' touchtest --vi)" "--video"
expect "mousedet --v" "$(completions 'mousedet --v' mousedet --v)" "--version"
expect "touchtest -" "$(completions 'touchtest -' touchtest -)" \
  "$(completions 'touchtest --' touchtest --) -V -h"
expect "touchtest --com1 co" "$(completions 'touchtest --com1 co' touchtest --com1 co)" \
  "controller controller:"
# The built-in controller's distortion: its keys as touchtest's --help lists them, each once,
# after the last comma (readline's word starts after the last ":" or "=").
keys=$(touchtest --help | sed -n -E '/=/{/^ {20}[a-z-]+=?( [a-z-]+=?)+$/p;}' | tr -s ' ' '\n' |
  grep . | sort | paste -sd ' ')
expect "touchtest --help lists the keys" "$keys" \
  "invert-x invert-y noise= offset= rotate= scale= seed= swap"
expect "touchtest --com1 controller:" \
  "$(completions 'touchtest --com1 controller:' touchtest --com1 controller :)" "$keys"
expect "touchtest --com1 controller:ro" \
  "$(completions 'touchtest --com1 controller:ro' touchtest --com1 controller : ro)" "rotate="
expect "touchtest --com1 controller:rotate=3,s" \
  "$(completions 'touchtest --com1 controller:rotate=3,s' touchtest --com1 controller : rotate = 3,s)" \
  "3,scale= 3,seed= 3,swap"
expect "touchtest --com1=controller:swap,invert-x,inv" \
  "$(completions 'touchtest --com1=controller:swap,invert-x,inv' touchtest --com1 = controller : swap,invert-x,inv)" \
  "swap,invert-x,invert-y"
expect "mousedet --com1 co (no distortion)" \
  "$(completions 'mousedet --com1 co' mousedet --com1 co)" "controller"
expect "mousedet --com2 mo" "$(completions 'mousedet --com2 mo' mousedet --com2 mo)" \
  "mouse mouse-systems"
expect "touchtest --com1=co" "$(completions 'touchtest --com1=co' touchtest --com1 = co)" \
  "controller controller:"
expect "touchtest --com1 replay:se" \
  "$(completions 'touchtest --com1 replay:se' touchtest --com1 replay : se)" "session.txt"
expect "touchtest --com1 replay:" \
  "$(completions 'touchtest --com1 replay:' touchtest --com1 replay :)" \
  "logs/ other.txt session.txt"
expect "touchtest --video ''" "$(completions 'touchtest --video ' touchtest --video '')" \
  "hercules vga"
expect "touchtest --scale ''" "$(completions 'touchtest --scale ' touchtest --scale '')" \
  "1 2 3 4 5 6 7 8"
expect "touchtest --capture s" "$(completions 'touchtest --capture s' touchtest --capture s)" \
  "session.txt"
expect "touchtest --replay logs/" \
  "$(completions 'touchtest --replay logs/' touchtest --replay logs/)" "logs/old.txt"
if [[ " ${programs[*]##*/} " == *" touchcal "* ]]; then
  expect "touchcal --com2 controller:noise=2,o" \
    "$(completions 'touchcal --com2 controller:noise=2,o' touchcal --com2 controller : noise = 2,o)" \
    "2,offset="
  expect "touchcal --grid ''" "$(completions 'touchcal --grid ' touchcal --grid '')" ""
  expect "touchcal --matrix o" "$(completions 'touchcal --matrix o' touchcal --matrix o)" \
    "other.txt"
fi
expect "touchreport --t" "$(completions 'touchreport --t' touchreport --t)" \
  "--tolerances --ts-def"
expect "touchreport --tolerances ''" \
  "$(completions 'touchreport --tolerances ' touchreport --tolerances '')" ""
expect "touchreport --pdf o" "$(completions 'touchreport --pdf o' touchreport --pdf o)" \
  "other.txt"
expect "touchreport --criteria h" \
  "$(completions 'touchreport --criteria h' touchreport --criteria h)" "hid"
expect "touchreport --criteria o" \
  "$(completions 'touchreport --criteria o' touchreport --criteria o)" "other.txt"
expect "touchreport s (a capture)" "$(completions 'touchreport s' touchreport s)" "session.txt"

if ((failures)); then
  echo "$failures completions were wrong"
  exit 1
fi
echo "every completion as wanted"
