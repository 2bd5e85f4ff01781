#!/usr/bin/env bash
# The caller hangs up at every stage: during the opening screen, while the
# dog types an answer, and while the door waits for a key. Each time the door
# ends with exit code 0, the sysop's terminal is back in its normal mode and
# DOOR.SYS is left as it was.
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed for this test" >&2; exit 1; }
exec python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/fault_driver.py" "$door" \
  "$VUFFEL_SOURCE_DIR/examples/bbs/NODE1/DOOR.SYS" \
  carrier-opening carrier-reply carrier-waiting
