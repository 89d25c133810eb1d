#!/usr/bin/env bash
# The shipped logrotate snippet, rotating a conference's session log again
# and again in the middle of runs while two loops of runs work on the
# conference: no log line is lost (every run's four lines are found, in one
# file, in their order), and no two runs ever work at once. Each run's sort
# step, which lies inside the part of a run that holds the conference, notes
# that it is running; a second one that finds the note is an overlap.
# Skipped without logrotate.
set -euo pipefail
: "${QUILLPOST_PREFIX:?}" "${QUILLPOST_SOURCE_DIR:?}"
. "$(dirname "$0")/script_support.sh"
# logrotate lies in /usr/sbin, which a plain user's PATH lacks.
logrotate=$(command -v logrotate || echo /usr/sbin/logrotate)
[ -x "$logrotate" ] || skip "logrotate is not installed"

snippet=$QUILLPOST_PREFIX/share/doc/quillpost/examples/logrotate/quillpost-sports
[ -f "$snippet" ] || fail "no logrotate snippet installed at $snippet"

# The program in a prefix of its own, its sort step behind a wrapper that
# notes the time it runs (inside the part of a run that holds the conference)
# and, every third time, rotates the log while its run has the log open and
# the other loop's run most likely waits.
prefix=$work/prefix
filters=$prefix/libexec/quillpost
mkdir -p "$prefix/bin" "$filters"
cp "$QUILLPOST_PREFIX/bin/quillpost" "$prefix/bin/"
cp "$QUILLPOST_PREFIX/libexec/quillpost/SORT" "$filters/SORT.real"
config=$work/logrotate.conf
cat >"$filters/SORT" <<WRAPPER
#!/bin/sh
mkdir "$filters/running" 2>/dev/null || echo "two sorts at once" >>"$work/overlaps"
echo x >>"$work/sorts"
if [ \$((\$(wc -l <"$work/sorts") % 3)) -eq 0 ]; then
  "$logrotate" -f -s "$work/state" "$config" </dev/null >>"$work/logrotate.err" 2>&1 ||
    echo "logrotate failed" >>"$work/failures"
fi
sleep 0.05
status=0
"$filters/SORT.real" "\$@" || status=\$?
rmdir "$filters/running"
exit "\$status"
WRAPPER
chmod +x "$filters/SORT"

conference=$work/sports
cp -R "$QUILLPOST_SOURCE_DIR/examples/sports" "$conference"
sh "$conference/set-dates"

# The snippet as shipped but for the conference's place and the user that
# logrotate works as.
sed -e "s|^/srv/bbs/sports/QUILPOST.LOG {|$conference/QUILPOST.LOG {|" \
    -e "s|^\([[:space:]]*su\) quillpost bbs\$|\1 $(id -un) $(id -gn)|" "$snippet" >"$config"
grep -qF "$conference/QUILPOST.LOG {" "$config" && grep -q "su $(id -un) " "$config" ||
  fail "the snippet no longer names /srv/bbs/sports/QUILPOST.LOG and su quillpost bbs:"$'\n'"$(cat "$snippet")"
for directive in nocreate missingok notifempty delaycompress; do
  grep -qx "[[:space:]]*$directive" "$config" || fail "the snippet lacks $directive"
done
! grep -qx '[[:space:]]*copytruncate' "$config" || fail "the snippet copies and truncates"

runs=12
loop() {
  local i
  for ((i = 0; i < runs; i++)); do
    (cd "$conference" && "$prefix/bin/quillpost" SPORTS.CFG </dev/null >/dev/null 2>>"$work/errors.$1") ||
      echo "run $i of loop $1 ended with status $?" >>"$work/failures"
  done
}
loop 1 &
first=$!
loop 2 &
second=$!
wait "$first" "$second"

[ ! -s "$work/failures" ] || fail "runs failed:"$'\n'"$(cat "$work/failures")"
[ ! -s "$work/overlaps" ] || fail "two runs worked at once: $(wc -l <"$work/overlaps") times"
[ ! -s "$work/logrotate.err" ] || fail "logrotate said: $(cat "$work/logrotate.err")"
shopt -s nullglob
rotated=("$conference"/QUILPOST.LOG.*)
((${#rotated[@]} >= 2)) || fail "the log was rotated into only: ${rotated[*]:-nothing}"
[ ! -e "$conference/QUILPOST.LOG.1.gz" ] || fail "the newest rotated log was compressed at once"
# The runs took turns by their lock file, which the rotation left alone.
[ -f "$conference/QUILPOST.LCK" ] && ! compgen -G "$conference/QUILPOST.LCK?*" >/dev/null ||
  fail "the lock file is not as the runs left it: $(ls "$conference")"

# Every file, the log and each rotated one, holds whole runs, four lines each
# in their order; together they hold every run.
lines=0
for file in "$conference/QUILPOST.LOG" "${rotated[@]}"; do
  [ -e "$file" ] || continue
  case $file in
    *.gz) text=$(zcat "$file" | tr -d '\r') ;;
    *) text=$(tr -d '\r' <"$file") ;;
  esac
  [ -n "$text" ] || continue
  printf '%s\n' "$text" | sed 's/^[0-9-]*  - //' | awk -v file="${file##*/}" '
    BEGIN {
      run[0] = "*** Begin Quillpost ***"
      run[1] = "Browsed the SPORTS.CFG file"
      run[2] = "Created News files for the SPORTS Conference"
      run[3] = "*** Completed Quillpost session ***"
    }
    $0 != run[(NR - 1) % 4] { printf "%s line %d: %s\n", file, NR, $0; bad = 1; exit }
    END { if (!bad && NR % 4) { printf "%s ends inside a run\n", file; bad = 1 }; exit bad }' >&2 ||
    fail "the log lines of runs are interleaved or cut"
  lines=$((lines + $(printf '%s\n' "$text" | wc -l)))
done
[ "$lines" -eq $((2 * runs * 4)) ] || fail "the logs hold $lines lines, not $((2 * runs * 4))"

echo "PASS: ${#rotated[@]} rotated logs of $((2 * runs)) runs lost no line and let no two runs in"
