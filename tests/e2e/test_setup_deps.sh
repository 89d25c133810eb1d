#!/usr/bin/env bash
# scripts/setup-deps --fuzz against a fake apt-get, as root: it fetches the
# package lists first only when there are none, keeps apt's output to itself
# unless apt fails, as another user only names the packages, and picks the
# libFuzzer runtime that goes with the clang there is.
set -euo pipefail
: "${QUILLPOST_SOURCE_DIR:?}"
. "$(dirname "$0")/script_support.sh"
setup=$QUILLPOST_SOURCE_DIR/scripts/setup-deps

# A PATH of the tools the script uses, and fakes: a CMake and compiler that
# are there, no clang++ (until a case adds one), an id that says root unless
# FAKE_USER is set, and an apt-get that notes its calls, chatters, fetches
# lists on update and fails an install while FAKE_APT_FAILS is set. Only the
# fakes are made executable here: the links lead to the system's own tools.
bin=$work/bin
mkdir -p "$bin"
for tool in awk sed sort head mktemp rm cat; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
fake() { cat >"$bin/$1" && chmod +x "$bin/$1"; }
fake cmake <<<$'#!/bin/sh\necho "cmake version 3.25.1"'
fake make <<<'#!/bin/sh'
fake c++ <<<'#!/bin/sh'
fake id <<<$'#!/bin/sh\necho "${FAKE_USER:-0}"'
fake apt-get <<'FAKE'
#!/bin/sh
echo "$*" >>"$FAKE_CALLS"
echo "Reading package lists... Done"
case $1 in
  update) : >"$QUILLPOST_APT_LISTS/deb.debian.org_debian_dists_bookworm_main_binary-amd64_Packages.lz4" ;;
  install) [ -z "${FAKE_APT_FAILS:-}" ] || { echo "E: Unable to locate package clang" >&2; exit 100; } ;;
esac
FAKE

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

# libFuzzer's runtime, which Debian's clang only recommends: with no clang
# both come at the default version; with a clang there, the runtime of its
# own version unless that clang already has one.
installed() { sed -n 's/^install -y -q --no-install-recommends //p' <<<"$calls"; }
run "$empty"
[ "$(installed)" = "clang libclang-rt-dev" ] || fail "without clang the install was: $calls"
fake clang++ <<'FAKE'
#!/bin/sh
case $1 in
  --print-runtime-dir) echo "$FAKE_RUNTIME" ;;
  -dumpversion) echo 14.0.6 ;;
esac
FAKE
runtime=$work/runtime
mkdir -p "$runtime"
run "$empty" FAKE_RUNTIME="$runtime"
[ "$status" -eq 0 ] && [ "$(installed)" = libclang-rt-14-dev ] ||
  fail "clang 14 without its runtime: status $status, calls: $calls"
: >"$runtime/libclang_rt.fuzzer-x86_64.a"
run "$empty" FAKE_RUNTIME="$runtime"
[ "$status" -eq 0 ] && [ -z "$calls" ] || fail "clang 14 with its runtime: status $status, calls: $calls"

echo "PASS: setup-deps updates when it must, keeps apt quiet and finds libFuzzer's package"
