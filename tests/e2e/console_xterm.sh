#!/usr/bin/env bash
# The sysop's keys in a stock xterm, which sends Alt and a letter as the
# letter with its eighth bit set (Alt-H as "è") unless the door asks for
# ESC and the letter: the door in local mode in an xterm under Xvfb with its
# default resources, keys typed by xdotool as on the X keyboard.
#   The door is stopped (SIGTSTP) and continued: while stopped, the xterm's
#   Alt mode (DECSET 1036) is as it was before the door and the terminal's
#   modes the shell's; continued, Alt-H hangs the caller up (exit code 0,
#   "end hangup" in the log, nothing written back); after it the xterm's
#   Alt mode and the terminal's modes are as before the door.
# e2e-cost: 15
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
SAMPLE=${VUFFEL_SOURCE_DIR:?}/examples/bbs
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
for tool in Xvfb xterm xdotool python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed for this test" >&2; exit 1; }
done
# shellcheck source-path=SCRIPTDIR
source "$HERE/lib/checks.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vuffel-e2e.XXXXXX")
xvfb=
xterm_pid=
cleanup() {
  [[ -n $xterm_pid ]] && kill "$xterm_pid" 2>/dev/null
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

wait_for() {  # until command $2.. succeeds, at most $1 seconds
  local secs=$1 i
  shift
  for ((i = 0; i < secs * 10; i++)); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# An X server of its own: it picks a free display and names it.
exec 3>"$WORK/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$WORK/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
wait_for 10 test -s "$WORK/display" || { cat "$WORK/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$WORK/display")

cp -r "$SAMPLE" "$WORK/home"
cp "$WORK/home/NODE1/DOOR.SYS" "$WORK/DOOR.SYS.before"
# The xterm's shell runs the door twice as a job-control shell would (a
# process group of its own, which a stop signal stops: lib/job.py), and
# notes the terminal's modes and its Alt mode before each, while the second
# is stopped, and after each.
cat >"$WORK/in_xterm.sh" <<SH
t=\$(tty)
echo "\$t" >$WORK/tty
for run in plain stopped; do
  stty -g >$WORK/\$run.stty.before
  python3 $HERE/lib/decrqm.py "\$t" 1036 >$WORK/\$run.alt.before
  env VUFFEL_DRIVE_C=$WORK/home VIRVELIN='C:\\' VUFFEL_LOG=$WORK/\$run.log \\
    python3 $HERE/lib/job.py $WORK/pid \\
      "stty -a >$WORK/stty.stopped; python3 $HERE/lib/decrqm.py \$t 1036 >$WORK/alt.stopped" \\
      $WORK/go_on $door /N1 2>$WORK/\$run.err
  code=\$?
  rm -f $WORK/pid
  stty -g >$WORK/\$run.stty.after
  python3 $HERE/lib/decrqm.py "\$t" 1036 >$WORK/\$run.alt.after
  echo "exit=\$code" >$WORK/\$run.exit
done
sleep 30
SH
# No resource file or database is read: xterm's own defaults hold.
env -i PATH="$PATH" HOME="$WORK" DISPLAY="$DISPLAY" LANG=C.UTF-8 XENVIRONMENT=/dev/null \
  xterm -geometry 80x25+0+0 -e sh "$WORK/in_xterm.sh" 2>"$WORK/xterm.log" &
xterm_pid=$!

raw() { stty -F "$tty" -a | grep -q -- '-icanon'; }

# Waits until the door of run $1 has the terminal: its keys come raw, and
# its Alt mode was asked for in the same breath.
door_up() {
  wait_for 10 test -s "$WORK/pid" || { cat "$WORK/xterm.log" >&2; fail "$1: the door did not start in the xterm"; return 1; }
  pid=$(cat "$WORK/pid")
  tty=$(cat "$WORK/tty")
  [[ $(cat "$WORK/$1.alt.before") == 2 ]] || fail "$1: the stock xterm does not have its Alt mode reset before the door: $(cat "$WORK/$1.alt.before")"
  wait_for 10 raw || { fail "$1: the door did not take the terminal"; return 1; }
  sleep 0.5  # the xterm reads the door's request before the key comes
}

# Alt-H hangs up in run $1, and the terminal is as it was before the door.
hang_up() {
  local run=$1
  xdotool key alt+h
  wait_for 20 test -s "$WORK/$run.exit" || { fail "$run: Alt-H did not end the door"; return 1; }
  [[ $(cat "$WORK/$run.exit") == exit=0 ]] || fail "$run: $(cat "$WORK/$run.exit"), want exit=0"
  grep -q ' node=1 end hangup$' "$WORK/$run.log" || fail "$run: no hangup in the log: $(cat "$WORK/$run.log")"
  cmp -s "$WORK/DOOR.SYS.before" "$WORK/home/NODE1/DOOR.SYS" || fail "$run: DOOR.SYS was written back"
  cmp -s "$WORK/$run.stty.before" "$WORK/$run.stty.after" ||
    fail "$run: terminal settings changed: $(cat "$WORK/$run.stty.before") -> $(cat "$WORK/$run.stty.after")"
  [[ $(cat "$WORK/$run.alt.after") == 2 ]] || fail "$run: the xterm's Alt mode was not put back: $(cat "$WORK/$run.alt.after")"
}

# The keyboard's focus on the xterm.
win=$(xdotool search --sync --pid "$xterm_pid" | head -1)
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool mousemove --window "$win" 10 10

door_up plain && hang_up plain

# Stopped: the terminal is the shell's again, and so is the Alt mode.
if door_up stopped; then
  kill -TSTP "$pid"
  if wait_for 10 test -s "$WORK/alt.stopped"; then
    grep -Eq '(^| )icanon( |;|$)' "$WORK/stty.stopped" || fail "stopped: the terminal is not back in icanon"
    grep -Eq '(^| )echo( |;|$)' "$WORK/stty.stopped" || fail "stopped: the terminal is not back in echo"
    [[ $(cat "$WORK/alt.stopped") == 2 ]] || fail "stopped: the xterm's Alt mode was not put back: $(cat "$WORK/alt.stopped")"
  else
    fail "the door did not stop, or the xterm did not say its Alt mode while it was stopped"
  fi
  # Continued (as by the shell's fg): the keys raw again, and Alt-H is the door's.
  touch "$WORK/go_on"
  wait_for 10 raw || fail "continued: the door did not take the terminal again"
  sleep 0.5
  hang_up stopped
fi
finish console_xterm
