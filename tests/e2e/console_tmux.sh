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
command -v tmux >/dev/null || { echo "tmux is needed for this test" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed for this test" >&2; exit 1; }

unset TMUX
SOCK=vuffel-console-$$-$RANDOM
WORK=$(mktemp -d)
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null || true
  # A shell that is still going away may write into WORK once more.
  rm -rf "$WORK" 2>/dev/null || { sleep 0.2; rm -rf "$WORK"; }
}
trap cleanup EXIT

T() { tmux -L "$SOCK" "$@"; }
FAILS=0
fail() {
  echo "FAIL: $*" >&2
  FAILS=$((FAILS + 1))
}

# Polls until the pane of session $1 shows the extended regex $2 (joined
# lines), at most 15 s.
wait_for() {
  local session=$1 pattern=$2 i
  for ((i = 0; i < 150; i++)); do
    if T capture-pane -p -J -t "$session" | grep -Eq -- "$pattern"; then return 0; fi
    sleep 0.1
  done
  echo "--- pane of $session:" >&2
  T capture-pane -p -t "$session" >&2 || true
  return 1
}

TERMINFO_NAME=tmux-256color
infocmp "$TERMINFO_NAME" >/dev/null 2>&1 || TERMINFO_NAME=screen-256color

# Starts the probe in a fresh session $1 of size $2 x $3 and waits until it
# shows its screen; $4 is the terminal type (- for none), $5 the locale, $6
# more variables for the probe. After the probe ends, the shell prints its
# exit code and the terminal's modes.
start() {
  local session=$1 cols=$2 rows=$3 term=${4:-$TERMINFO_NAME} lang=${5:-C.UTF-8} extra=${6:-}
  local term_var="TERM=$term"
  [[ $term == - ]] && term_var=
  T -f /dev/null new-session -d -s "$session" -x "$cols" -y "$rows" \
    "env -i PATH=/usr/bin:/bin HOME=$WORK HISTFILE= $term_var LANG=$lang bash --norc --noprofile"
  T set -g default-terminal "$TERMINFO_NAME" 2>/dev/null || true
  T send-keys -t "$session" "$extra PROBE_PID_FILE=$WORK/$session.pid PROBE_EXIT_MARK=$WORK/$session.mark $PROBE 2>$WORK/$session.err; echo EXIT=\$?; stty -a | tr '\\n' ' ' | sed 's/^/MODES: /'; echo; echo DONE" Enter
  wait_for "$session" '^READY' || { fail "$session: the probe did not show its screen"; return 1; }
}

# After the probe ended: exit code, normal terminal modes, exit procedures.
check_end() {
  local session=$1 want=$2
  wait_for "$session" '^DONE' || { fail "$session: the probe did not end"; return 1; }
  local pane
  pane=$(T capture-pane -p -J -S -100 -t "$session")
  grep -Eq "^EXIT=$want *\$" <<<"$pane" || fail "$session: exit code not $want: $(grep '^EXIT=' <<<"$pane")"
  local modes
  modes=$(grep '^MODES: ' <<<"$pane" || true)
  grep -Eq '(^| )icanon( |$)' <<<"$modes" || fail "$session: terminal not back in icanon: $modes"
  grep -Eq '(^| )echo( |$)' <<<"$modes" || fail "$session: terminal not back in echo: $modes"
  [[ $(T display -p -t "$session" '#{alternate_on}') == 0 ]] || fail "$session: still on the alternate screen"
  if [[ ${3:-} != crash ]]; then
    [[ -s $WORK/$session.mark ]] || fail "$session: the exit procedures did not run"
  fi
}

