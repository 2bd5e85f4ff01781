#!/usr/bin/env bash
# The door started as BBS hosts start it (host_entries.py says each way): on
# the host's cooked pty with DOOR.SYS in a lower-case node folder (CR LF and
# LF-only), and with the door's own TCP port filled into its arguments
# (listen: under --no-screen, connect: with the sysop's screen on the pty,
# read or never read). A call of two turns and EXIT; exit code 0, the
# write-back, the pty's modes. Then Synchronet's and ENiGMA½'s entries as
# README.md gives them, and SIGHUP, SIGTERM and SIGINT while the dog types.
# e2e-variants: pty-crlf pty-lf listen connect unread sbbs-stdio sbbs-socket sbbs-hangup sbbs-sigterm sbbs-sigint enigma-stdio enigma-socket enigma-hangup
set -u
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
here="$(dirname "${BASH_SOURCE[0]}")"
answers="${VUFFEL_SOURCE_DIR:?}/tests/e2e/data/answers.txt"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
command -v stty >/dev/null || { echo "stty is needed for this test" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$here/lib/checks.sh"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/host_entries.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP

modes=("$@")
[[ ${#modes[@]} -gt 0 ]] || modes=(pty-crlf pty-lf listen connect unread sbbs-stdio sbbs-socket
  sbbs-hangup sbbs-sigterm sbbs-sigint enigma-stdio enigma-socket enigma-hangup)
for mode in "${modes[@]}"; do
  mkdir -p "$tmp/$mode"
  timeout 120 python3 "$here/host_entries.py" "$mode" "$door" "$tmp/$mode" "$answers" || fail "$mode"
done
finish "host entries"
