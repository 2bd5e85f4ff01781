#!/usr/bin/env bash
# What callers' clients send that the door mends, against the door itself:
# an IAC SB that never ends (EXIT a few seconds later still ends the door),
# LF for Enter on raw, telnet and stdio lines, UTF-8 typed on a code-page-437
# line, and a terminal's OSC, DCS and APC strings. One check a variant.
# e2e-variants: sb lf utf8 osc
set -euo pipefail
what="${1:?usage: line_mends.sh sb|lf|utf8|osc}"
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_mends.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 120 python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/line_hostile.py" "$what" "$door" "$tmp"
