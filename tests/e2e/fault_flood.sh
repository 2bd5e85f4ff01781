#!/usr/bin/env bash
# A caller floods a telnet line at 115200 bit/s with 256 KiB of random
# bytes, XOFF storms and telnet garbage. The door stays responsive (a key
# typed afterwards is echoed within a second), its peak memory stays flat,
# and EXIT still ends it with exit code 0 and line 19 rewritten. Takes about
# half a minute: the line takes in one byte per character time.
# e2e-cost: 45
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed for this test" >&2; exit 1; }
exec python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/fault_driver.py" "$door" \
  "$VUFFEL_SOURCE_DIR/examples/bbs/NODE1/DOOR.SYS" flood
