#!/usr/bin/env bash
# The chat as the sysop sees it: the real vuffel in an 80 x 25 tmux pane, in
# local mode on a copy of the sample BBS home. The opening screen with its
# colours, two typed lines echoed and the dog's answer, EXIT with exit code 0
# and the minutes left written back, the terminal as it was afterwards; and
# the fatal start-ups (no home variable, no drop file), whose report stays
# readable on the terminal and goes to standard error when headless. With a
# terminal type that terminfo does not know, none, or a locale without
# UTF-8, the sysop still sees the door, stopped and continued from a shell
# too, and ends it with EXIT.
# e2e-cost: 50
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DOOR="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
ANSWERS=$HERE/data/answers.txt
SAMPLE=$VUFFEL_SOURCE_DIR/examples/bbs
[[ -x $DOOR ]] || { echo "vuffel not built at $DOOR" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$HERE/lib/tmux.sh"
PANE=(python3 "$HERE/lib/pane.py")

# Writes $WORK/NAME.sh, which runs the door with the environment
# assignments before "--" and the arguments after it, and leaves the
# terminal's settings before and after, the start and end times, the door's
# process id and, last, the exit code in $WORK/NAME.*.
write_run() {
  local name=$1 assigns=() args=()
  shift
  while [[ $1 != -- ]]; do assigns+=("$1"); shift; done
  shift
  args=("$@")
  {
    tty_save "$WORK/$name"
    echo "date +%s >$WORK/$name.t0"
    # The door's process id is that of the shell which becomes it.
    printf "sh -c 'echo \$\$ >%s; exec \"\$@\"' sh env" "$WORK/$name.pid"
    printf ' %q' "${assigns[@]}" "$DOOR" "${args[@]}"
    echo
    echo 'code=$?'
    echo "date +%s >$WORK/$name.t1"
    tty_saved_after "$WORK/$name"
    echo "echo exit=\$code >$WORK/$name.exit"
  } >"$WORK/$name.sh"
}

# After the door ended in session NAME: exit code WANT, the terminal's
# settings as before, in canonical mode with echo, off the alternate screen,
# and the shell at the prompt reading lines again.
check_end() {
  local name=$1 want=$2
  wait_file "$WORK/$name.exit" 30 || { show_pane "$name"; fail "$name: the door did not end"; return 1; }
  [[ $(cat "$WORK/$name.exit") == "exit=$want" ]] ||
    fail "$name: $(cat "$WORK/$name.exit"), want exit=$want"
  check_tty_back "$name" "$WORK/$name" "$name"
}

capture() {
  T capture-pane -p -t "$1" >"$WORK/$1.plain"
  T capture-pane -p -e -t "$1" >"$WORK/$1.esc"
}

# --- The chat ------------------------------------------------------------------
cp -r "$SAMPLE" "$WORK/home"
cp "$WORK/home/NODE1/DOOR.SYS" "$WORK/DOOR.SYS.before"
# An old time stamp, so that a rewrite shows even when the minutes stay 60.
touch -d '2000-01-01 00:00' "$WORK/home/NODE1/DOOR.SYS"
write_run chat "VUFFEL_DRIVE_C=$WORK/home" 'VIRVELIN=C:\' -- /N1
pane_start chat
pane_run chat "$WORK/chat.sh"

# The greeting is typed and two lines down the door waits for the caller.
if ! wait_cursor chat 1 12 30; then
  fail "chat: the opening screen did not end at row 12"
else
  capture chat
  "${PANE[@]}" opening "$WORK/chat.plain" "$WORK/chat.esc" || fail "chat: opening screen"
fi

# Turns of two lines from row 12; after a silent answer, another turn.
row=12
said=""
for ((turn = 1; turn <= 3; turn++)); do
  T send-keys -t chat -l "hej vuffel"
  T send-keys -t chat Enter
  wait_cursor chat 1 $((row + 1)) || { fail "chat: the first line of turn $turn was not taken"; break; }
  # The second line is echoed as typed: after one line the door reads on
  # rather than answering.
  T send-keys -t chat -l "hur mår du?"
  wait_cursor chat 12 $((row + 1)) || { fail "chat: the second line of turn $turn was not echoed"; break; }
  T send-keys -t chat Enter
  # The answer is typed, then an empty line, then the next turn is read.
  wait_cursor chat 1 $((row + 4)) 60 || { fail "chat: turn $turn got no answer"; break; }
  capture chat
  "${PANE[@]}" row "$WORK/chat.plain" "$WORK/chat.esc" "$row" "hej vuffel" 37 ||
    fail "chat: turn $turn: first line"
  "${PANE[@]}" row "$WORK/chat.plain" "$WORK/chat.esc" $((row + 1)) "hur mår du?" 37 ||
    fail "chat: turn $turn: second line"
  "${PANE[@]}" row "$WORK/chat.plain" "$WORK/chat.esc" $((row + 3)) "" 37 ||
    fail "chat: turn $turn: no empty line after the answer"
  said=$("${PANE[@]}" answer "$WORK/chat.plain" "$WORK/chat.esc" $((row + 2)) "$ANSWERS" "Anna Berg") ||
    fail "chat: turn $turn: answer"
  [[ $said == silent ]] || break
  row=$((row + 4))
done
[[ $said == answer ]] || fail "chat: no turn got a spoken answer"

# EXIT in lower case, with a slip rubbed out by the sysop's Backspace, ends
# the door the ordinary way.
T send-keys -t chat -l "exiq"
T send-keys -t chat BSpace
T send-keys -t chat -l "t"
T send-keys -t chat Enter
check_end chat 0
T capture-pane -p -S -100 -t chat >"$WORK/chat.after-exit"
if ! grep -qx 'Hejsan hej!' "$WORK/chat.after-exit" || ! grep -qx 'exit' "$WORK/chat.after-exit"; then
  fail "chat: the door's last screen is not left readable"
fi
# Line 19 gets the minutes left: 60 less each minute turned during the call.
if [[ -s $WORK/chat.t0 && -s $WORK/chat.t1 ]]; then
  turned=$(($(cat "$WORK/chat.t1") / 60 - $(cat "$WORK/chat.t0") / 60))
  "${PANE[@]}" dropfile "$WORK/DOOR.SYS.before" "$WORK/home/NODE1/DOOR.SYS" $((60 - turned)) 60 ||
    fail "chat: DOOR.SYS after EXIT"
  (($(stat -c %Y "$WORK/home/NODE1/DOOR.SYS") >= $(cat "$WORK/chat.t0"))) ||
    fail "chat: DOOR.SYS was not written back at EXIT"
else
  fail "chat: no start and end times"
fi

# --- The other ways out: nothing written back, the terminal as it was ----------
# NAME, what ends the door once its opening screen is up, the exit code.
# With 0 minutes left the door ends by itself after the greeting.
ways_out=(
  "ctrl-c keys 255"
  "sigterm TERM 0"
  "sighup HUP 0"
  "no-time none 0"
)
for way in "${ways_out[@]}"; do
  read -r name how want <<<"$way"
  mkdir -p "$WORK/$name/NODE1"
  if [[ $how == none ]]; then
    sed "$(drop_line door_sys Minutes)s/^60\r$/0\r/" "$SAMPLE/NODE1/DOOR.SYS" >"$WORK/$name/NODE1/DOOR.SYS"
  else
    cp "$SAMPLE/NODE1/DOOR.SYS" "$WORK/$name/NODE1/DOOR.SYS"
  fi
  cp "$WORK/$name/NODE1/DOOR.SYS" "$WORK/$name.dropfile"
  touch -d '2000-01-01 00:00' "$WORK/$name/NODE1/DOOR.SYS"
  write_run "$name" "VUFFEL_DRIVE_C=$WORK/$name" 'VIRVELIN=C:\' -- /N1
  pane_start "$name"
  pane_run "$name" "$WORK/$name.sh"
  if [[ $how != none ]]; then
    wait_cursor "$name" 1 12 30 || fail "$name: the opening screen did not end at row 12"
    case $how in
      keys) T send-keys -t "$name" C-c ;;
      *) kill -"$how" "$(cat "$WORK/$name.pid")" || fail "$name: no door process" ;;
    esac
  fi
  check_end "$name" "$want"
  T capture-pane -p -S -100 -t "$name" | grep -qx 'Hejsan hej!' ||
    fail "$name: the door's last screen is not left readable"
  if ! cmp -s "$WORK/$name.dropfile" "$WORK/$name/NODE1/DOOR.SYS" ||
    (($(stat -c %Y "$WORK/$name/NODE1/DOOR.SYS") >= $(cat "$WORK/$name.t0"))); then
    fail "$name: DOOR.SYS was written"
  fi
