#!/usr/bin/env bash
# One door a connection on stdio,ws, as inetd and systemd's Accept=yes run
# it: a request for the page, or for anything else, is answered and the
# door ends with 0 without a call; a silent connection ends it at the
# request's bound; an upgrade with EXIT in its segment is a whole call on
# every subprotocol; the same under systemd-socket-activate.
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
command -v systemd-socket-activate >/dev/null || { echo "systemd-socket-activate is not installed" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_ws_inetd.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 120 /usr/bin/python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/line_ws_inetd.py" "$door" "$tmp"
