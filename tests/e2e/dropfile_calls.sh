#!/usr/bin/env bash
# Calls the real door takes from a drop file other than DOOR.SYS, or from
# none: a DORINFO1.DEF caller remote on COM1 (the host's pty; the node's own
# DORINFO<n>.DEF before DORINFO1.DEF) and local on COM0 (the sysop at the
# door's screen in an 80 x 25 tmux pane), and a call named by --caller and
# --minutes with no drop file read or written, on a pty and on a WebSocket
# connection handed over (dropfile_calls.py says the
# remote ones). Each: the opening, two turns and EXIT, exit code 0, the
# call log's name and minutes from the file or the options, and every drop
# file as it was.
# e2e-variants: dorinfo dorinfo-local caller caller-ws
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DOOR="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
ANSWERS=$HERE/data/answers.txt
[[ -x $DOOR ]] || { echo "vuffel not built at $DOOR" >&2; exit 1; }

mode=${1:?usage: dropfile_calls.sh dorinfo|dorinfo-local|caller|caller-ws}
if [[ $mode != dorinfo-local ]]; then
  # shellcheck source-path=SCRIPTDIR
  source "$HERE/lib/checks.sh"
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/dropfile_calls.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  # Debian's python3, whose python3-websockets the Makefile installs.
  if [[ $mode == caller-ws ]] && ! /usr/bin/python3 -c 'import websockets'; then
    echo "python3-websockets is not installed" >&2
    exit 1
  fi
  timeout 120 /usr/bin/python3 "$HERE/dropfile_calls.py" "$mode" "$DOOR" "$tmp" "$ANSWERS" || fail "$mode"
  finish "dropfile calls $mode"
fi

# --- Local on COM0, at the sysop's screen -------------------------------------
# shellcheck source-path=SCRIPTDIR
source "$HERE/lib/tmux.sh"
PANE=(python3 "$HERE/lib/pane.py")
home=$WORK/home
mkdir -p "$home/NODE1"
# The values where the door's table has them, every other line a word.
read -r port rate name minutes < <(python3 -c "
import sys; sys.path.insert(0, '$HERE/lib')
from drop_tables import DORINFO as t
print(t.lines['Port'], t.lines['Rate'], t.lines['Name'], t.lines['Minutes'])")
second=$(python3 -c "
import sys; sys.path.insert(0, '$HERE/lib')
from drop_tables import DORINFO; print(DORINFO.second['Name'])")
for ((n = 1; n <= 13; n++)); do
  case $n in
    "$port") text=COM0 ;;
    "$rate") text="0 BAUD,N,8,1" ;;
    "$name") text=Anna ;;
    "$second") text=Berg ;;
    "$minutes") text=30 ;;
    *) text=OTHER$n ;;
  esac
  printf '%s\r\n' "$text"
done >"$home/NODE1/DORINFO1.DEF"
cp "$home/NODE1/DORINFO1.DEF" "$WORK/before"
{
  tty_save "$WORK/local"
  printf 'env VUFFEL_LOG=%q VIRVELIN=%q %q /N1\n' "$WORK/calls.log" "$home" "$DOOR"
  echo 'code=$?'
  tty_saved_after "$WORK/local"
  echo "echo exit=\$code >$WORK/local.exit"
} >"$WORK/local.sh"
pane_start local
pane_run local "$WORK/local.sh"
wait_cursor local 1 12 30 || fail "local: the opening screen did not end at row 12"
row=12
for ((turn = 1; turn <= 2; turn++)); do
  T send-keys -t local -l "hej vuffel"
  T send-keys -t local Enter
  wait_cursor local 1 $((row + 1)) || { fail "local: the first line of turn $turn was not taken"; break; }
  T send-keys -t local -l "hur mår du?"
  wait_cursor local 12 $((row + 1)) || { fail "local: the second line of turn $turn was not echoed"; break; }
  T send-keys -t local Enter
  wait_cursor local 1 $((row + 4)) 60 || { fail "local: turn $turn got no answer"; break; }
  T capture-pane -p -t local >"$WORK/local.plain"
  T capture-pane -p -e -t local >"$WORK/local.esc"
  "${PANE[@]}" answer "$WORK/local.plain" "$WORK/local.esc" $((row + 2)) "$ANSWERS" "Anna Berg" >/dev/null ||
    fail "local: turn $turn: answer"
  row=$((row + 4))
done
T send-keys -t local -l "EXIT"
T send-keys -t local Enter
if wait_file "$WORK/local.exit" 30; then
  [[ $(cat "$WORK/local.exit") == exit=0 ]] || fail "local: $(cat "$WORK/local.exit"), want exit=0"
  check_tty_back local "$WORK/local" local
else
  show_pane local
  fail "local: the door did not end after EXIT"
fi
cmp -s "$home/NODE1/DORINFO1.DEF" "$WORK/before" || fail "local: DORINFO1.DEF changed"
[[ $(find "$home" -type f | wc -l) == 1 ]] || fail "local: new files in the home: $(find "$home" -type f)"
events=$(sed -E 's/^[^ ]+ [^ ]+ [^ ]+ //' "$WORK/calls.log" 2>/dev/null)
grep -qxF 'node=1 start name="Anna Berg" port=local rate=0 minutes=30' <<<"$events" ||
  fail "local: the call log's start: $events"
grep -qxE 'node=1 end exit minutes=(30|29)' <<<"$events" || fail "local: the call log's end: $events"
finish "dropfile calls $mode"