done

# --- A terminal type terminfo does not know, none, a locale without UTF-8 -------
# The sysop still sees the door and ends it with EXIT: exit code 0, the
# minutes written back, the terminal as it was, and one note on standard
# error that says how the screen was drawn.
# NAME, the environment change, the texts of rows 3 and 12 (what the door
# shows of the intro and of a typed line), the note.
fallbacks=(
  "noterm|-u TERM|Skriv EXIT för att sluta! Observera att Vuffel är i sin egna lilla|hur mår du?|TERM is not set: the local screen was drawn as a plain ANSI \(VT100\) terminal"
  "unknownterm|TERM=no-such-term|Skriv EXIT för att sluta! Observera att Vuffel är i sin egna lilla|hur mår du?|the terminal type \"no-such-term\" is unknown here: the local screen was drawn as a plain ANSI \(VT100\) terminal"
  "clocale|LANG=C|Skriv EXIT for att sluta! Observera att Vuffel ar i sin egna lilla|hur mar du?|the locale's character set \(ANSI_X3.4-1968\) is not UTF-8: glyphs it lacks were shown as ASCII look-alikes"
)
for way in "${fallbacks[@]}"; do
  IFS='|' read -r name change intro typed note <<<"$way"
  mkdir -p "$WORK/$name"
  cp -r "$SAMPLE/NODE1" "$WORK/$name/"
  # shellcheck disable=SC2086 # the change is one or two words for env
  write_run "$name" $change "VUFFEL_DRIVE_C=$WORK/$name" 'VIRVELIN=C:\' -- /N1
  sed -i "1i exec 2>$WORK/$name.err" "$WORK/$name.sh"
  pane_start "$name"
  pane_run "$name" "$WORK/$name.sh"
  if wait_cursor "$name" 1 12 30; then
    capture "$name"
    "${PANE[@]}" row "$WORK/$name.plain" "$WORK/$name.esc" 3 "$intro" 37 || fail "$name: intro"
    "${PANE[@]}" row "$WORK/$name.plain" "$WORK/$name.esc" 7 "Vuffel avbryter" 31 || fail "$name: interruption"
  else
    fail "$name: the opening screen did not end at row 12"
  fi
  # Stopped and continued as from a job-control shell, which puts its own
  # modes back and says so on the screen meanwhile: the door goes on raw
  # and draws its screen afresh.
  pid=$(cat "$WORK/$name.pid")
  tty=$(T display -p -t "$name" '#{pane_tty}')
  kill -TSTP "$pid"
  for ((i = 0; i < 50; i++)); do
    [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) == T ]] && break
    sleep 0.1
  done
  stty "$(cat "$WORK/$name.before")" <"$tty"
  printf '\r\n[1]+  Stopped                 vuffel\r\n' >"$tty"
  kill -CONT "$pid"
  if wait_cursor "$name" 1 12 10; then
    capture "$name"
    "${PANE[@]}" row "$WORK/$name.plain" "$WORK/$name.esc" 3 "$intro" 37 || fail "$name: intro after a stop"
    "${PANE[@]}" row "$WORK/$name.plain" "$WORK/$name.esc" 13 "" 37 ||
      fail "$name: the shell's words left on the screen after a stop"
  else
    fail "$name: the screen was not drawn again after a stop"
  fi
  stty -a <"$tty" | grep -Eq '(^| )-icanon( |;|$)' || fail "$name: the terminal is not raw after a stop"
  T send-keys -t "$name" -l "hur mår du?"
  wait_cursor "$name" 12 12 || fail "$name: the typed line was not echoed"
  capture "$name"
  "${PANE[@]}" row "$WORK/$name.plain" "$WORK/$name.esc" 12 "$typed" 37 || fail "$name: typed line"
  T send-keys -t "$name" Enter
  T send-keys -t "$name" -l "EXIT"
  T send-keys -t "$name" Enter
  check_end "$name" 0
  if [[ -s $WORK/$name.t0 && -s $WORK/$name.t1 ]]; then
    turned=$(($(cat "$WORK/$name.t1") / 60 - $(cat "$WORK/$name.t0") / 60))
    "${PANE[@]}" dropfile "$SAMPLE/NODE1/DOOR.SYS" "$WORK/$name/NODE1/DOOR.SYS" $((60 - turned)) 60 ||
      fail "$name: DOOR.SYS after EXIT"
  fi
  grep -c . "$WORK/$name.err" | grep -qx 1 && grep -Eq "^vuffel: $note" "$WORK/$name.err" ||
    fail "$name: not the one note on standard error: $(cat "$WORK/$name.err")"
