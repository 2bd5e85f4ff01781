#!/usr/bin/env bash
# A telnet caller floods the door with IAC DO 5 and IAC WILL 5 and reads
# nothing: the door's memory stays flat and the call ends as a lost carrier
# (exit code 0) within 35 s. Takes half a minute: the bound on a caller who
# takes nothing is 30 s.
# e2e-cost: 35
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_flood.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 120 python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/line_hostile.py" flood "$door" "$tmp"
