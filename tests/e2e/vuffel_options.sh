#!/usr/bin/env bash
# vuffel --help and --version, each the only argument: the text on standard
# output, exit code 0, and nothing of the door touched: no drop file opened,
# no terminal mode changed, nothing drawn. Beside any other argument they
# mean what they meant before: the door starts (here to its fatal report for
# a missing home). A settings option it does not take ends it before that.
set -u

DOOR="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
SOURCE=${VUFFEL_SOURCE_DIR:?}
[[ -x $DOOR ]] || { echo "vuffel not built at $DOOR" >&2; exit 1; }
command -v script >/dev/null || { echo "script (util-linux) is needed for this test" >&2; exit 1; }

# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The door in a bare environment (assignments first), killed if it hangs.
run_door() {
  local assigns=()
  while [[ ${1:-} =~ ^[A-Z_][A-Z0-9_]*= ]]; do assigns+=("$1"); shift; done
  env -i PATH=/usr/bin:/bin "${assigns[@]}" timeout -k 1 5 "$DOOR" "$@"
}

version=$(sed -n 's/^project(vuffel VERSION \([0-9.]*\).*/\1/p' "$SOURCE/CMakeLists.txt")
[[ -n $version ]] || fail "no project version in CMakeLists.txt"

# Two homes: one whose DOOR.SYS is a FIFO, which a door that started would
# hang opening (until killed), and one with a local call, which it would
# draw on the terminal.
mkdir -p "$work/fifo/NODE1" "$work/local/NODE1"
mkfifo "$work/fifo/NODE1/DOOR.SYS"
cp "$SOURCE/examples/bbs/NODE1/DOOR.SYS" "$work/local/NODE1/DOOR.SYS"
cp "$work/local/NODE1/DOOR.SYS" "$work/DOOR.SYS.before"

# $1: the argument. Runs the door on a pty (a terminal for the sysop's
# screen); leaves its output (CR LF as the pty makes it) in $work/pty.out
# and the exit code in $work/pty.rc.
on_pty() {
  env -i PATH=/usr/bin:/bin "VIRVELIN=$work/local" TERM=xterm LANG=C.UTF-8 timeout -k 1 10 script -qec \
    "stty -g >'$work/before'; '$DOOR' $1 2>'$work/pty.err'; echo \$? >'$work/pty.rc'; stty -g >'$work/after'" \
    /dev/null </dev/null >"$work/pty.out"
}

for option in --help --version; do
  # A pipe: the text and nothing else.
  run_door "VIRVELIN=$work/fifo" "$option" >"$work/out" 2>"$work/err" </dev/null
  rc=$?
  ((rc == 0)) || fail "$option: exit code $rc, want 0 (124 or 137: it started the door)"
  [[ ! -s $work/err ]] || fail "$option: standard error not empty: $(cat "$work/err")"

  # A terminal: the same text, no mode changed, no sequence sent.
  on_pty "$option"
  [[ $(cat "$work/pty.rc" 2>/dev/null) == 0 ]] || fail "$option on a terminal: exit code $(cat "$work/pty.rc" 2>/dev/null)"
  cmp -s "$work/before" "$work/after" || fail "$option changed the terminal's modes"
  [[ ! -s $work/pty.err ]] || fail "$option on a terminal: standard error not empty: $(cat "$work/pty.err")"
  cmp -s "$work/DOOR.SYS.before" "$work/local/NODE1/DOOR.SYS" || fail "$option wrote DOOR.SYS"
  tr -d '\r' <"$work/pty.out" | cmp -s - "$work/out" ||
    fail "$option on a terminal sent more than its text: $(od -c "$work/pty.out" | head -5)"
done

# The help names what a sysop sets and points to the manual.
run_door --help >"$work/help" </dev/null
for want in 'usage: vuffel \[/N<node>\]' '/N<node>, -n<node>, /N:<node>' VIRVELIN 'VUFFEL_COM1\.\.4' \
  'fd:N' 'listen:\[HOST:\]PORT' ',telnet' ',utf8' VUFFEL_DRIVE_X 'exit codes: 0' '99' '255' 'vuffel\(1\)' \
  '--home=DIR' '--com1=LINE \.\. --com4=LINE' '--dropfile=PATH' '--log=PATH' '--drive-X=DIR' '--no-screen' VUFFEL_SCREEN; do
  grep -Eq -- "$want" "$work/help" || fail "--help lacks $want"