done

# --- Fatal start-ups --------------------------------------------------------------
mkdir -p "$WORK/drive/bbs"
fatal_case() {
  reason= # the line after the report on standard error, if any
  case $1 in
    noenv)
      assigns=("VUFFEL_DRIVE_C=$WORK/home") args=(/N1)
      msg='No "vIRVELiN" enviroment variable.' ;;
    emptyenv)
      assigns=("VIRVELIN=" "VUFFEL_DRIVE_C=$WORK/home") args=()
      msg='No "vIRVELiN" enviroment variable.' ;;
    nodrop) # the home is upper-cased, and found, but holds no node folder
      assigns=('VIRVELIN=c:\bbs' "VUFFEL_DRIVE_C=$WORK/drive") args=()
      msg="Can't read: C:\\BBS\\NODE1\\DOOR.SYS"
      reason="vuffel: C:\\BBS\\NODE1\\DOOR.SYS: open: No such file or directory" ;;
    nonode) # node 7 of a home that has only node 1
      assigns=('VIRVELIN=C:\' "VUFFEL_DRIVE_C=$WORK/home") args=(-n7)
      msg="Can't read: C:\\NODE7\\DOOR.SYS"
      reason="vuffel: C:\\NODE7\\DOOR.SYS: open: No such file or directory" ;;
  esac
}
for name in noenv emptyenv nodrop nonode; do
  fatal_case "$name"
  write_run "$name" "${assigns[@]}" -- "${args[@]}"
  pane_start "$name"
  pane_run "$name" "$WORK/$name.sh"
  check_end "$name" 99
  # The report is on the sysop's screen after the door has gone.
  T capture-pane -p -t "$name" >"$WORK/$name.plain"
  "${PANE[@]}" report "$WORK/$name.plain" "$msg" || fail "$name: report not readable on the terminal"

  # Headless: the report, and nothing else but the reason, on standard
  # error.
  env -i PATH=/usr/bin:/bin "${assigns[@]}" "$DOOR" "${args[@]}" \
    </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err"
  code=$?
  ((code == 99)) || fail "$name: headless exit code $code, want 99"
  [[ ! -s $WORK/$name.out ]] || fail "$name: headless standard output not empty: $(cat "$WORK/$name.out")"
  if [[ -n $reason ]]; then
    [[ $(tail -n 1 "$WORK/$name.err") == "$reason" ]] ||
      fail "$name: not the reason after the report: $(tail -n 1 "$WORK/$name.err")"
    head -n -1 "$WORK/$name.err" >"$WORK/$name.report"
  else
    cp "$WORK/$name.err" "$WORK/$name.report"
  fi
  "${PANE[@]}" report "$WORK/$name.report" "$msg" only || fail "$name: headless report on standard error"
done

finish "chat in tmux"
