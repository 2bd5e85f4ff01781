#!/usr/bin/env bash
# The door itself on each kind of POSIX line: a pty pair by socat as a
# device path (raw and ,utf8), stdio under socat, and listen: with the telnet
# client. The caller gets the title and intro, its typed line is echoed, and
# a hang-up ends the door within one second with exit code 0, leaving the
# drop file as it was (a lost carrier writes nothing back).
set -euo pipefail
door="${VUFFEL_BUILD_DIR:?}/src/vuffel"
caller="${VUFFEL_SOURCE_DIR:?}/tests/platform/lineprobe/line_call.py"
sample="${VUFFEL_SOURCE_DIR:?}/examples/bbs/NODE1/DOOR.SYS"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_door.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

failures=0
for mode in door-device door-device-utf8 door-stdio door-telnet; do
  dir="$tmp/$mode"
  mkdir -p "$dir/home/NODE1"
  # The sample caller, on COM1: instead of the local console.
  sed 's/^COM0:/COM1:/' "$sample" >"$dir/home/NODE1/DOOR.SYS"
  cp "$dir/home/NODE1/DOOR.SYS" "$dir/before"
  if ! VIRVELIN='C:\' VUFFEL_DRIVE_C="$dir/home" \
    timeout 60 python3 "$caller" "$mode" "$door" "$dir" /N1; then
    echo "FAIL: $mode"
    failures=$((failures + 1))
  elif ! cmp -s "$dir/before" "$dir/home/NODE1/DOOR.SYS"; then
    echo "FAIL: $mode: the drop file changed after a lost carrier"
    failures=$((failures + 1))
  fi
done
exit "$((failures > 0))"
