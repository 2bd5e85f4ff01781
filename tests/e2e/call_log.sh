#!/usr/bin/env bash
# The call log (VUFFEL_LOG) of the real door: a start line and one end line
# for every way out (EXIT, lost carrier, SIGHUP and SIGTERM with and without
# a caller's line, SIGINT, a crash, time up, a fatal error), a caller's name
# that cannot forge a line, two nodes logging to one file at once, and logs
# that cannot be written leaving the door to run and end as ever. Given
# groups of rows (call_log.py's), it runs those alone.
# e2e-variants: remote local nodes unwritable
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
exec python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/call_log.py" "$door" "$@"
