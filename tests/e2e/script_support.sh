# Sourced by every shell test after `set -euo pipefail`: a scratch directory
# $work, removed at exit; fail, which ends the test with its message, and
# skip, which ends it as skipped with its reason.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Ends the test as skipped, with the reason (ctest's SKIP_RETURN_CODE).
skip() {
  echo "SKIP: $*"
  exit 77
}
