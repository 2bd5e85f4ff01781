#!/usr/bin/env bash
# The sysop at the console of a real call: the door in local mode in a tmux
# pane on a copy of the sample BBS home.
#   status  80 x 30: the status line on row 26 with the caller's name and
#           minutes; Up gives a minute and the line shows it; Alt-H hangs up
#           (exit code 0, "end hangup" in the log, nothing written back)
#   toggle  80 x 25: no status line until F1 shows it over row 25, and F1
#           again gives row 25 back cell for cell
#   paste   600 bytes of lines pasted at once: every line is shown whole and
#           answered in turn, and the EXIT at its end ends the door
#   long    40 lines pasted at once, far more than the PC's key buffer
#           holds: every line is shown, in the order pasted, each turn is
#           answered, and the EXIT after the last line ends the door
#   dumb    TERM=dumb: told why nothing is drawn, the keys work (Alt-H ends
#           the call), and the note at the end says what was done
#   listen  while listen: waits for its caller the screen says so, and
#           Ctrl-C gives up
#   handle  a DOOR32.SYS caller on a socket handle: the status line names
#           the caller and the line (fd:N), and Alt-H closes the socket
# e2e-variants: status toggle paste long dumb listen handle
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
SAMPLE=${VUFFEL_SOURCE_DIR:?}/examples/bbs
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$HERE/lib/tmux.sh"
export E2E_SOCKET
variant=${1:?which variant}

# Runs the door in a new pane NAME of COLS x ROWS with TERM and the
# variables after them; leaves its exit code in $WORK/NAME.exit, its
# standard error in $WORK/NAME.err and the call log in $WORK/NAME.log.
run_door() {
  local name=$1 cols=$2 rows=$3 term=$4
  shift 4
  rm -rf "$WORK/home"
  cp -r "$SAMPLE" "$WORK/home"
  [[ -n ${port_line:-} ]] && sed -i "1s/.*/$port_line\r/" "$WORK/home/NODE1/DOOR.SYS"
  touch -d '2000-01-01 00:00' "$WORK/home/NODE1/DOOR.SYS"
  cp "$WORK/home/NODE1/DOOR.SYS" "$WORK/DOOR.SYS.before"
  {
    printf 'env VUFFEL_DRIVE_C=%q VIRVELIN=%q VUFFEL_LOG=%q' "$WORK/home" 'C:\' "$WORK/$name.log"
    printf ' %q' "$@" "$door" /N1
    echo " 2>$WORK/$name.err"
    echo "echo exit=\$? >$WORK/$name.exit"
  } >"$WORK/$name.sh"
  pane_start "$name" "$cols" "$rows" "$term"
  pane_run "$name" "$WORK/$name.sh"
}

ended() {
  local name=$1 want=$2
  wait_file "$WORK/$name.exit" 20 || { show_pane "$name"; fail "$name: the door did not end"; return 1; }
  [[ $(cat "$WORK/$name.exit") == "exit=$want" ]] || fail "$name: $(cat "$WORK/$name.exit"), want exit=$want"
}

# Row Y of pane NAME with its colours, as tmux has the cells.
row_cells() {
  T capture-pane -p -e -t "$1" -S $(($2 - 1)) -E $(($2 - 1))
}

hung_up() {
  local name=$1
  ended "$name" 0
  grep -q ' node=1 end hangup$' "$WORK/$name.log" || fail "$name: no hangup in the log: $(cat "$WORK/$name.log")"
  cmp -s "$WORK/DOOR.SYS.before" "$WORK/home/NODE1/DOOR.SYS" || fail "$name: DOOR.SYS was written back"
}

