#!/usr/bin/env bash
# The starts the real door refuses, each with exit code 99 and its reason on
# standard error, leaving every drop file as it was: node options that name
# no node (before any file, port or terminal is touched: no log line, node
# 1's DOOR.SYS unread), drop files whose port rate is none or missing, in
# each format, and a call named without a drop file beside one. The node
# options that do name a node pick that node's drop file.
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vuffel-refused.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
home=$WORK/home
log=$WORK/calls.log
sample=${VUFFEL_SOURCE_DIR:?}/examples/bbs/NODE1/DOOR.SYS
port=$(drop_line door_sys Port)
rate=$(drop_line door_sys Rate)

# run NAME ARGS...: the door headless on the home, its exit code in $code,
# its standard error in $WORK/err. A door that waits ends the case.
run() {
  local name=$1
  shift
  code=0
  timeout -s KILL 5 env VIRVELIN="$home" VUFFEL_LOG="$log" "$door" "$@" \
    </dev/null >"$WORK/out" 2>"$WORK/err" || code=$?
  [[ $code != 137 ]] || fail "$name: the door was still there after 5 s"
}

# Nodes 1, 3 and 999 each hold a caller on COM1 whose rate line names the
# node ("node3"), so an accepted start ends at once (no rate), its reason
# naming the file it read and its log line the node.
fresh_home() {
  rm -rf "$home" "$log"
  for n in 1 3 999; do
    mkdir -p "$home/NODE$n"
    sed -e "${port}s/.*/COM1:/" -e "${rate}s/.*/node$n/" "$sample" >"$home/NODE$n/DOOR.SYS"
  done
  cp "$home/NODE1/DOOR.SYS" "$WORK/node1-before"
}

# --- The node option ---
# ARG|NODE (accepted) or ARG|reason text (refused); "none" for no option.
while IFS='|' read -r arg want; do
  fresh_home
  args=()
  [[ $arg == none ]] || args=("$arg")
  run "$arg" "${args[@]}"
  if [[ $want =~ ^[0-9]+$ ]]; then
    ((code == 99)) || fail "$arg: exit code $code, want 99 (node $want's rate): $(head -c 300 "$WORK/err")"
    grep -qF "(the port rate) reads \"node$want\"" "$WORK/err" ||
      fail "$arg: node $want's DOOR.SYS was not the one read: $(tail -n 1 "$WORK/err")"
    grep -q "node=$want end fatal " "$log" 2>/dev/null ||
      fail "$arg: the call log names no end on node $want: $(cat "$log" 2>/dev/null)"
  else
    ((code == 99)) || fail "$arg: exit code $code, want 99"
    [[ $(cat "$WORK/err") == "vuffel: the node option $arg $want (see vuffel --help)" ]] ||
      fail "$arg: standard error says: $(head -c 300 "$WORK/err")"
    [[ ! -e $log ]] || fail "$arg: the refused start wrote the call log: $(cat "$log")"
    [[ ! -s $WORK/out ]] || fail "$arg: the refused start wrote to standard output"
  fi
  cmp -s "$home/NODE1/DOOR.SYS" "$WORK/node1-before" || fail "$arg: node 1's DOOR.SYS changed"
done <<'EOF'
/N3|3
-n3|3
/N:3|3
/N999|999
none|1
/N0|is not a node number 1 to 999
/N1000|is not a node number 1 to 999
/Nabc|is not a node number 1 to 999
/N/srv/bbs/node2/|is not a node number 1 to 999
-n2x|is not a node number 1 to 999
/N|names no node
/N:|names no node
EOF

# A refused node option is refused even beside the door's own words, and
# before the sysop's options are looked at.
fresh_home
run "a good and a bad node option" /N3 --no-screen /Nx
((code == 99)) || fail "/N3 /Nx: exit code $code, want 99"
[[ ! -e $log ]] || fail "/N3 /Nx: the call log was written"

