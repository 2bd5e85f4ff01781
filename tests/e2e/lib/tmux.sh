# shellcheck shell=bash
# Helpers for end-to-end scripts that drive a program in tmux panes.
# Source this file; it sets WORK (a private temp dir) and a private tmux
# server that is killed, with WORK removed, however the script ends.
#
#   T ...                          tmux on the private server
#   fail MESSAGE                   count a failed check and say which
#   finish NAME                    exit 1 if any check failed, else say so
#   pane_start SESSION [COLS ROWS [TERM [LANG]]]
#                                  a pane (80 x 25, a 16-colour TERM, UTF-8)
#                                  with a clean, plain shell; TERM - for none
#   pane_run SESSION SCRIPT        run a shell script file in that pane
#   wait_pane SESSION ERE [SECS [FILE]]
#                                  until the visible pane shows ERE (lines
#                                  that wrapped joined again); fails at
#                                  once when FILE exists (the program ended)
#   wait_cursor SESSION X Y [SECS] until the cursor stands at column X, row Y
#                                  (1-based, as the door counts)
#   wait_file FILE [SECS]          until FILE exists and is not empty
#   show_pane SESSION              the pane on standard error, for a failure
#   tty_save PREFIX / tty_saved_after PREFIX
#                                  shell text for a pane's script: the
#                                  terminal's settings into PREFIX.before,
#                                  then PREFIX.after and PREFIX.modes
#   check_tty_back SESSION PREFIX NAME
#                                  after a program in SESSION ended: the
#                                  settings as before it, canonical with
#                                  echo, off the alternate screen, and the
#                                  shell taking a line again
# Every wait is bounded (default 20 s) and polls every 0.1 s.

command -v tmux >/dev/null || {
  echo "tmux is needed for this test" >&2
  exit 1
}
command -v python3 >/dev/null || {
  echo "python3 is needed for this test" >&2
  exit 1
}

unset TMUX
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vuffel-e2e.XXXXXX")
# The server's socket lives in WORK, so no two scripts can meet.
export TMUX_TMPDIR=$WORK
E2E_SOCKET=s$$
e2e_cleanup() {
  tmux -L "$E2E_SOCKET" kill-server 2>/dev/null || true
  # The panes' shells may still be going away.
  local i
  for ((i = 0; i < 20; i++)); do
    rm -rf "$WORK" 2>/dev/null && return 0
    sleep 0.1
  done
  rm -rf "$WORK"
}
trap e2e_cleanup EXIT
trap 'exit 1' INT TERM HUP

T() { tmux -L "$E2E_SOCKET" "$@"; }

# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# A terminal type with 16 colours, so bright colours show as such.
E2E_TERM=tmux-256color
infocmp "$E2E_TERM" >/dev/null 2>&1 || E2E_TERM=screen-256color

pane_start() {
  local session=$1 cols=${2:-80} rows=${3:-25} term=${4:-$E2E_TERM} lang=${5:-C.UTF-8}
  local term_var="TERM=$term"
  [[ $term == - ]] && term_var=
  T -f /dev/null new-session -d -s "$session" -x "$cols" -y "$rows" \
    "env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=$WORK HISTFILE= $term_var LANG=$lang PS1='$ ' bash --norc --noprofile"
}

pane_run() {
  T send-keys -t "$1" "sh $2" Enter
}

show_pane() {
  echo "--- pane of $1:" >&2
  T capture-pane -p -t "$1" >&2 || true
}

wait_pane() {
  local session=$1 pattern=$2 secs=${3:-20} give_up=${4:-} i
  for ((i = 0; i < secs * 10; i++)); do
    # -J keeps the blanks at the ends of rows; they are left out, as
    # without it.
    T capture-pane -p -J -t "$session" | sed 's/ *$//' | grep -Eq -- "$pattern" && return 0
    [[ -n $give_up && -e $give_up ]] && break
    sleep 0.1
  done
  show_pane "$session"
  return 1
}

wait_cursor() {
  local session=$1 want="$(($2 - 1)) $(($3 - 1))" secs=${4:-20} i
  for ((i = 0; i < secs * 10; i++)); do
    [[ $(T display -p -t "$session" '#{cursor_x} #{cursor_y}') == "$want" ]] && return 0
    sleep 0.1
  done
  show_pane "$session"
  echo "--- cursor (0-based) $(T display -p -t "$session" '#{cursor_x} #{cursor_y}'), wanted $want" >&2
  return 1
}

wait_file() {
  local file=$1 secs=${2:-20} i
  for ((i = 0; i < secs * 10; i++)); do
    [[ -s $file ]] && return 0
    sleep 0.1
  done
  return 1
}

tty_save() {
  echo "stty -g >$1.before"
}

tty_saved_after() {
  echo "stty -g >$1.after"
  echo "stty -a >$1.modes"
}

check_tty_back() {
  local session=$1 prefix=$2 name=$3
  cmp -s "$prefix.before" "$prefix.after" ||
    fail "$name: terminal settings changed: $(cat "$prefix.before") -> $(cat "$prefix.after")"
  grep -Eq '(^| )icanon( |;|$)' "$prefix.modes" || fail "$name: terminal not back in icanon"
  grep -Eq '(^| )echo( |;|$)' "$prefix.modes" || fail "$name: terminal not back in echo"
  [[ $(T display -p -t "$session" '#{alternate_on}') == 0 ]] || fail "$name: left on the alternate screen"
  T send-keys -t "$session" 'echo ALIVE$((6 * 7))' Enter
  wait_pane "$session" '^ALIVE42$' 10 || fail "$name: the shell does not take a line after it"
}