case $variant in
status)
  # The minutes left count clock minutes: the door starts well inside one,
  # so that none begins before the checks of 60 and 61 minutes are done.
  while ((10#$(date +%S) > 30)); do sleep 1; done
  run_door status 80 30 "$E2E_TERM"
  wait_cursor status 1 12 30 || fail "status: the opening screen did not end at row 12"
  status_row() { T capture-pane -p -t status -S 25 -E 25; }
  # Drawn at the door's first wait for a key.
  wait_pane status '^ Anna Berg  node 1  local  60 min left  idle [0-9]+ s' 5 || fail "status: no status line"
  grep -Eq '^ Anna Berg  node 1  local  60 min left  idle [0-9]+ s' <<<"$(status_row)" ||
    fail "status: row 26 is not the status line: $(status_row)"
  T send-keys -t status Up
  wait_pane status '^ Anna Berg  node 1  local  61 min left  idle' 5 || fail "status: Up did not give a minute"
  # The door's screen stays on rows 1 to 25, and nothing is below row 26.
  [[ $(T capture-pane -p -t status -S 0 -E 0) == "Vuffel 1.0 (C) 1996-2026 Vuffel Door Team!"* ]] ||
    fail "status: row 1 is not the title"
  [[ -z $(T capture-pane -p -t status -S 26 -E 29 | tr -d ' \n') ]] || fail "status: rows 27 to 30 are not blank"
  # F9 brings the keys' help up there, F9 again the status line.
  T send-keys -t status F9
  wait_pane status '^ Alt-H hang up' 5 || fail "status: F9 shows no help line"
  T send-keys -t status F9
  wait_pane status '^ Anna Berg  node 1  local  61 min left' 5 || fail "status: F9 again does not bring the status back"
  T send-keys -t status M-h
  hung_up status
  ;;

toggle)
  run_door toggle 80 25 "$E2E_TERM"
  wait_cursor toggle 1 12 30 || fail "toggle: the opening screen did not end at row 12"
  # Two turns of one row a line and a third whose first line takes two rows
  # put its answer on row 23 (just high enough not to clear the screen
  # first) and the next line on row 25, the last; typed ahead of the dog.
  for line in hej du vuffel hund "$(printf 'en lang rad %.0s' {1..8})" kort; do
    T send-keys -t toggle -l "$line"
    T send-keys -t toggle Enter
  done
  T send-keys -t toggle -l "hej du"
  # Three answers, each up to about ten seconds of typing.
  wait_cursor toggle 7 25 45 || fail "toggle: the typed line is not on row 25"
  before=$(row_cells toggle 25)
  [[ $(T capture-pane -p -t toggle -S 24 -E 24) == "hej du"* ]] || fail "toggle: row 25 is not the typed line"
  T send-keys -t toggle F1
  wait_pane toggle '^ Anna Berg  node 1  local  [0-9]+ min left  idle' 5 || fail "toggle: F1 did not show the status line"
  [[ $(T capture-pane -p -t toggle -S 24 -E 24) == " Anna Berg"* ]] || fail "toggle: the status line is not on row 25"
  T send-keys -t toggle F1
  wait_pane toggle '^hej du$' 5 || fail "toggle: F1 again did not give row 25 back"
  after=$(row_cells toggle 25)
  [[ $after == "$before" ]] || fail "toggle: row 25 not restored cell for cell: $(printf '%q' "$before") -> $(printf '%q' "$after")"
  T send-keys -t toggle -l "!"
  T send-keys -t toggle Enter
  T send-keys -t toggle -l "exit"
  T send-keys -t toggle Enter
  ended toggle 0
  ;;

paste)
  # Four lines of two rows each and EXIT, 600 bytes with their line ends, in
  # one paste. Two turns and their answers stay above row 24, where an
  # answer would clear the screen first.
  : >"$WORK/lines"
  for i in 1 2 3 4; do
    width=148
    ((i == 4)) && width=147
    words=$(printf "hej vuffel nummer $i, hur mar du idag? %.0s" 1 2 3 4 5)
    printf 'rad %d %s\n' "$i" "${words:0:width-6}" >>"$WORK/lines"
  done
  echo EXIT >>"$WORK/lines"
  [[ $(wc -c <"$WORK/lines") == 600 ]] || fail "paste: the paste is $(wc -c <"$WORK/lines") bytes, not 600"
  run_door paste 80 25 "$E2E_TERM"
  wait_cursor paste 1 12 30 || fail "paste: the opening screen did not end at row 12"
  T load-buffer "$WORK/lines"
  T paste-buffer -t paste
  # Each of the two answers takes the dog up to about ten seconds to type.
  python3 "$HERE/lib/turns.py" paste "$WORK/lines" "$HERE/data/answers.txt" "Anna Berg" "$WORK/paste.exit" 45 ||
    fail "paste: the pasted lines were not answered in turn"
  ended paste 0
  grep -q ' node=1 end exit minutes=' "$WORK/paste.log" || fail "paste: EXIT did not end the door: $(cat "$WORK/paste.log")"
  ;;

