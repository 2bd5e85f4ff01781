#!/usr/bin/env bash
# Signals at the sysop's terminal while a caller is on the line: SIGHUP and
# SIGTERM count as a lost carrier (exit code 0), SIGINT and Ctrl-C at the
# keyboard are Ctrl-Break (255), SIGSEGV kills the door by that signal after
# the terminal is given back. None of them writes DOOR.SYS; EXIT, for
# comparison, ends with 0 and the minutes left in line 19.
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed for this test" >&2; exit 1; }
exec python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/fault_driver.py" "$door" \
  "$VUFFEL_SOURCE_DIR/examples/bbs/NODE1/DOOR.SYS" \
  sighup sigterm sigint ctrl-c-key sigsegv exit
