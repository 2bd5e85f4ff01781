#!/usr/bin/env bash
# Bursts on one kind of line (the argument): a paste of 200 characters and
# a line typed ahead during an answer, each echoed within its line time plus
# 100 ms; an 8 KiB paste answered as far as the door's ring kept it, then
# EXIT ends the door with exit code 0; telnet line ends CR LF. Each kind at
# its own rate (DOOR.SYS line 5).
# e2e-variants: pipe pty fd telnet device
# e2e-cost: 45
set -euo pipefail
kind="${1:?usage: line_bursts.sh pipe|pty|fd|telnet|device}"
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
declare -A rate=([pipe]=19200 [pty]=38400 [fd]=57600 [telnet]=19200 [device]=115200)
[[ -n ${rate[$kind]:-} ]] || { echo "no line kind $kind" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_bursts.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 240 python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/line_bursts.py" "$kind" "$door" "$tmp" \
  "$VUFFEL_SOURCE_DIR/tests/e2e/data/answers.txt" "${rate[$kind]}"