long)
  # Words of their own, which no answer holds and no terminal's drawing
  # breaks up (no blanks, no letter twice in a row).
  for i in $(seq -w 1 40); do echo "tass-$i-vov"; done >"$WORK/lines"
  echo EXIT >>"$WORK/lines"
  # The longest answer typed: 150 ms a character, a slip in ten costs three
  # more.
  longest=$(sed -n 's/^[0-9]* "\(.*\)"$/\1/p' "$HERE/data/answers.txt" | awk '{ if (length > m) m = length } END { print m }')
  secs=$(((longest * 150 * 13 / 10 + 999) / 1000 + 2))
  run_door long 80 25 "$E2E_TERM"
  wait_cursor long 1 12 30 || fail "long: the opening screen did not end at row 12"
  T pipe-pane -o -t long "cat >>$WORK/long.stream"
  T load-buffer "$WORK/lines"
  T paste-buffer -t long
  python3 "$HERE/lib/paste_order.py" "$WORK/long.stream" "$WORK/lines" "$WORK/long.exit" "$secs" ||
    fail "long: the pasted lines were not all shown in order"
  ended long 0
  grep -q ' node=1 end exit minutes=' "$WORK/long.log" || fail "long: EXIT did not end the door: $(cat "$WORK/long.log")"
  ;;

dumb)
  run_door dumb 80 25 dumb
  wait_pane dumb '^vuffel: the terminal type "dumb" cannot move its cursor, so the door.s screen is not' 15 ||
    fail "dumb: not told why the screen is not drawn"
  # The call goes on: keys typed now are taken once the greeting is typed.
  T send-keys -t dumb M-h
  hung_up dumb
  grep -qx 'vuffel: the terminal type "dumb" cannot move its cursor: the local screen was not drawn during the call; its last screen is above' "$WORK/dumb.err" ||
    fail "dumb: no note at the end: $(cat "$WORK/dumb.err")"
  wait_pane dumb '^Hejsan hej!$' 5 || fail "dumb: the last screen is not left at the end"
  ;;

listen)
  host=$(python3 "$HERE/lib/ports.py" host)
  port=$(python3 "$HERE/lib/ports.py" free)
  port_line=COM1: run_door listen 80 25 "$E2E_TERM" "VUFFEL_COM1=listen:$host:$port"
  wait_pane listen "^ *Vuffel waits for a caller on ${host//./\\.} port $port \(COM1\); Ctrl-C gives up\.$" 15 ||
    fail "listen: the screen does not say what the door waits for"
  T send-keys -t listen C-c
  ended listen 255
  ;;

handle)
  # As a host starts it: the caller's socket open across the start, its
  # number in a DOOR32.SYS the host names. The host's side is read until
  # the door closes it.
  cat >"$WORK/host.py" <<'PY'
import os, socket, subprocess, sys
sys.path.insert(0, sys.argv[1])
from drop_tables import DOOR32_SYS
drop, closed = sys.argv[2], sys.argv[3]
door, caller = socket.socketpair()
handle = door.fileno()
values = {"CommType": "2", "Handle": str(handle), "Rate": "38400", "Name": "Anna Berg",
          "Minutes": "60", "Node": "1"}
lines = ["x"] * max(DOOR32_SYS.lines.values())
for field, text in values.items():
    lines[DOOR32_SYS.index(field)] = text
with open(drop, "w") as f:
    f.write("".join(line + "\r\n" for line in lines))
proc = subprocess.Popen(sys.argv[4:], pass_fds=[handle])
door.close()
caller.settimeout(20)
try:
    while caller.recv(4096):
        pass
    open(closed, "w").close()
except OSError:
    pass
sys.exit(proc.wait())
PY
  run_door handle 80 30 "$E2E_TERM" "VUFFEL_DROPFILE=$WORK/DOOR32.SYS" \
    python3 "$WORK/host.py" "$HERE/lib" "$WORK/DOOR32.SYS" "$WORK/closed"
  wait_pane handle '^ Anna Berg  node 1  COM1 38400 fd:[0-9]+  [0-9]+ min left  idle' 15 ||
    fail "handle: the status line does not name the caller and the socket: $(T capture-pane -p -t handle -S 25 -E 25)"
  T send-keys -t handle M-h
  ended handle 0
  [[ -e $WORK/closed ]] || fail "handle: the caller's socket was not closed at the hang-up"
  grep -q ' node=1 end hangup$' "$WORK/handle.log" || fail "handle: no hangup in the log: $(cat "$WORK/handle.log")"
  ;;

*)
  echo "no variant $variant" >&2
  exit 2
  ;;
esac

finish "console_sysop.$variant"
