#!/usr/bin/env bash
# The door as a web service, a door a connection under systemd-socket-activate
# --inetd --accept as examples/systemd/ runs it (service_ws.py): GET and HEAD
# of / serve the page, /favicon.ico is answered within a second, four
# WebSocket callers at once each get the opening, chat two turns and EXIT
# (one leaves mid-call, the others undisturbed), the call log has their
# calls, no drop file is written, and each door's memory is bounded.
# e2e-cost: 40
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
command -v systemd-socket-activate >/dev/null || { echo "systemd-socket-activate is missing (Debian's systemd)" >&2; exit 1; }
# Debian's python3, whose python3-websockets the Makefile installs.
/usr/bin/python3 -c 'import websockets' || { echo "python3-websockets is not installed" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/service_ws.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 200 /usr/bin/python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/service_ws.py" "$(realpath "$door")" "$tmp" \
  "$VUFFEL_SOURCE_DIR/tests/e2e/data/answers.txt"
