#!/usr/bin/env bash
# scripts/setup-deps against a fake apt-get, as root on a machine without
# clang: it fetches the package lists first only when there are none, keeps
# apt's output to itself unless apt fails, and as another user only names
# the packages.
set -euo pipefail
: "${QUILLPOST_SOURCE_DIR:?}"
. "$(dirname "$0")/script_support.sh"
setup=$QUILLPOST_SOURCE_DIR/scripts/setup-deps

# A PATH of the tools the script uses, and fakes: a CMake and compiler that
# are there, no clang++, an id that says root unless FAKE_USER is set, and an
# apt-get that notes its calls, chatters, fetches lists on update and fails
# an install while FAKE_APT_FAILS is set.
bin=$work/bin
mkdir -p "$bin"
for tool in awk sed sort head mktemp rm cat; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
printf '#!/bin/sh\necho "cmake version 3.25.1"\n' >"$bin/cmake"
printf '#!/bin/sh\n' >"$bin/make"
printf '#!/bin/sh\n' >"$bin/c++"
printf '#!/bin/sh\necho "${FAKE_USER:-0}"\n' >"$bin/id"
cat >"$bin/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$FAKE_CALLS"
echo "Reading package lists... Done"
case $1 in
  update) : >"$QUILLPOST_APT_LISTS/deb.debian.org_debian_dists_bookworm_main_binary-amd64_Packages.lz4" ;;
  install) [ -z "${FAKE_APT_FAILS:-}" ] || { echo "E: Unable to locate package clang" >&2; exit 100; } ;;
esac
FAKE
chmod +x "$bin"/*

# Runs setup-deps --fuzz with these lists; fills status, said, calls.
run() {
  local lists=$1
  shift
  : >"$work/calls"
  status=0
  env -i PATH="$bin" QUILLPOST_APT_LISTS="$lists" FAKE_CALLS="$work/calls" TMPDIR="$work" "$@" \
    /bin/bash "$setup" --fuzz >"$work/out" 2>"$work/err" || status=$?
  said=$(cat "$work/out" "$work/err")
  calls=$(cat "$work/calls")
}

empty=$work/empty-lists
mkdir -p "$empty"
run "$empty"
[ "$status" -eq 0 ] || fail "with no lists: status $status: $said"
[ "$(sed -n 1p <<<"$calls")" = "update -q" ] || fail "with no lists the first call was: $calls"
grep -q '^install -y -q --no-install-recommends .*clang' <<<"$(sed -n 2p <<<"$calls")" ||
  fail "with no lists the install was not second: $calls"
[ "$(wc -l <<<"$calls")" -eq 2 ] || fail "with no lists apt-get ran: $calls"
! grep -q 'Reading package lists' <<<"$said" || fail "apt's output showed: $said"
grep -q '^setup-deps: installing .*clang' <<<"$said" || fail "setup-deps did not say what it installs: $said"

# Lists that are there (the first run's update left one) are used as they are.
run "$empty"
[ "$status" -eq 0 ] && [ "$(sed 's/ .*//' <<<"$calls")" = install ] ||
  fail "with lists: status $status, calls: $calls"

# An install that fails on fresh lists too shows apt's own words.
run "$empty" FAKE_APT_FAILS=1
[ "$status" -ne 0 ] || fail "a failed install ended with status 0"
[ "$(sed 's/ .*//' <<<"$calls" | tr '\n' ' ')" = "install update install " ] ||
  fail "a failed install made the calls: $calls"
grep -q 'E: Unable to locate package clang' <<<"$said" || fail "apt's error was not shown: $said"
grep -q '^setup-deps: apt-get failed' <<<"$said" ||
  fail "setup-deps did not say what failed: $said"

# Another user is told what to install, and nothing runs.
run "$empty" FAKE_USER=1000
[ "$status" -eq 1 ] && [ -z "$calls" ] || fail "not root: status $status, calls: $calls"
grep -q 'apt-get install .*clang' <<<"$said" || fail "not root, the packages were not named: $said"

echo "PASS: setup-deps updates when it must and keeps apt quiet"
