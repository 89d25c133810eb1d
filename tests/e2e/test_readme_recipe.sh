#!/usr/bin/env bash
# The README opens with its two commands and links only to what the tree
# holds. The recipes that the README and the manual page share, taken from
# each as a reader sees them, are run exactly as written against the
# installed program: the scheduled run the way cron runs a job (a new session
# without a terminal, a bare environment), and the copy of the installed
# example, whose articles must keep the dates they are meant to carry. Each
# must build the example conference's news files, articles in date order,
# and log the run.
set -euo pipefail
: "${QUILLPOST_PREFIX:?}" "${QUILLPOST_SOURCE_DIR:?}"
. "$(dirname "$0")/script_support.sh"
src=$QUILLPOST_SOURCE_DIR

# The README's recipe of this name: the lines between its markers, less the
# code fence.
readme_recipe() {
  awk -v begin="<!-- recipe:$1 -->" '$0 == begin { on = 1; next }
       /^<!-- \/recipe -->$/ { on = 0 }
       on && !/^```/' "$src/README.md"
}

# The manual page's recipe as groff renders it, with the block's indentation
# taken off: lines put in around the marked block find it in the output.
man_recipe() {
  sed -e "s/^\\.\\\\\" recipe:$1\$/.nf\\nRECIPE-BEGIN/" \
      -e 's/^\.\\" \/recipe$/.nf\nRECIPE-END\n.fi/' "$src/doc/quillpost.1" >"$work/page.1"
  groff -man -Tutf8 -P-cbou -rLL=200n "$work/page.1" |
    sed -n '/RECIPE-BEGIN/,/RECIPE-END/p' | sed '1d;$d' | sed 's/[[:space:]]*$//' |
    awk '{ lines[NR] = $0
           if ($0 != "") { match($0, /^ */); if (min == "" || RLENGTH < min) min = RLENGTH } }
         END { for (i = 1; i <= NR; i++) print substr(lines[i], min + 1) }'
}

# Both copies of one recipe, which must agree; the README's is printed.
shared_recipe() {
  local readme manpage
  readme=$(readme_recipe "$1")
  manpage=$(man_recipe "$1")
  [ -n "$readme" ] || fail "README.md has no $1 recipe between its markers"
  [ -n "$manpage" ] || fail "doc/quillpost.1 has no $1 recipe between its markers"
  if [ "$readme" != "$manpage" ]; then
    diff <(echo "$readme") <(echo "$manpage") >&2 || true
    fail "the README and the manual page give different $1 recipes"
  fi
  printf '%s\n' "$readme"
}
# The README opens with its two commands, and its links into the tree lead
# somewhere.
[ "$(sed -n '4s/ .*//p;5s/ .*//p' "$src/README.md" | tr '\n' ' ')" = "scripts/run-example scripts/test " ] ||
  fail "README.md does not open with scripts/run-example and scripts/test"
for link in $(grep -oE '\]\([^)#:]+\)' "$src/README.md" | sed 's/^](//; s/)$//' | sort -u); do
  [ -e "$src/$link" ] || fail "README.md links to $link, which the tree lacks"
done

scheduled=$(shared_recipe scheduled)
copy=$(shared_recipe copy)

# The recipes work on ~/bbs/sports; HOME is a scratch directory here.
home=$work/home
mkdir -p "$home/bin"

today_before=$(date +%m-%d-%Y)

# Runs a script as cron would: a bare environment (TZ kept, so that the file
# dates read back as they were set), a new session with no controlling
# terminal. Two key presses wait on standard input, so that the recipes build
# the news files whether or not a run without a screen reads its keys.
run_job() {
  local script=$1
  chmod +x "$script"
  local status=0
  printf '\r\r' >"$work/keys"
  env -i HOME="$home" LOGNAME=quillpost SHELL=/bin/sh \
      PATH="$QUILLPOST_PREFIX/bin:/usr/bin:/bin" ${TZ+"TZ=$TZ"} "${@:2}" \
      setsid -w "$script" <"$work/keys" >"$work/job.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "the job $script ended with status $status: $(cat "$work/job.out")"
  [ ! -s "$work/job.out" ] || fail "the job $script wrote: $(cat "$work/job.out")"
}

# Each news file holds the five articles once, newest first.
check_news_files() {
  local conference=$1
  local expected_dates="06-05-1994 05-02-1994 04-17-1994 03-14-1994 02-20-1994"
  local hyphens equals esc=$'\e'
  hyphens=$(printf '%079d' 0 | tr 0 -)
  equals=$(printf '%079d' 0 | tr 0 =)
  local variant
  for variant in SPORTSG.NWS SPORTS.NWS SPORTSC.NWS; do
    local file=$conference/NEWS/$variant
    [ -f "$file" ] || fail "no news file NEWS/$variant (NEWS holds: $(ls "$conference/NEWS"))"
    local dates
    dates=$(LC_ALL=C grep -ao 'Edition Date: [0-9-]*' "$file" | cut -d' ' -f3 | tr '\n' ' ')
    [ "$dates" = "$expected_dates " ] || fail "$variant has the articles of dates '$dates'"
    local tops bottoms
    tops=$(LC_ALL=C grep -ac "^$hyphens"$'\r'"\$" "$file" || true)
    # The colour file's bottom lines start with its reset sequence.
    bottoms=$(LC_ALL=C grep -ac "^\($esc\[0m\)\?$equals"$'\r'"\$" "$file" || true)
    [ "$tops" = 5 ] && [ "$bottoms" = 5 ] ||
      fail "$variant has $tops top lines and $bottoms bottom lines, not 5 each"
    local titles
    titles=$(LC_ALL=C grep -aoE 'Climb the C|Opens With Eleven Goals|Spring Marathon Results|Ice Hawks Take the Regional Cup|Wins the Club Title' "$file" | tr '\n' '/')
    [ "$titles" = "Climb the C/Opens With Eleven Goals/Spring Marathon Results/Ice Hawks Take the Regional Cup/Wins the Club Title/" ] ||
      fail "$variant has the titles in the order $titles"
  done
  [ ! -e "$conference/QUILPOST.WRK" ] && [ ! -e "$conference/QUILPOST.DAT" ] ||
    fail "the work files were left behind: $(ls "$conference")"
}

# The session log holds the four lines of a successful run once per run.
check_log() {
  local conference=$1 runs=$2 today_after log=$1/QUILPOST.LOG
  today_after=$(date +%m-%d-%Y)
  [ -f "$log" ] || fail "no QUILPOST.LOG"
  local expected="" i
  for ((i = 0; i < runs; i++)); do
    expected+="DATE  - *** Begin Quillpost ***"$'\r\n'
    expected+="DATE  - Browsed the SPORTS.CFG file"$'\r\n'
    expected+="DATE  - Created News files for the SPORTS Conference"$'\r\n'
    expected+="DATE  - *** Completed Quillpost session ***"$'\r\n'
  done
  # Every line starts with the date of the run (a run may cross midnight).
  local actual
  actual=$(LC_ALL=C sed -e "s/^$today_before/DATE/" -e "s/^$today_after/DATE/" "$log"; echo x)
  [ "${actual%x}" = "$expected" ] || fail "QUILPOST.LOG holds:"$'\n'"$(cat -A "$log")"
}

# The copy of the installed example, from wherever the install put it: the
# prefix the recipe finds from quillpost on the PATH is the test's own. It
# makes the conference that the scheduled run works on.
conference=$home/bbs/sports
printf '#!/bin/sh\nset -e\n%s\n' "$copy" >"$home/bin/copy-example"
run_job "$home/bin/copy-example"
check_news_files "$conference"
check_log "$conference" 1

# The scheduled run on it, then a second time with TERM set as a BBS event may
# leave it: with its output not a terminal the run still draws nothing,
# writes the news files anew and appends four more log lines.
printf '%s\n' "$scheduled" >"$home/bin/sports-news"
run_job "$home/bin/sports-news"
check_news_files "$conference"
check_log "$conference" 2
run_job "$home/bin/sports-news" TERM=xterm
check_news_files "$conference"
check_log "$conference" 3

echo "PASS: the scheduled-run and copy recipes build the news files"
