#!/usr/bin/env bash
# The caller's screen and the door's agree whatever the caller types, and
# the lines a caller's client may open with: a table of keys rendered by a
# VT terminal and by vuffel-screen, rlogin's handshake, telnet spoken on a
# raw line, both character sets on a UTF-8 line. One check a variant; see
# line_screens.py.
# e2e-variants: keys rlogin rawtelnet utf8
# e2e-cost: 60
set -euo pipefail
what="${1:?usage: line_screens.sh keys|rlogin|rawtelnet|utf8}"
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
tool="${VUFFEL_SCREEN_TOOL:-${VUFFEL_BUILD_DIR:?}/tools/vuffel-screen}"
render="${VUFFEL_BUILD_DIR:?}/tests/serial/vterm/vterm_render"
for program in "$door" "$tool" "$render"; do
  [[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }
done
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_screens.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
src="${VUFFEL_SOURCE_DIR:?}"
timeout 180 python3 "$src/tests/e2e/line_screens.py" "$what" "$door" "$tool" "$render" "$tmp" \
  "$src/tests/e2e/data/answers.txt"
