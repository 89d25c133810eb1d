# Sourced by every shell test after `set -euo pipefail`: a scratch directory
# $work, removed at exit, and fail, which ends the test with its message.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
