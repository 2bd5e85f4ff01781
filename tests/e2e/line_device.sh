#!/usr/bin/env bash
# The line probe (the door's UART driver over the POSIX lines) with
# a caller on a pty pair made by socat, the door's side named as a device path:
# the caller gets exactly the bytes sent, its keys are echoed, and a
# hang-up ends the program within one second with exit code 0.
set -euo pipefail
probe="${VUFFEL_BUILD_DIR:?}/tests/platform/lineprobe/lineprobe"
caller="${VUFFEL_SOURCE_DIR:?}/tests/platform/lineprobe/line_call.py"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_device.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 60 python3 "$caller" device "$probe" "$tmp" 1 38400
