#!/usr/bin/env bash
# The line probe (the door's UART driver over the POSIX lines) with
# listen: with Debian's telnet client on a pty:
# the caller gets exactly the bytes sent, its keys are echoed, and a
# hang-up ends the program within one second with exit code 0.
set -euo pipefail
probe="${VUFFEL_BUILD_DIR:?}/tests/platform/lineprobe/lineprobe"
caller="${VUFFEL_SOURCE_DIR:?}/tests/platform/lineprobe/line_call.py"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_telnet.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 60 python3 "$caller" telnet "$probe" "$tmp" 1 38400
