#!/usr/bin/env bash
# Checks the bash completion of pktsift as bash-completion runs it: each case
# is a command line up to the cursor and the words offered, in their order.
# Exit 77 where bash-completion is not installed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
framework=${BASH_COMPLETION:-/usr/share/bash-completion/bash_completion}
if [[ ! -r $framework ]]; then
  echo "completion: skipped, bash-completion is not installed ($framework)"
  exit 77
fi
export LC_ALL=C
# shellcheck source=/dev/null
. "$framework"
# shellcheck source=../../completion/pktsift
. "$here/../../completion/pktsift"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir sub
touch MAIL.TU0 OLD.000 bbs.mo1 notes.txt -- -x.TU0 sub/X.FR2

# Splits the line as readline does (blanks separate words; "=" and ":" are
# words of their own), then calls the completion function.
complete_line() {
  local line=$1 spaced
  COMP_LINE=$line
  COMP_POINT=${#line}
  spaced=${line//=/ = }
  spaced=${spaced//:/ : }
  read -ra COMP_WORDS <<<"$spaced"
  [[ $line == *[[:space:]=:] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _pktsift pktsift "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[*]}"
}

failed=0 total=0
while IFS='|' read -r line expected order; do
  [[ -z $line || $line == \#* ]] && continue
  total=$((total + 1))
  got=$(complete_line "$line")
  # Readline sorts what it shows, unless the completion set its own order.
  if [[ $order != ordered ]]; then
    got=$(printf '%s\n' $got | sort | paste -sd ' ')
    expected=$(printf '%s\n' $expected | sort | paste -sd ' ')
  fi
  if [[ $got != "$expected" ]]; then
    printf 'FAIL: "%s"\n  expected: %s\n  got:      %s\n' "$line" "$expected" "$got"
    failed=$((failed + 1))
  fi
done <<'CASES'
# line up to the cursor|the words offered|ordered when the order is the completion's own
pktsift --ch|--charset= --check
pktsift --tag|--taglines --taglines= --tags=
pktsift --outp|--output=
pktsift --k|--keep-work --kludges
pktsift --d|--dedup --dry-run
pktsift -V|-V
pktsift --with|--with-filename
# -h is --no-filename (as in grep): an archive follows.
pktsift -h |-x.TU0 MAIL.TU0 OLD.000 bbs.mo1 sub notes.txt|ordered
pktsift --charset |auto utf-8 cp437
pktsift --charset=|auto utf-8 cp437
pktsift --charset=u|utf-8
pktsift --tags=|replace add keep
# The archive: packets first, then folders, then the rest.
pktsift |-x.TU0 MAIL.TU0 OLD.000 bbs.mo1 sub notes.txt|ordered
pktsift -l |-x.TU0 MAIL.TU0 OLD.000 bbs.mo1 sub notes.txt|ordered
pktsift n|notes.txt
pktsift sub/|sub/X.FR2
pktsift /LIST |-x.TU0 MAIL.TU0 OLD.000 bbs.mo1 sub notes.txt|ordered
# Values: files for -o and --taglines=, folders for -w, nothing for text.
pktsift -o |-x.TU0 MAIL.TU0 OLD.000 bbs.mo1 notes.txt sub
pktsift --output=n|notes.txt
pktsift -lo |-x.TU0 MAIL.TU0 OLD.000 bbs.mo1 notes.txt sub
pktsift --taglines=|-x.TU0 MAIL.TU0 OLD.000 bbs.mo1 notes.txt sub
pktsift -w |sub
pktsift -kw |sub
pktsift -wk |-x.TU0 MAIL.TU0 OLD.000 bbs.mo1 sub notes.txt|ordered
pktsift --work-dir=|sub
pktsift -f |
pktsift --size |
pktsift --copy-area=2:|
# -t is a flag, -fo gives find the text "o": an operand follows; -tw asks for w's folder.
pktsift -t |-x.TU0 MAIL.TU0 OLD.000 bbs.mo1 sub notes.txt|ordered
pktsift -tw |sub
pktsift -fo |-x.TU0 MAIL.TU0 OLD.000 bbs.mo1 sub notes.txt|ordered
# After -- a word beginning with - is a file.
pktsift -- -|-x.TU0
pktsift --help |
CASES

echo "completion: $((total - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
