#!/usr/bin/env bash
# A caller on the WebSocket line (the argument: its subprotocol, or fd for
# a socket handed over as fd:N,ws), with Debian's WebSocket client: the
# listener answers everyone but the caller and keeps listening; the opening
# is a raw line's, a paste comes at the line's rate, two turns and EXIT end
# the door with exit code 0 and the write-back, and a close mid-answer is a
# lost carrier.
# e2e-variants: binary telnet plain none fd
set -euo pipefail
kind="${1:?usage: line_ws.sh binary|telnet|plain|none|fd}"
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
# Debian's python3, whose python3-websockets the Makefile installs.
/usr/bin/python3 -c 'import websockets' || { echo "python3-websockets is not installed" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_ws.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 240 /usr/bin/python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/line_ws.py" "$kind" "$door" "$tmp" \
  "$VUFFEL_SOURCE_DIR/tests/e2e/data/answers.txt"