# --- Drop files the start refuses ---
# FILE|TEXT (printf format)|the reason on standard error
node1=$home/NODE1
while IFS='|' read -r file text reason; do
  rm -rf "$home" "$log"
  mkdir -p "$node1"
  # shellcheck disable=SC2059 # the table's text is the format
  printf "$text" >"$node1/$file"
  cp "$node1/$file" "$WORK/before"
  run "$file $text" /N1 --com1=stdio
  ((code == 99)) || fail "$file '$text': exit code $code, want 99"
  # The port the file names; DOOR32.SYS has its caller on COM1.
  port=1
  [[ $text =~ COM([0-9]) ]] && port=${BASH_REMATCH[1]}
  grep -qxF "Can't open com port: $port" "$WORK/err" ||
    fail "$file '$text': no \"Can't open com port: $port\" on standard error: $(head -c 300 "$WORK/err")"
  grep -qxF "$reason" "$WORK/err" ||
    fail "$file '$text': standard error lacks the reason '$reason': $(head -c 400 "$WORK/err")"
  cmp -s "$node1/$file" "$WORK/before" || fail "$file '$text': the file changed"
  grep -q "end fatal message=" "$log" || fail "$file '$text': no fatal end in the call log"
done <<'EOF'
DOOR.SYS|COM1:\r\n0\r\n0\r\n0\r\n0\r\n|DOOR.SYS line 5 (the port rate) reads "0": not a rate in bit/s
DOOR.SYS|COM1:\r\n0\r\n0\r\n0\r\n-1\r\n|DOOR.SYS line 5 (the port rate) reads "-1": not a rate in bit/s
DOOR.SYS|COM1:\r\n0\r\n0\r\n0\r\nabc\r\n|DOOR.SYS line 5 (the port rate) reads "abc": not a rate in bit/s
DOOR.SYS|COM1:\n0\n0\n0\n99999999999\n|DOOR.SYS line 5 (the port rate) reads "99999999999": not a rate in bit/s
DOOR.SYS|COM1:\r\n0\r\n0\r\n0\r\n|DOOR.SYS line 5 (the port rate) is missing: the file has 4 lines
DOOR.SYS|COM1:|DOOR.SYS line 5 (the port rate) is missing: the file has 1 line
DOOR.SYS|COM7:\r\n0\r\n0\r\n0\r\n38400\r\n|DOOR.SYS line 1 names COM7: the door has COM1 to COM4
DOOR32.SYS|2\r\n|DOOR32.SYS line 3 (the port rate) is missing: the file has 1 line
DOOR32.SYS|2\r\n-1\r\nfast\r\n|DOOR32.SYS line 3 (the port rate) reads "fast": not a rate in bit/s
DORINFO1.DEF|BBS\r\nSYS\r\nOP\r\nCOM1\r\n0 BAUD,N,8,1\r\n0\r\nANNA\r\nBERG\r\n|DORINFO1.DEF line 5 (the port rate) reads "0 BAUD,N,8,1": not a rate in bit/s
DORINFO1.DEF|BBS\r\nSYS\r\nOP\r\nCOM1\r\n|DORINFO1.DEF line 5 (the port rate) is missing: the file has 4 lines
DORINFO1.DEF|BBS\r\nSYS\r\nOP\r\nCOM9\r\n2400 BAUD\r\n|DORINFO1.DEF line 4 names COM9: the door has COM1 to COM4
EOF

# --- A call named without a drop file, beside one, or minutes alone ---
fresh_home
while IFS='|' read -r args reason; do
  # shellcheck disable=SC2086 # the table's words are the arguments
  run "$args" $args
  ((code == 99)) || fail "$args: exit code $code, want 99"
  [[ $(cat "$WORK/err") == "vuffel: $reason (see vuffel --help)" ]] ||
    fail "$args: standard error says: $(head -c 300 "$WORK/err")"
  [[ ! -e $log ]] || fail "$args: the refused start wrote the call log"
  cmp -s "$home/NODE1/DOOR.SYS" "$WORK/node1-before" || fail "$args: node 1's DOOR.SYS changed"
done <<EOF
--caller=Anna --dropfile=$home/NODE1/DOOR.SYS|--caller (VUFFEL_CALLER) and --dropfile (VUFFEL_DROPFILE): a call has a drop file or a caller named without one, not both
--minutes=5|--minutes (VUFFEL_MINUTES) is for a call without a drop file: give --caller
--caller=Anna --minutes=soon|--minutes=soon: want a whole number of minutes
EOF

finish dropfile_refused
