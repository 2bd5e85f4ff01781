#!/usr/bin/env bash
# A DOOR32.SYS whose handle is no open descriptor (a host that closed the
# caller's socket before it started the door): the port fails to open at
# once, exit code 99 within a second, the door's report, and on standard
# error the reason with where the line came from: the drop file's handle,
# or the sysop's VUFFEL_COM1 when the sysop named the line. The file stays
# as it was. Standard input closed by the host is no line either, nor a
# handle that is one of the host's files.
set -u
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_handed_over.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP

handle=987 # far above anything the test's shell holds open
lines=$(drop_line door32_sys Node) || exit 1
drop="$tmp/bbs/node1/DOOR32.SYS"
mkdir -p "$(dirname "$drop")"
for ((n = 1; n <= lines; n++)); do
  case $n in
    "$(drop_line door32_sys CommType)") v=2 ;;
    "$(drop_line door32_sys Handle)") v=$handle ;;
    "$(drop_line door32_sys Rate)") v=38400 ;;
    "$(drop_line door32_sys Name)") v="Anna Berg" ;;
    "$(drop_line door32_sys Minutes)") v=60 ;;
    "$(drop_line door32_sys Node)") v=1 ;;
    *) v=x ;;
  esac
  printf '%s\r\n' "$v"
done >"$drop"
cp "$drop" "$tmp/before"

# name | COM1's option ("" for none) | where the report says the line came from
cases=(
  "handle alone||COM1 (the drop file's handle $handle)"
  "handle with telnet|--com1=,telnet|COM1 (the drop file's handle $handle)"
  "the sysop's line|--com1=fd:$handle|VUFFEL_COM1"
)
# The door, with the descriptors its caller's redirections give it and the
# options after NAME and REASON: its port must fail to open at once, for the
# reason REASON, and the drop file stays as it was.
gives_up() {
  local name=$1 reason=$2
  shift 2
  refused_at_once "$name" 1000 "$tmp/err" \
    env -i timeout -k 1 5 "$door" "--home=$tmp/bbs" --no-screen "$@" /N1 >/dev/null
  grep -qxF "$reason" "$tmp/err" || fail "$name: not the reason: $(cat "$tmp/err")"
  cmp -s "$tmp/before" "$drop" || fail "$name: DOOR32.SYS changed"
}

for c in "${cases[@]}"; do
  IFS='|' read -r name option origin <<<"$c"
  gives_up "$name" "$origin: descriptor $handle: Bad file descriptor" ${option:+"$option"} </dev/null
done

# A handle that is one of the host's own files, held open where its socket
# should be (a mistake in the door's entry): no line either, and nothing of
# the call is written into it.
printf 'the host own log\n' >"$tmp/host.log"
cp "$tmp/host.log" "$tmp/host.before"
gives_up "a file as the handle" \
  "COM1 (the drop file's handle $handle): descriptor $handle: a regular file, not a socket or a terminal" \
  </dev/null 987<>"$tmp/host.log"
cmp -s "$tmp/host.before" "$tmp/host.log" || fail "a file as the handle: the host's file was written"

# Handle -1 is standard input and output; a host that left standard input
# closed hands over no caller, and the door must not take a descriptor of
# its own for one.
sed -i "$(drop_line door32_sys Handle)s/.*/-1\r/" "$drop"
cp "$drop" "$tmp/before"
gives_up "stdin closed" \
  "COM1 (standard input and output, as the drop file says): descriptor 0: not open when the door started" \
  <&-
finish "line handed over"
