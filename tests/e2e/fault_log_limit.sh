#!/usr/bin/env bash
# The call log under a file-size limit (ulimit -f), as a node's shell may
# set one: the real door's line that does not fit is taken back out, so the
# log holds no broken line, and the next node's line is whole on a line of
# its own. The door ends with a fatal error (no DOOR.SYS), which logs one
# line, so no caller is needed.
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vuffel-loglimit.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home"
log=$WORK/calls.log
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} [+-][0-9]{4}'

# node N, under ulimit -f LIMIT (blocks of 1024 bytes; - for none)
run_node() {
  local code=0
  (
    [[ $2 != - ]] && ulimit -f "$2"
    exec env VIRVELIN="$WORK/home" VUFFEL_LOG="$log" "$door" "/N$1" </dev/null >/dev/null 2>&1
  ) || code=$?
  ((code == 99)) || fail "node $1: exit code $code, want 99"
}

# 1000 bytes: the end line (about 100) does not fit under 1 KiB.
head -c 999 /dev/zero | tr '\0' x >"$log"
echo >>"$log"
cp "$log" "$WORK/before"
run_node 1 1
cmp -s "$log" "$WORK/before" || fail "the cut line stayed: $(tail -c 120 "$log" | cat -A)"
run_node 2 -
tail -n +2 "$log" | grep -Eqx "$stamp node=2 end fatal message=\"Can't read: .*\"" ||
  fail "node 2's line is not whole: $(tail -c 200 "$log" | cat -A)"
(($(wc -l <"$log") == 2)) || fail "the log has $(wc -l <"$log") lines, want 2"
finish fault_log_limit
