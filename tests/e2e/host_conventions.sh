#!/usr/bin/env bash
# The real door as today's BBS hosts start it: a socket handle and a
# DOOR32.SYS (raw and telnet), a pty on stdio and a DOOR32.SYS of comm type 0
# or 2 with handle -1, and a DOOR.SYS in a temp folder the host names. Each
# a call of two turns and EXIT, in the hosts' own bare environment and
# working directory, with LF and CR LF files in upper and lower case; the
# exit code, the write-back or its absence, the call log and the terminal's
# mode afterwards are checked (host_conventions.py says how).
# e2e-variants: socket-raw socket-telnet pty-local pty-telnet tempfolder
# e2e-cost: 38
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
here="$(dirname "${BASH_SOURCE[0]}")"
answers="${VUFFEL_SOURCE_DIR:?}/tests/e2e/data/answers.txt"
# shellcheck source-path=SCRIPTDIR
source "$here/lib/checks.sh"
command -v python3 >/dev/null || { echo "python3 is needed for this test" >&2; exit 1; }
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/hosts.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP

hosts=("$@")
[[ ${#hosts[@]} -gt 0 ]] || hosts=(socket-raw socket-telnet pty-local pty-telnet tempfolder)
for host in "${hosts[@]}"; do
  mkdir -p "$tmp/$host"
  # Two calls of about 20 s each.
  timeout 120 python3 "$here/host_conventions.py" "$host" "$door" "$tmp/$host" "$answers" ||
    fail "$host"
done
finish "host_conventions"