# Checks the glyphs, colours and blink that session $1 shows; $2 is 16 for a
# terminal with 16 colours, 8 for one that makes bright colours bold.
check_screen() {
  T capture-pane -p -t "$1" >"$WORK/$1.plain"
  T capture-pane -p -e -t "$1" >"$WORK/$1.escaped"
  python3 - "$WORK/$1.plain" "$WORK/$1.escaped" "$2" <<'PY' || fail "$1: screen content"
import re, sys
# The glyphs of the control range and of 127; the rest as Python's cp437.
low = [0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
       0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
       0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
       0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC]
def glyph(b):
    if b < 32: return chr(low[b])
    if b == 127: return "\u2302"
    return bytes([b]).decode("cp437")
plain = open(sys.argv[1], encoding="utf-8").read().split("\n")
bad = 0
for row in range(8):
    want = "".join(glyph(b) for b in range(row * 32, row * 32 + 32)) + "|"
    got = plain[row]
    if got != want:
        bad += 1
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                print(f"glyph {row * 32 + i}: got U+{ord(g):04X}, want U+{ord(w):04X}")
                break
        else:
            print(f"row {row + 1}: got {got!r}, want {want!r}")

# Each character of the escaped capture with the SGR state in force.
def cells(line):
    state = {"fg": 37, "bg": 40, "blink": False, "bold": False}
    out = []
    for m in re.finditer(r"\x1b\[([0-9;]*)m|(.)", line):
        if m.group(2) is not None:
            out.append((m.group(2), dict(state)))
            continue
        codes = [int(c) if c else 0 for c in m.group(1).split(";")]
        for c in codes:
            if c == 0: state = {"fg": 37, "bg": 40, "blink": False, "bold": False}
            elif c == 1: state["bold"] = True
            elif c == 22: state["bold"] = False
            elif c == 5: state["blink"] = True
            elif c == 25: state["blink"] = False
            elif 30 <= c <= 37 or 90 <= c <= 97: state["fg"] = c
            elif c == 39: state["fg"] = 37
            elif 40 <= c <= 47: state["bg"] = c
            elif c == 49: state["bg"] = 40
    return out
esc = open(sys.argv[2], encoding="utf-8").read().split("\n")
ansi_order = [0, 4, 2, 6, 1, 5, 3, 7]  # PC colour n is ANSI colour ansi_order[n]
row10 = cells(esc[9])
sixteen = sys.argv[3] == "16"
def bright(fg, st):
    # A 16-colour terminal shows 8..15 as colours 90..97, another as bold.
    if sixteen:
        return (90 if fg >= 8 else 30) + ansi_order[fg & 7], False
    return 30 + ansi_order[fg & 7], fg >= 8
for fg in range(16):
    ch, st = row10[fg]
    want, bold = bright(fg, st)
    if ch != chr(ord("A") + fg) or st["fg"] != want or st["bold"] != bold or st["bg"] != 40 or st["blink"]:
        print(f"colour {fg}: got {ch!r} {st}, want fg {want} bold {bold} on 40"); bad += 1
row11 = cells(esc[10])
for bg in range(8):
    ch, st = row11[bg]
    want = 40 + ansi_order[bg]
    if ch != chr(ord("a") + bg) or st["bg"] != want or st["fg"] != 37:
        print(f"background {bg}: got {ch!r} {st}, want 37 on {want}"); bad += 1
row12 = cells(esc[11])
for i, c in enumerate("BLINK"):
    ch, st = row12[i]
    want, bold = bright(14, st)
    if ch != c or not st["blink"] or st["fg"] != want or st["bold"] != bold or st["bg"] != 44:
        print(f"blink cell {i}: got {ch!r} {st}, want blinking {want} bold {bold} on 44"); bad += 1
sys.exit(1 if bad else 0)
PY
}

# --- The screen: glyphs, colours, blink -------------------------------------
start shown 80 25
check_screen shown 16

# --- Local keys --------------------------------------------------------------
T send-keys -t shown -l "ä"
T send-keys -t shown F1 Up BSpace Enter
wait_for shown '^KEYS 132 0 59 0 72 8 13 *$' || fail "local keys"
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
wait_for crash '^KEYS 120 *$' || fail "crash: key not shown"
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
    start "$session" 80 25 "$TERMINFO_NAME" C.UTF-8 "PROBE_CURSES_LIBRARY=$NO_CURSES"
  else
    start "$session" 80 25 "$term"
  fi
  check_screen "$session" 8
  T send-keys -t "$session" -l "ä"
  T send-keys -t "$session" F1 Up BSpace Enter Escape
  wait_for "$session" '^KEYS 132 0 59 0 72 8 13 27 *$' || fail "$session: local keys"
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
wait_for vtcrash '^KEYS 120 *$' || fail "vtcrash: key not shown"
T send-keys -t vtcrash c
check_end vtcrash 134 crash
T capture-pane -p -J -S -100 -t vtcrash | grep -Eq '^KEYS 120 *$' || fail "vtcrash: last screen not left readable"

# --- A locale without UTF-8: ASCII look-alikes, each in its own cell ------------
start ascii 80 25 "$TERMINFO_NAME" C
T capture-pane -p -t ascii >"$WORK/ascii.plain"
python3 - "$WORK/ascii.plain" <<'PY' || fail "ascii: screen content"
import sys
rows = open(sys.argv[1], encoding="utf-8").read().split("\n")
bad = 0
for row in range(8):
    got = rows[row][:33]
    # 32 printable ASCII cells, then the '|' in column 33: nothing vanished,
    # nothing took two cells.
    if len(got) != 33 or got[32] != "|" or not all(" " <= ch <= "~" for ch in got):
        print(f"row {row + 1}: {rows[row]!r}"); bad += 1
def cell(b):
    return rows[b // 32][b % 32]
for b, want in [(134, "a"), (132, "a"), (148, "o"), (143, "A"), (142, "A"), (153, "O"),
                (65, "A"), (196, "-"), (179, "|"), (218, "+")]:
    if cell(b) != want:
        print(f"glyph {b}: {cell(b)!r}, want {want!r}"); bad += 1
sys.exit(1 if bad else 0)
PY
# Keys typed as UTF-8 still arrive as the PC's letters.
T send-keys -t ascii -l "äö"
wait_for ascii '^KEYS 132 148 *$' || fail "ascii: Swedish letters typed under the C locale"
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

if ((FAILS)); then
  echo "$FAILS check(s) failed" >&2
  exit 1
fi
echo "console on tmux: all checks passed"
