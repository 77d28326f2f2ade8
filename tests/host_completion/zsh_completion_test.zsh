#!/usr/bin/env zsh
# The zsh completion function, found by compinit in a directory of fpath as an installed one
# is, and driven as a user drives it: a command line typed into an interactive zsh on a
# pseudo-terminal (zpty), then Tab.
#   zsh_completion_test.zsh SCRIPT PROGRAM...
# Every PROGRAM (a built program's path) must be completed by the function, every option of
# its --help offered, and the values of the options by their kind.
emulate -L zsh
setopt err_return no_unset pipe_fail
zmodload zsh/zpty

script=$1
shift
programs=("$@")
scratch=$(mktemp -d)
trap 'rm -rf $scratch' EXIT
mkdir -p $scratch/functions $scratch/files/sub
cp $script $scratch/functions/_touchbench
touch $scratch/files/session.txt
for program in $programs; do path=(${program:h} $path); done

integer failures=0
expect() {  # what, got, wanted
  if [[ $2 != $3 ]]; then
    print -r -- "FAIL: $1"$'\n'"  got:    \"$2\""$'\n'"  wanted: \"$3\""
    (( failures++ ))
  fi
  return 0
}

# What Tab offers after the line, sorted, one line: an interactive zsh on a pseudo-terminal
# types the line and Tab, and compadd, wrapped, writes each match the completion adds into a
# file before the shell ends.
complete_line() {
  local out=$scratch/matches
  : >$out
  zpty shell env -i HOME=$scratch PATH=${(j.:.)path} TERM=dumb zsh -f -i
  zpty -w shell "PROMPT= RPROMPT=; cd $scratch/files; fpath=($scratch/functions \$fpath)"
  zpty -w shell 'autoload -Uz compinit; compinit -u -D'
  zpty -w shell "compadd() {
    if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd \"\$@\"; return; fi
    local -a hits; builtin compadd -A hits \"\$@\"; print -rl -- \$hits >>$out
    builtin compadd \"\$@\"
  }"
  zpty -w shell 'comppostfuncs=(exit)'
  zpty -w -n shell "$1"$'\t'
  # The shell ends once the completion is done; the line is never run.
  local ignored
  integer waited=0
  while zpty -t shell 2>/dev/null && (( waited++ < 200 )); do
    zpty -r -t shell ignored 2>/dev/null || sleep 0.05
  done
  zpty -d shell 2>/dev/null || true
  print -r -- ${(j: :)${(ou)${(f)"$(<$out)"}}}
}

for program in $programs; do
  name=${program:t}
  # Every option of the program's help, and nothing else, for "--".
  wanted=${(j: :)${(o)${(f)"$(LC_ALL=C $program --help |
    sed -n -E 's/^ +(-[A-Za-z], )?(--[a-z0-9][a-z0-9-]*).*/\2/p')"}}}
  got=$(complete_line "$name --")
  expect "$name --" "$got" "$wanted"
done

# The values, for touchtest: by the option's name and by its value's name.
expect "--video" "$(complete_line 'touchtest --video ')" "hercules vga"
expect "--video=h" "$(complete_line 'touchtest --video=h')" "hercules"
expect "--scale" "$(complete_line 'touchtest --scale ')" "1 2 3 4 5 6 7 8"
expect "--com1 co" "$(complete_line 'touchtest --com1 co')" "controller controller:"
expect "mousedet --com1 co" "$(complete_line 'mousedet --com1 co')" "controller"
# The built-in controller's distortion: the keys of touchtest's --help, each once, after the
# last comma.
expect "--com1 controller:" "$(complete_line 'touchtest --com1 controller:')" \
  "invert-x invert-y noise= offset= rotate= scale= seed= swap"
expect "--com1 controller:rotate=3,s" "$(complete_line 'touchtest --com1 controller:rotate=3,s')" \
  "scale= seed= swap"
expect "--com2=controller:swap,invert-x,inv" \
  "$(complete_line 'touchtest --com2=controller:swap,invert-x,inv')" "invert-y"
# touchreport's criteria: the suite it knows, or a file.
expect "touchreport --criteria" "$(complete_line 'touchreport --criteria ')" "hid session.txt sub"
expect "touchreport --criteria h" "$(complete_line 'touchreport --criteria h')" "hid"
expect "--com2=mo" "$(complete_line 'touchtest --com2=mo')" "mouse mouse-systems"
expect "--com1 rep" "$(complete_line 'touchtest --com1 rep')" "replay:"
expect "--com1 replay:se" "$(complete_line 'touchtest --com1 replay:se')" "session.txt"
expect "--capture se" "$(complete_line 'touchtest --capture se')" "session.txt"
expect "--directory s" "$(complete_line 'touchtest --directory s')" "sub"
expect "--fulls" "$(complete_line 'touchtest --fulls')" "--fullscreen"
expect "--ver" "$(complete_line 'touchtest --ver')" "--version"
# An option given is not offered again, nor its other form.
expect "-h --he" "$(complete_line 'touchtest -h --he')" ""

(( failures == 0 )) && print "all zsh completions as wanted"
exit $(( failures > 0 ))
