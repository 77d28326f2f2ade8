#!/usr/bin/env bash
# The manual pages as installed, rendered by man as a reader sees them (no hyphenation, no
# justification, lines as wide as they come, the formatting taken off), say what their source
# means: every option of a program's --help is on its page; every page's SEE ALSO names the
# other programs; touchtest(1) and touchcal(1) give each key of the built-in controller's
# distortion that --help names on its line; every file under /usr or /lib that FILES names is
# installed; and the lines below come out whole, as a user would copy them.
#
#   manual_pages_test.sh INSTALLED PROGRAM...   (INSTALLED: DESTDIR of a cmake --install
#                                               --prefix /usr; each PROGRAM a built program)
set -euo pipefail
installed=$1
shift
man_dir=$installed/usr/share/man

status=0
fail() {
  echo "$*" >&2
  status=1
}

render() {
  MANWIDTH=400 man -E UTF-8 -l -Tutf8 --no-hyphenation --no-justification "$1" 2>/dev/null |
    col -bx
}

# The rendered section NAME of a page: from its heading to the next.
section() {
  sed -n "/^$1\$/,/^[A-Z][A-Z ]*\$/p" | sed '1d;$d'
}

programs=(touchtest touchreport touchcal touchattach mousedet)
declare -A page_of
for program in "$@"; do
  name=${program##*/}
  page=$man_dir/man1/$name.1
  [[ -f $page ]] || { fail "$name: no page installed as $page"; continue; }
  page_of[$name]=$page
  text=$(render "$page")
  while read -r option; do
    grep -qe "$option" <<<"$text" || fail "$name(1) does not give $option, which --help names"
  done < <(LC_ALL=C "$program" --help | grep -oE '^ +(-[A-Za-z], )?--[a-z0-9-]+' |
    grep -oE -- '--[a-z0-9-]+')
  # The distortion's keys: the line of --help that holds them alone, under controller:KEYS.
  keys=$(LC_ALL=C "$program" --help | grep -E '^ {20}[a-z-]+=?( [a-z-]+=?)+$' | grep -F = || true)
  if [[ $name == touchtest || $name == touchcal ]]; then
    [[ -n $keys ]] || fail "$name --help names no keys of controller:"
    for key in $keys; do
      grep -qE "^ +${key}" <<<"$text" || fail "$name(1) gives no item for the key $key"
    done
  fi
done
for name in "${programs[@]}"; do
  [[ -n ${page_of[$name]:-} ]] || fail "no program $name was given to check"
done

for page in "$man_dir"/man1/*.1 "$man_dir"/man5/*.5; do
  name=$(basename "$page")
  text=$(render "$page")
  see_also=$(section 'SEE ALSO' <<<"$text")
  for program in "${programs[@]}"; do
    [[ $name == "$program.1" ]] && continue
    grep -qF "$program(1)" <<<"$see_also" || fail "$name: SEE ALSO does not name $program(1)"
  done
  while read -r file; do
    [[ -e $installed$file ]] || fail "$name: FILES names $file, which is not installed"
  done < <(section FILES <<<"$text" | grep -oE '^ {7}/(usr|lib)/[^ ]+$' | sed 's/^ *//')
done

# Lines as the source means them to come out.
while IFS='|' read -r name line; do
  grep -qxF -- "$line" <(render "$man_dir/man1/$name" | sed 's/^ *//') ||
    fail "$name: no line reads: $line"
done <<'LINES'
touchattach.1|OPTIONS="--panel-size 300x225 --calibration /etc/touchbench/panel.matrix"
touchattach.1|/usr/lib/systemd/system/touchattach@.service
touchattach.1|touchattach --port replay:/usr/share/doc/touchbench/docs/examples/panel-good.txt --record touch.evemu
touchattach.1|sudo systemctl enable --now "touchattach@$(systemd-escape --path "$port")"
touchattach.1|echo 'OPTIONS="--panel-size 300x225"' | sudo tee "/etc/touchbench/touchattach$port.conf"
touchtest.1|controller:rotate=3,scale=0.95x1.02,offset=20x-15,noise=2,seed=7
touchtest.1|touchtest --com1 controller --com2 ""
touchcal.1|controller:rotate=3,scale=0.95x1.02,offset=20x-15,noise=2
LINES

((status == 0)) && echo "every page says what its source means"
exit $status
