#!/usr/bin/env bash
# The console on a real terminal: a probe program runs in tmux at 80 x 25;
# the pane must show every code-page-437 glyph, the colours and blink, take
# local keys, and be back in its normal mode with the last screen readable
# after every way out (q: 0, fatal report: 99, Ctrl-C: 255, SIGTERM: 0,
# a crash). The same with a terminal type that terminfo does not know, or
# none; and under a locale without UTF-8, glyphs as ASCII look-alikes.
set -euo pipefail

BUILD=${VUFFEL_BUILD_DIR:?}
PROBE=$BUILD/tests/platform/console_probe
[[ -x $PROBE ]] || { echo "console_probe not built at $PROBE" >&2; exit 1; }
# shellcheck source=lib/tmux.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"
PANE=$(dirname "${BASH_SOURCE[0]}")/lib/pane.py

# Starts the probe in a fresh session $1 of size $2 x $3 and waits until it
# shows its screen; $4 is the terminal type (- for none), $5 the locale, $6
# more variables for the probe. After the probe ends, the shell prints its
# exit code and the terminal's modes.
start() {
  local session=$1 extra=${6:-}
  pane_start "$session" "$2" "$3" "${4:-$E2E_TERM}" "${5:-C.UTF-8}"
  T set -g default-terminal "$E2E_TERM" 2>/dev/null || true
  T send-keys -t "$session" "$(tty_save "$WORK/$session"); $extra PROBE_PID_FILE=$WORK/$session.pid PROBE_EXIT_MARK=$WORK/$session.mark $PROBE 2>$WORK/$session.err; echo EXIT=\$?; $(tty_saved_after "$WORK/$session" | paste -sd';'); echo DONE" Enter
  wait_pane "$session" '^READY' 15 || { fail "$session: the probe did not show its screen"; return 1; }
}

# After the probe ended: exit code, normal terminal modes, exit procedures.
check_end() {
  local session=$1 want=$2
  wait_pane "$session" '^DONE' 15 || { fail "$session: the probe did not end"; return 1; }
  local pane
  pane=$(T capture-pane -p -J -S -100 -t "$session")
  grep -Eq "^EXIT=$want *\$" <<<"$pane" || fail "$session: exit code not $want: $(grep '^EXIT=' <<<"$pane")"
  check_tty_back "$session" "$WORK/$session" "$session"
  if [[ ${3:-} != crash ]]; then
    [[ -s $WORK/$session.mark ]] || fail "$session: the exit procedures did not run"
  fi
}

# Checks the glyphs, colours and blink that session $1 shows; $2 is 16 for a
# terminal with 16 colours, 8 for one that makes bright colours bold.
check_screen() {
  T capture-pane -p -t "$1" >"$WORK/$1.plain"
  T capture-pane -p -e -t "$1" >"$WORK/$1.escaped"
  python3 "$PANE" glyphs "$WORK/$1.plain" "$WORK/$1.escaped" "$2" || fail "$1: screen content"
}

# --- The screen: glyphs, colours, blink -------------------------------------
start shown 80 25
check_screen shown 16

# --- Local keys --------------------------------------------------------------
T send-keys -t shown -l "ä"
T send-keys -t shown F1 Up BSpace Enter
wait_pane shown '^KEYS 132 0 59 0 72 8 13 *$' 15 || fail "local keys"
T send-keys -t shown q
check_end shown 0
# The last screen stays on the normal screen.
T capture-pane -p -J -S -100 -t shown | grep -Eq '^KEYS 132 0 59 0 72 8 13 *$' || fail "last screen not left readable"

# --- A fatal error report stays readable -------------------------------------
start fatal 80 25
T send-keys -t fatal f
check_end fatal 99
pane=$(T capture-pane -p -J -S -100 -t fatal)
grep -Eq '^-GURU-MEDiTATiON *$' <<<"$pane" || fail "fatal: report heading not readable"
grep -Eq '^DOOR.SYS saknas på nod 1 *$' <<<"$pane" || fail "fatal: report text not readable"

# --- Ctrl-C at the sysop's keyboard is Ctrl-Break ----------------------------
start brk 80 25
T send-keys -t brk C-c
check_end brk 255
T capture-pane -p -J -S -100 -t brk | grep -Eq '^\^C *$' || fail "Ctrl-Break: ^C not shown"

# --- SIGTERM counts as a lost carrier: exit 0 at the next wait ----------------
start term 80 25
kill -TERM "$(cat "$WORK/term.pid")"
check_end term 0

# --- A terminal with 8 colours and 64 pairs: bright as bold ------------------
if infocmp screen >/dev/null 2>&1; then
  start eight 80 25 screen
  check_screen eight 8
  T send-keys -t eight q
  check_end eight 0
else
  fail "terminfo for screen is missing"
fi

# --- A crash gives the terminal back and leaves the last screen -------------
start crash 80 25
T send-keys -t crash x
wait_pane crash '^KEYS 120 *$' 15 || fail "crash: key not shown"
T send-keys -t crash c
check_end crash 134 crash
T capture-pane -p -J -S -100 -t crash | grep -Eq '^KEYS 120 *$' || fail "crash: last screen not left readable"

