# shellcheck shell=bash
# Counting the failed checks of an end-to-end script. Source this file.
#
#   fail MESSAGE   count a failed check and say which
#   finish NAME    exit 1 if any check failed, else say that all passed

FAILS=0
fail() {
  echo "FAIL: $*" >&2
  FAILS=$((FAILS + 1))
}

finish() {
  if ((FAILS)); then
    echo "$1: $FAILS check(s) failed" >&2
    exit 1
  fi
  echo "$1: all checks passed"
  exit 0
}
