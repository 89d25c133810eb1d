#!/usr/bin/env bash
# Builds the Debian package from a separate release build, checks what a plain
# install holds beside it, checks the package's control fields and contents,
# has lintian check it, unpacks it into a scratch root and runs the unpacked
# quillpost headless on the example conference it ships.
set -euo pipefail
: "${QUILLPOST_SOURCE_DIR:?}" "${QUILLPOST_BINARY_DIR:?}"
. "$(dirname "$0")/script_support.sh"
src=$QUILLPOST_SOURCE_DIR
build=$QUILLPOST_BINARY_DIR/pkg-build

# Runs a build step quietly, showing its output only when it fails.
step() {
  "$@" >"$work/step.log" 2>&1 || { tail -n 60 "$work/step.log" >&2; fail "$*"; }
}

step cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DQUILLPOST_SANITIZE=OFF -DBUILD_TESTING=OFF -DQUILLPOST_BENCH=OFF
step cmake --build "$build" -j "$(nproc)"
rm -f "$build"/quillpost_*.deb
(cd "$build" && step cpack -G DEB)

# A plain install gets what every install needs, and none of the files that
# only the Debian package carries.
plain=$work/plain
step cmake --install "$build" --prefix "$plain"
for path in bin/quillpost libexec/quillpost/SORT share/man/man1/quillpost.1.gz \
            share/doc/quillpost/examples/sports/SPORTS.CFG; do
  [ -e "$plain/$path" ] || fail "cmake --install left out $path"
done
for path in share/doc/quillpost/copyright share/lintian; do
  [ ! -e "$plain/$path" ] || fail "cmake --install put the package's own $path"
done

# Without GoogleTest a configure with the tests stops with one line that says
# what to do.
if cmake -S "$src" -B "$work/no-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    >"$work/no-gtest.out" 2>&1; then
  fail "a configure without GoogleTest went through"
fi
grep -q '^ *The tests need GoogleTest: install libgtest-dev and libgmock-dev, or configure with -DBUILD_TESTING=OFF\.$' \
  "$work/no-gtest.out" || fail "a configure without GoogleTest said:"$'\n'"$(cat "$work/no-gtest.out")"

version=$(sed -n 's/^project(quillpost VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
deb=$build/quillpost_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb; the build made: $(ls "$build"/*.deb 2>/dev/null || echo nothing)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillpost ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
long=$(field Description | awk 'length > 80')
[ -z "$long" ] || fail "description lines wider than 80 columns:"$'\n'"$long"
# The dependencies are read from the binaries, so the C and C++ run-time
# libraries must be among them.
depends=$(field Depends)
packages=$(tr ',|' '\n' <<<"$depends" | sed 's/([^)]*)//; s/^ *//; s/ *$//')
for library in libc6 libstdc++6; do
  grep -qxF "$library" <<<"$packages" || fail "Depends '$depends' lacks $library"
done

dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/contents"
for path in ./usr/bin/quillpost ./usr/libexec/quillpost/SORT ./usr/share/man/man1/quillpost.1.gz \
            ./usr/share/doc/quillpost/copyright ./usr/share/doc/quillpost/changelog.gz \
            ./usr/share/lintian/overrides/quillpost \
            ./usr/share/doc/quillpost/examples/sports/SPORTS.CFG \
            ./usr/share/doc/quillpost/examples/sports/set-dates \
            ./usr/share/doc/quillpost/examples/sports/NEWS/README \
            ./usr/share/doc/quillpost/examples/systemd/sports-news.service \
            ./usr/share/doc/quillpost/examples/systemd/sports-news.timer \
            ./usr/share/doc/quillpost/examples/systemd/user/sports-news.service \
            ./usr/share/doc/quillpost/examples/systemd/user/sports-news.timer \
            ./usr/share/doc/quillpost/examples/logrotate/quillpost-sports; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done

# Debian's own checker: no error and no warning, its overrides applied, and
# nothing else said (as root it is told that it may run so).
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup-deps names it)"
lintian_options=(--fail-on error,warning)
[ "$(id -u)" -ne 0 ] || lintian_options+=(--allow-root)
if ! lintian "${lintian_options[@]}" "$deb" >"$work/lintian.out" 2>&1 || [ -s "$work/lintian.out" ]; then
  fail "lintian finds fault with the package:"$'\n'"$(cat "$work/lintian.out")"
fi

root=$work/root
dpkg -x "$deb" "$root"
cmp -s "$root/usr/share/doc/quillpost/copyright" "$src/LICENSE" ||
  fail "the package's copyright file is not the LICENSE"

# Both programs hardened and stripped (lintian knows no tag for bind-now).
for binary in "$root/usr/bin/quillpost" "$root/usr/libexec/quillpost/SORT"; do
  readelf -d "$binary" | grep -q 'FLAGS_1.*NOW.*PIE' ||
    fail "$binary is not a PIE bound at start: $(readelf -d "$binary" | grep FLAGS)"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$binary has no read-only relocations"
  ! readelf -SW "$binary" | grep -q '\.debug_\|\.symtab' || fail "$binary is not stripped"
done

# The sysop's way in: a copy of the shipped example, run in a directory of its
# own, with the keys on standard input and no terminal. The unpacked program
# must find its SORT filter beside itself, away from any build tree.
conference=$work/sports
cp -R "$root/usr/share/doc/quillpost/examples/sports" "$conference"
sh "$conference/set-dates"
status=0
(cd "$conference" &&
   printf '\r\r' | env -u TERM PATH=/usr/bin:/bin setsid -w "$root/usr/bin/quillpost" SPORTS.CFG \
     >"$work/run.out" 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "the unpacked quillpost ended with status $status"
[ ! -s "$work/run.out" ] || fail "the unpacked quillpost wrote: $(cat "$work/run.out")"

for variant in SPORTSG.NWS SPORTS.NWS SPORTSC.NWS; do
  [ -s "$conference/NEWS/$variant" ] || fail "no news file NEWS/$variant: $(tr -d '\r' <"$conference/QUILPOST.LOG")"
done
LC_ALL=C grep -aq '  - Created News files for the SPORTS Conference' "$conference/QUILPOST.LOG" ||
  fail "the log lacks the Created line: $(tr -d '\r' <"$conference/QUILPOST.LOG")"

zcat "$root/usr/share/man/man1/quillpost.1.gz" | groff -man -ww -z 2>"$work/groff.err"
[ ! -s "$work/groff.err" ] || fail "the packaged manual page warns: $(cat "$work/groff.err")"

echo "PASS: $(basename "$deb") installs and runs"
