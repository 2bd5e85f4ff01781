#!/usr/bin/env bash
# Keys as terminals send them, on every kind of POSIX line (a pty device, raw
# and ,utf8; stdio on a pipe and on a pty; fd:N; listen: with the telnet
# client and with a caller speaking telnet on a plain socket): Backspace as
# BS and as DEL rubs out, cursor and function keys leave nothing in the line,
# an over-long telnet subnegotiation delivers nothing, and EXITT, DEL, Enter
# ends the door with exit code 0 and DOOR.SYS written back.
# Given lines (line_door_call.sh's modes), it calls on those alone.
# e2e-variants: keys-device keys-device-utf8 keys-pipe keys-stdio keys-fd keys-telnet keys-telnet-socket
set -euo pipefail
modes=("$@")
[[ ${#modes[@]} -gt 0 ]] ||
  modes=(keys-device keys-device-utf8 keys-pipe keys-stdio keys-fd keys-telnet keys-telnet-socket)
exec bash "$(dirname "${BASH_SOURCE[0]}")/line_door_call.sh" "${modes[@]}"