# --- A terminal type the database does not know, or none: plain ANSI ---------
# The same glyphs, colours (8, bright as bold) and keys; every way out gives
# the terminal back; a note says what was done. The same when the terminal
# type is known but ncurses cannot be loaded.
NO_CURSES=libvuffel-no-such-curses.so.6
for term in no-such-term - nolib; do
  session=vt${term//[^a-z]/}
  if [[ $term == nolib ]]; then
    start "$session" 80 25 "$E2E_TERM" C.UTF-8 "PROBE_CURSES_LIBRARY=$NO_CURSES"
  else
    start "$session" 80 25 "$term"
  fi
  check_screen "$session" 8
  T send-keys -t "$session" -l "ä"
  T send-keys -t "$session" F1 Up BSpace Enter Escape
  wait_pane "$session" '^KEYS 132 0 59 0 72 8 13 27 *$' 15 || fail "$session: local keys"
  T send-keys -t "$session" q
  check_end "$session" 0
  T capture-pane -p -J -S -100 -t "$session" | grep -Eq '^KEYS 132 0 59 0 72 8 13 27 *$' ||
    fail "$session: last screen not left readable"
  if [[ $term == nolib ]]; then
    want_note="^vuffel: ncurses could not be loaded \\($NO_CURSES: cannot open shared object file: No such file or directory\\): the local screen was drawn as a plain ANSI \\(VT100\\) terminal\$"
  elif [[ $term == - ]]; then
    want_note='^vuffel: TERM is not set: the local screen was drawn as a plain ANSI \(VT100\) terminal$'
  else
    want_note='^vuffel: the terminal type "no-such-term" is unknown here: the local screen was drawn as a plain ANSI \(VT100\) terminal$'
  fi
  grep -c . "$WORK/$session.err" | grep -qx 1 && grep -Eq "$want_note" "$WORK/$session.err" ||
    fail "$session: not the one note: $(cat "$WORK/$session.err")"
done
start vtbrk 80 25 no-such-term
T send-keys -t vtbrk C-c
check_end vtbrk 255
T capture-pane -p -J -S -100 -t vtbrk | grep -Eq '^\^C *$' || fail "vtbrk: ^C not shown"
start vtfatal 80 25 -
T send-keys -t vtfatal f
check_end vtfatal 99
pane=$(T capture-pane -p -J -S -100 -t vtfatal)
grep -Eq '^DOOR.SYS saknas på nod 1 *$' <<<"$pane" || fail "vtfatal: report text not readable"
start vtcrash 80 25 no-such-term
T send-keys -t vtcrash x
wait_pane vtcrash '^KEYS 120 *$' 15 || fail "vtcrash: key not shown"
T send-keys -t vtcrash c
check_end vtcrash 134 crash
T capture-pane -p -J -S -100 -t vtcrash | grep -Eq '^KEYS 120 *$' || fail "vtcrash: last screen not left readable"

# --- A locale without UTF-8: ASCII look-alikes, each in its own cell ------------
start ascii 80 25 "$E2E_TERM" C
T capture-pane -p -t ascii >"$WORK/ascii.plain"
python3 "$PANE" ascii "$WORK/ascii.plain" || fail "ascii: screen content"
# Keys typed as UTF-8 still arrive as the PC's letters.
T send-keys -t ascii -l "äö"
wait_pane ascii '^KEYS 132 148 *$' 15 || fail "ascii: Swedish letters typed under the C locale"
T send-keys -t ascii f
check_end ascii 99
grep -Eq '^DOOR.SYS saknas pa nod 1 *$' <<<"$(T capture-pane -p -J -S -100 -t ascii)" ||
  fail "ascii: report not readable in look-alikes"
grep -Eq '^vuffel: the locale.s character set \(ANSI_X3.4-1968\) is not UTF-8: glyphs it lacks were shown as ASCII look-alikes' "$WORK/ascii.err" ||
  fail "ascii: no note: $(cat "$WORK/ascii.err")"

# --- A small terminal shows what fits and says so once ------------------------
start small 60 20
T send-keys -t small q
check_end small 0
grep -c 'shown cut' "$WORK/small.err" | grep -qx 1 || fail "small terminal: no single note: $(cat "$WORK/small.err")"

# Resized during the run: the note gives the size the terminal ended with,
# and the smaller one it had when it has grown big enough since.
# NAME, the size it starts with, the size it is given, the note.
resized=(
  "shrunk 60 20 70 22 is 70 x 22; the local screen needs 80 x 25 and was shown cut"
  "grown 60 20 100 30 was 60 x 20 for part of the call and is 100 x 30 now"
)
for r in "${resized[@]}"; do
  read -r name cols rows new_cols new_rows note <<<"$r"
  start "$name" "$cols" "$rows"
  T resize-window -t "$name" -x "$new_cols" -y "$new_rows"
  # A key read after the resize: the program has seen the new size.
  T send-keys -t "$name" x
  wait_pane "$name" 'KEYS 120 *$' 15 || fail "$name: key after the resize not shown"
  T send-keys -t "$name" q
  check_end "$name" 0
  grep -c 'shown cut' "$WORK/$name.err" | grep -qx 1 || fail "$name: no single note: $(cat "$WORK/$name.err")"
  grep -qF "vuffel: the terminal $note" "$WORK/$name.err" || fail "$name: note: $(cat "$WORK/$name.err")"
done

finish console_tmux
