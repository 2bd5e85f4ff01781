#!/usr/bin/env bash
# The door on a pty device runs the tty at the rate the UART's divisor gives
# for DOOR.SYS line 5 (rates above 65535 give divisor 1, 115200), a modem's
# connect rate that has no termios speed (28800, 14400) as exactly that
# rate, read back from the kernel. DOOR.SYS is left as it was. Given
# groups of cases (fast, standard, modem), it runs those alone.
# e2e-variants: fast standard modem
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
lib="${VUFFEL_SOURCE_DIR:?}/tests/e2e/lib"
answers="${VUFFEL_SOURCE_DIR:?}/tests/e2e/data/answers.txt"
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"
command -v socat >/dev/null || { echo "socat is needed for this test" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_rate.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP

# DOOR.SYS line 5, then the tty's speed or the refusal, by group.
declare -A groups=(
  [fast]="115200:115200 65535:115200 230400:115200 99999:115200 57600:57600"
  [standard]="38400:38400 33600:38400 19200:19200 9600:9600 2400:2400 300:300"
  [modem]="28800:28800 16457:16457 14400:14400 23040:23040"
)
names=("$@")
[[ ${#names[@]} -gt 0 ]] || names=(fast standard modem)
cases=()
for name in "${names[@]}"; do
  [[ -n ${groups[$name]:-} ]] || { echo "unknown group $name (groups: fast standard modem)" >&2; exit 1; }
  for c in ${groups[$name]}; do cases+=("${c/:/ }"); done
done
for c in "${cases[@]}"; do
  read -r rate want <<<"$c"
  dir="$tmp/$rate"
  remote_home "$dir" "$(drop_line door_sys Rate)s/^[0-9]*/$rate/"
  if ! VIRVELIN='C:\' VUFFEL_DRIVE_C="$dir/home" \
    timeout 30 python3 "$lib/vt_call.py" "device-speed:$want" "$door" "$dir" "$answers" /N1; then
    fail "$rate bit/s"
  elif ! cmp -s "$dir/before" "$dir/home/NODE1/DOOR.SYS"; then
    fail "$rate bit/s: DOOR.SYS changed"
  else
    echo "ok: $rate bit/s -> $want"
  fi
done
finish "line_rate"
