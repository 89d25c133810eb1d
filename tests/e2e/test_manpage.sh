#!/usr/bin/env bash
# The installed manual page renders without a single warning, through groff
# with every warning on and through man as a reader calls it, fits 80
# columns without a word broken at a line end, and has the sections and the
# line labels that a sysop looks for.
set -euo pipefail
: "${QUILLPOST_PREFIX:?}" "${QUILLPOST_SOURCE_DIR:?}"
. "$(dirname "$0")/script_support.sh"
installed=$QUILLPOST_PREFIX/share/man/man1/quillpost.1
if [ -f "$installed.gz" ]; then
  installed=$installed.gz
  zcat "$installed" >"$work/quillpost.1"
  page=$work/quillpost.1
else
  page=$installed
fi

[ -f "$installed" ] || fail "no manual page at $installed"

groff -man -ww -z "$page" 2>"$work/groff.err" || fail "groff failed: $(cat "$work/groff.err")"
[ ! -s "$work/groff.err" ] || fail "groff -man -ww warns:"$'\n'"$(cat "$work/groff.err")"

# At the usual width and at a narrow one, where filling differs. In ASCII
# every column is one byte: at 80, every line, the examples' included, fits;
# at both, no name, file or message is split by a hyphen at a line end.
for width in 80 60; do
  MANWIDTH=$width MANPAGER=cat PAGER=cat man --warnings=w -l "$installed" >"$work/page.txt" 2>"$work/man.err" ||
    fail "man -l failed: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man -l at width $width warns:"$'\n'"$(cat "$work/man.err")"
  LC_ALL=C MANWIDTH=$width MANPAGER=cat man -l "$installed" 2>/dev/null | col -bx >"$work/ascii.txt"
  if [ "$width" = 80 ]; then
    wide=$(awk 'length > 80' "$work/ascii.txt")
    [ -z "$wide" ] || fail "lines wider than 80 columns:"$'\n'"$wide"
  fi
  broken=$(grep -E '[[:alnum:]]-$' "$work/ascii.txt" || true)
  [ -z "$broken" ] || fail "words broken at a line end at width $width:"$'\n'"$broken"
  for literal in 'Waiting for another run to end' \
                 'quillpost: waiting for another run in this directory to end'; do
    grep -qF -- "$literal" "$work/ascii.txt" || fail "'$literal' is broken at width $width"
  done
done

sections=$(grep '^\.SH' "$page" | sed 's/^\.SH *//; s/"//g' | tr '\n' '/')
expected="NAME/SYNOPSIS/DESCRIPTION/OPTIONS/CONFIGURATION FILE/FILES/EXIT STATUS/ENVIRONMENT/DIAGNOSTICS/EXAMPLES/SEE ALSO/"
[ "$sections" = "$expected" ] || fail "the page's sections are $sections"

# The rendered page names each of the program's files, both variables, both
# options and the example's dates script.
text=$(col -bx <"$work/page.txt")
for word in QUILPOST.LOG QUILPOST.LCK QUILPOST.WRK QUILPOST.DAT G.NWS C.NWS TZ TERM --help --version \
            --input-charset= --newest-first --list --wait= \
            'sh set-dates' 'flock(2)' 'flock(1)' 'openat(2)' 'iconv(1)' 'ansilove(1)'; do
  grep -qF -- "$word" <<<"$text" || fail "the rendered page does not mention $word"
done

# The files a run writes aside and the rules for links and pipes in a shared
# directory have their place, and the sort filter's PATH its entry.
for word in '.quillpost-' 'rename(2)' 'terminfo(5)'; do
  grep -qF -- "$word" <<<"$text" || fail "the rendered page does not mention $word"
done
shared=$(sed -n '/^   Links, pipes and shared directories/,/^[A-Z]/p' <<<"$text" | tr -s ' \n' ' ')
for rule in 'same owner' 'fails with 70' 'with 75'; do
  grep -qF -- "$rule" <<<"$shared" || fail "the shared directories part does not say '$rule':"$'\n'"$shared"
done
environment=$(sed -n '/^ENVIRONMENT/,/^[A-Z]/p' <<<"$text")
grep -qE '^ +PATH( |$)' <<<"$environment" || fail "ENVIRONMENT has no entry for PATH:"$'\n'"$environment"

# Each exit status has its entry, and the page says a failed run is told by
# its exit status and its line on standard error.
exit_status=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$text")
for status in '0' '1' '2' '128\+n'; do
  grep -qE "^ +$status( |$)" <<<"$exit_status" || fail "EXIT STATUS has no entry for $status:"$'\n'"$exit_status"
done
grep -qF 'quillpost: Undefined Error 76 in line 1000: NEWS\SPORTSG.NWS: No such file or directory' \
  <<<"$(tr -s ' \n' ' ' <<<"$text")" || fail "DIAGNOSTICS does not show the line on standard error"

# Every line label the program sets has its entry under DIAGNOSTICS (0 arms
# the handler, and 10 and 110 only call the wallpaper, which has a label of
# its own: no failure carries them); the news writers' labels stand in a
# table of their own.
diagnostics=$(sed -n '/^DIAGNOSTICS/,/^[A-Z]/p' <<<"$text")
labels=$(grep -rhoE '(LabelScope [a-z]+\(|\.Set\()[0-9]+\)' "$QUILLPOST_SOURCE_DIR/src" |
  grep -oE '[0-9]+' | grep -vxE '0|10|110' | sort -un)
[ "$(wc -l <<<"$labels")" -ge 10 ] || fail "the program's labels were not found: $labels"
for label in $labels 1000 2000 3000; do
  grep -qE "^ +([0-9]+, )*$label(,| |\$)" <<<"$diagnostics" ||
    fail "DIAGNOSTICS has no entry for label $label:"$'\n'"$diagnostics"
done

# The page's own prose is spelt right; "occured" appears only in the error
# window's words it quotes.
prose=$(grep -v 'has occured and all' <<<"$(tr -s ' \n' ' ' <<<"$text" | sed 's/\. /.\n/g')" || true)
! grep -qi 'occured' <<<"$prose" || fail "the page misspells occurred: $(grep -i occured <<<"$prose")"

echo "PASS: the manual page renders cleanly"
