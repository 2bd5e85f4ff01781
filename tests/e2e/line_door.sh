#!/usr/bin/env bash
# The door itself on each kind of POSIX line: a pty pair by socat as a
# device path (raw and ,utf8), stdio under socat, and listen: with the telnet
# client. The caller gets the title and intro, its typed line is echoed, and
# a hang-up ends the door within one second with exit code 0, leaving the
# drop file as it was (a lost carrier writes nothing back).
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
caller="${VUFFEL_SOURCE_DIR:?}/tests/platform/lineprobe/line_call.py"
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_door.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

for mode in door-device door-device-utf8 door-stdio door-telnet; do
  dir="$tmp/$mode"
  remote_home "$dir"
  if ! VIRVELIN='C:\' VUFFEL_DRIVE_C="$dir/home" \
    timeout 60 python3 "$caller" "$mode" "$door" "$dir" /N1; then
    fail "$mode"
  elif ! cmp -s "$dir/before" "$dir/home/NODE1/DOOR.SYS"; then
    fail "$mode: the drop file changed after a lost carrier"
  fi
done
finish "line_door"
