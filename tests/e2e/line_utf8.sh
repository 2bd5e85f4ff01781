#!/usr/bin/env bash
# The line probe (the door's UART driver over the POSIX lines) with
# the same pty pair with ,utf8: glyphs out as UTF-8, UTF-8 in as code page 437:
# the caller gets exactly the bytes sent, its keys are echoed, and a
# hang-up ends the program within one second with exit code 0.
set -euo pipefail
probe="${VUFFEL_BUILD_DIR:?}/tests/platform/lineprobe/lineprobe"
caller="${VUFFEL_SOURCE_DIR:?}/tests/platform/lineprobe/line_call.py"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_utf8.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 60 python3 "$caller" device-utf8 "$probe" "$tmp" 1 38400
