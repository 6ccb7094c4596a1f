#!/usr/bin/env bash
# The texts that tell an operator what to do agree with the programs: the README, the operator's note
# (README.txt of the zip) and the manual pages name every setting (CHANGEYEAR_...) and option that
# the two programs' --help name, and a manual page names no setting its program's --help leaves out;
# every message the operator's note quotes in Persian is one the tool shows.
#   texts-agree-test.sh SOURCE-DIR BIN-DIR
set -euo pipefail
source_dir=$1
bin_dir=$2
failed=0
fail() { echo "texts: $*" >&2; failed=1; }

# The settings and options a text names, one a line; troff's "\-" read as "-".
settings() { sed 's/\\-/-/g' "$@" | grep -oE 'CHANGEYEAR_[A-Z_]+' | sort -u; }
options() { sed 's/\\-/-/g' "$@" | grep -oE '(^|[^A-Za-z0-9-])--[a-z][a-z-]+' | grep -oE -- '--[a-z-]+' | sort -u; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin_dir/ChangeYearToval" --help >"$work/tool-help" 2>&1 || fail "ChangeYearToval --help failed"
"$bin_dir/update-toval" --help >"$work/companion-help" 2>&1 || fail "update-toval --help failed"

# Each text names every setting and option of the programs' --help it documents.
for pair in "README.md:tool-help companion-help" "packaging/windows/README.txt:tool-help companion-help" \
  "app/changeyeartoval.1:tool-help" "companion/update-toval.1:companion-help"; do
  text=${pair%%:*}
  helps=()
  for help in ${pair#*:}; do helps+=("$work/$help"); done
  for name in $(settings "${helps[@]}"); do
    settings "$source_dir/$text" | grep -qx -- "$name" || fail "$text does not name $name, which --help names"
  done
  case $text in
    packaging/*) ;; # the Windows operator's note: the Windows programs take no options but the batch file's
    *) for name in $(options "${helps[@]}"); do
         options "$source_dir/$text" | grep -qx -- "$name" || fail "$text does not name $name, which --help names"
       done ;;
  esac
done
# A manual page names no setting that its program's --help leaves out.
for pair in "app/changeyeartoval.1:tool-help" "companion/update-toval.1:companion-help"; do
  for name in $(settings "$source_dir/${pair%%:*}"); do
    settings "$work/${pair#*:}" | grep -qx -- "$name" || fail "${pair%%:*} names $name, which --help does not"
  done
done
# The batch file's option, for the Windows operator.
grep -q '/nopause' "$source_dir/packaging/windows/README.txt" || fail "README.txt does not name /nopause"

# Each «...» of the operator's note is a text the tool shows: a message or a caption of its forms.
# A quote may run over a line's end; the texts are compared with their blanks and line ends as one blank.
tr -s ' \n' '  ' <"$source_dir/packaging/windows/README.txt" | grep -oE '«[^»]+»' | sed 's/^«//; s/»$//' |
  while IFS= read -r quoted; do
    cat "$source_dir/rules/Messages.h" "$source_dir/ui/"*.ui | tr -s ' \n' '  ' | grep -qF -- "$quoted" \
      || { echo "texts: README.txt quotes «$quoted», which the tool never shows" >&2; exit 1; }
  done || failed=1

[ "$failed" -eq 0 ] && echo "texts: the README, README.txt and both manual pages name what the programs' --help name"
exit "$failed"
