#!/usr/bin/env bash
# A whole call to the door itself on each kind of POSIX line: a pty pair by
# socat as a device path (raw and ,utf8), stdio under socat, an inherited
# socket (fd:N), and listen: with the telnet client. The caller receives
# exactly the door's opening screen, the echo of two lines and the dog's
# answer, types EXIT, and the door ends with exit code 0 having written the
# minutes left into line 19 of DOOR.SYS, every other line byte for byte as
# before. Given modes (vt_call.py's), it runs those instead.
# e2e-variants: device device-utf8 stdio fd telnet
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
lib="${VUFFEL_SOURCE_DIR:?}/tests/e2e/lib"
answers="${VUFFEL_SOURCE_DIR:?}/tests/e2e/data/answers.txt"
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"
for tool in socat telnet python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed for this test" >&2; exit 1; }
done
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_door_call.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP

modes=("$@")
[[ ${#modes[@]} -gt 0 ]] || modes=(device device-utf8 stdio fd telnet)
for mode in "${modes[@]}"; do
  dir="$tmp/$mode"
  remote_home "$dir"
  if ! VIRVELIN='C:\' VUFFEL_DRIVE_C="$dir/home" \
    timeout 90 python3 "$lib/vt_call.py" "$mode" "$door" "$dir" "$answers" /N1; then
    fail "$mode"
  # A call of a few seconds out of 60 minutes leaves 60 or 59.
  elif ! python3 "$lib/pane.py" dropfile "$dir/before" "$dir/home/NODE1/DOOR.SYS" 59 60; then
    fail "$mode: DOOR.SYS not written back as it should be"
  else
    echo "ok: $mode"
  fi
done
finish "line_door_call"