done
awk 'length > 79 { exit 1 }' "$work/help" || fail "--help has a line too long for an 80-column terminal"

# The version: the program's name and the project version, then the title
# line, which must name the same version.
run_door --version >"$work/version" </dev/null
[[ $(sed -n 1p "$work/version") == "vuffel $version" ]] || fail "--version: first line $(sed -n 1p "$work/version")"
sed -n 2p "$work/version" | grep -Eq "^Vuffel $version \(C\) [0-9]{4}-[0-9]{4} " ||
  fail "--version: title line $(sed -n 2p "$work/version") does not name version $version"
[[ $(wc -l <"$work/version") -eq 2 ]] || fail "--version: not two lines"

# Anything else is an ordinary call: without a home, the fatal report and 99.
for args in "--help /N2" "/N2 --help" "--version -n3" "--help --version" "-h" "help" "-V" "/N2 --no-screen"; do
  # shellcheck disable=SC2086 # the words are the arguments
  run_door $args >"$work/out" 2>"$work/err" </dev/null
  rc=$?
  ((rc == 99)) || fail "vuffel $args: exit code $rc, want 99 as for any call without a home"
  grep -q 'No "vIRVELiN" enviroment variable.' "$work/err" || fail "vuffel $args: no fatal report: $(cat "$work/err")"
  [[ ! -s $work/out ]] || fail "vuffel $args: printed $(cat "$work/out")"
done

# A settings option the door does not know, or one without its value in
# the same word: the reason and 99, before anything opens (the FIFO home
# would hang the door) or the terminal changes.
while IFS='|' read -r args reason; do
  # shellcheck disable=SC2086 # the words are the arguments
  run_door "VIRVELIN=$work/fifo" $args >"$work/out" 2>"$work/err" </dev/null
  rc=$?
  ((rc == 99)) || fail "vuffel $args: exit code $rc, want 99 (124 or 137: it started the door)"
  [[ $(cat "$work/err") == "vuffel: $reason (see vuffel --help)" ]] ||
    fail "vuffel $args: standard error $(cat "$work/err"), want the reason $reason"
  [[ ! -s $work/out ]] || fail "vuffel $args: printed $(cat "$work/out")"
  on_pty "$args"
  [[ $(cat "$work/pty.rc" 2>/dev/null) == 99 ]] || fail "vuffel $args on a terminal: exit code $(cat "$work/pty.rc" 2>/dev/null)"
  cmp -s "$work/before" "$work/after" || fail "vuffel $args changed the terminal's modes"
  [[ ! -s $work/pty.out ]] || fail "vuffel $args on a terminal: sent $(od -c "$work/pty.out" | head -3)"
  cmp -s "$work/DOOR.SYS.before" "$work/local/NODE1/DOOR.SYS" || fail "vuffel $args wrote DOOR.SYS"
done <<'EOF'
--HELP|unknown option --HELP
--help=1|unknown option --help
/N2 --com1=connect:127.0.0.1:5000 --bogus|unknown option --bogus
--dropfile /N2|--dropfile needs its value in the same word: --dropfile=...
--com1=|--com1 has an empty value
--no-screen=1|--no-screen takes no value
/N/srv/bbs/node2/|the node option /N/srv/bbs/node2/ is not a node number 1 to 999
--no-screen -n2x|the node option -n2x is not a node number 1 to 999
/N|the node option /N names no node
--caller=Anna --dropfile=/x/DOOR.SYS|--caller (VUFFEL_CALLER) and --dropfile (VUFFEL_DROPFILE): a call has a drop file or a caller named without one, not both
--minutes=5|--minutes (VUFFEL_MINUTES) is for a call without a drop file: give --caller
EOF

# Text that cannot be written is an error, not a success.
if [[ -w /dev/full ]]; then
  for option in --help --version; do
    run_door "$option" >/dev/full 2>"$work/err" </dev/null
    rc=$?
    ((rc == 2)) || fail "$option to a full device: exit code $rc, want 2"
    grep -q 'cannot write' "$work/err" || fail "$option to a full device: $(cat "$work/err")"
  done
fi

finish "vuffel options"
