#!/usr/bin/env bash
# Every link of the Markdown files in a documentation folder, as installed, leads to a file
# that is there: [text](target) with a relative target, resolved beside the file that holds it
# (a "#section" part, and links to a web address, are not looked at). Names each link that
# does not, with its file and line, and exits 1.
#
#   scripts/check_doc_links.sh DOC_DIR    e.g. /usr/share/doc/touchbench
set -euo pipefail
dir=${1:?usage: check_doc_links.sh DOC_DIR}
[[ -d $dir ]] || { echo "$dir: not a folder" >&2; exit 1; }

status=0
checked=0
while IFS= read -r -d '' page; do
  number=0
  while IFS= read -r line; do
    number=$((number + 1))
    rest=$line
    while [[ $rest =~ \]\(([^\)[:space:]]+)\) ]]; do
      target=${BASH_REMATCH[1]}
      rest=${rest#*"${BASH_REMATCH[0]}"}
      target=${target%%#*}
      [[ -z $target || $target =~ ^[a-z]+: ]] && continue
      checked=$((checked + 1))
      if [[ ! -e "$(dirname "$page")/$target" ]]; then
        echo "${page#"$dir"/}:$number: links to $target, which is not there" >&2
        status=1
      fi
    done
  done <"$page"
done < <(find "$dir" -name '*.md' -print0)
echo "$checked links checked in $dir"
exit $status
