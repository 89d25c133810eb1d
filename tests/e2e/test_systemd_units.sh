#!/usr/bin/env bash
# The shipped systemd units, as installed with the examples: systemd accepts
# the system service and timer and the user ones without a word (a key it
# does not know is only warned about, so any output fails), the service's
# sandbox keeps its exposure low, and the service may write the directory it
# runs in, which the logrotate snippet's log lies in. Skipped without systemd.
set -euo pipefail
: "${QUILLPOST_PREFIX:?}" "${QUILLPOST_SOURCE_DIR:?}"
. "$(dirname "$0")/script_support.sh"
command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed"

examples=$QUILLPOST_PREFIX/share/doc/quillpost/examples
for unit in sports-news.service sports-news.timer user/sports-news.service user/sports-news.timer; do
  [ -f "$examples/systemd/$unit" ] || fail "no $unit installed in $examples/systemd"
done

# verify wants the command to exist: the units run the program installed here.
units=$work/units
mkdir -p "$units/user"
for unit in sports-news.service sports-news.timer user/sports-news.service user/sports-news.timer; do
  sed "s|^ExecStart=/usr/bin/quillpost |ExecStart=$QUILLPOST_PREFIX/bin/quillpost |" \
    "$examples/systemd/$unit" >"$units/$unit"
done
for service in "$units/sports-news.service" "$units/user/sports-news.service"; do
  grep -q "^ExecStart=$QUILLPOST_PREFIX/bin/quillpost SPORTS.CFG\$" "$service" ||
    fail "$service does not run /usr/bin/quillpost SPORTS.CFG"
done

if ! (cd "$units" && systemd-analyze verify --man=no sports-news.service sports-news.timer) \
    >"$work/verify.out" 2>&1 || [ -s "$work/verify.out" ]; then
  fail "systemd-analyze verify says of the system units:"$'\n'"$(cat "$work/verify.out")"
fi
mkdir -m 0700 "$work/runtime"
if ! (cd "$units/user" && XDG_RUNTIME_DIR=$work/runtime \
      systemd-analyze verify --user --man=no sports-news.service sports-news.timer) \
    >"$work/verify.out" 2>&1 || [ -s "$work/verify.out" ]; then
  fail "systemd-analyze verify says of the user units:"$'\n'"$(cat "$work/verify.out")"
fi

# systemd's own rating of the sandbox's exposure, 0.0 (all shut) to 10.0: at
# most 1.0 (--threshold counts tenths).
systemd-analyze security --offline=yes --threshold=10 "$units/sports-news.service" \
  >"$work/security.out" 2>&1 ||
  fail "the service's sandbox is looser than it was:"$'\n'"$(grep -E '✗|Overall' "$work/security.out")"

# The directory the service runs in is one it may write, and the one whose
# log the logrotate snippet rotates.
value() { sed -n "s/^$1=//p" "$units/sports-news.service"; }
directory=$(value WorkingDirectory)
[ -n "$directory" ] && grep -qxF "ReadWritePaths=$directory" "$units/sports-news.service" ||
  fail "the service runs in '$directory' but may write only '$(value ReadWritePaths)'"
grep -qxF "$directory/QUILPOST.LOG {" "$examples/logrotate/quillpost-sports" ||
  fail "the logrotate snippet does not rotate $directory/QUILPOST.LOG"

# The manual page's EXAMPLES show the shipped service and timer: every
# setting they show is one of the shipped units'.
shown=$(sed -n '/^\.SH EXAMPLES/,/^\.SH/p' "$QUILLPOST_SOURCE_DIR/doc/quillpost.1" |
  grep -E '^[A-Z][A-Za-z]*=' | sed 's/\\-/-/g')
[ -n "$shown" ] || fail "the manual page's EXAMPLES show no unit"
while IFS= read -r line; do
  grep -qxF "$line" "$examples/systemd/sports-news.service" "$examples/systemd/sports-news.timer" ||
    fail "the manual page shows '$line', which the shipped units lack"
done <<<"$shown"

echo "PASS: systemd accepts the shipped service and timer, system and user"
