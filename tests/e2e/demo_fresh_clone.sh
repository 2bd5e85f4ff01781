#!/usr/bin/env bash
# `make demo` as a new user meets it: a fresh clone of the repository, the
# demo run in an 80 x 25 tmux pane. The door's opening screen comes up,
# EXIT ends it with exit code 0, the terminal is as it was, and the sample
# DOOR.SYS in the clone is byte for byte what the repository holds.
# e2e-alone
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SOURCE=${VUFFEL_SOURCE_DIR:?}
command -v git >/dev/null || { echo "git is needed for this test" >&2; exit 1; }
command -v make >/dev/null || { echo "make is needed for this test" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$HERE/lib/tmux.sh"
PANE=(python3 "$HERE/lib/pane.py")

CLONE=$WORK/clone
git clone -q "$SOURCE" "$CLONE" || { echo "cannot clone $SOURCE" >&2; exit 1; }
SAMPLE=examples/bbs/NODE1/DOOR.SYS

{
  tty_save "$WORK/demo"
  echo "date +%s >$WORK/demo.t0"
  echo "cd $CLONE && make demo"
  echo 'code=$?'
  echo "date +%s >$WORK/demo.t1"
  tty_saved_after "$WORK/demo"
  echo "echo exit=\$code >$WORK/demo.exit"
} >"$WORK/demo.sh"
pane_start demo
pane_run demo "$WORK/demo.sh"

# The build comes first; then the greeting, and the door waits at row 12.
if ! wait_pane demo '^Hejsan hej!$' 240 "$WORK/demo.exit" || ! wait_cursor demo 1 12 30; then
  fail "demo: the door's opening screen did not come"
else
  T capture-pane -p -t demo >"$WORK/demo.plain"
  T capture-pane -p -e -t demo >"$WORK/demo.esc"
  "${PANE[@]}" opening "$WORK/demo.plain" "$WORK/demo.esc" || fail "demo: opening screen"
fi

T send-keys -t demo -l "EXIT"
T send-keys -t demo Enter
if ! wait_file "$WORK/demo.exit" 30; then
  show_pane demo
  fail "demo: make demo did not end after EXIT"
else
  [[ $(cat "$WORK/demo.exit") == exit=0 ]] || fail "demo: make demo ended with $(cat "$WORK/demo.exit")"
  T capture-pane -p -S -200 -t demo | grep -qx 'vuffel ended with exit code 0' ||
    fail "demo: the door's exit code 0 was not reported"
  check_tty_back demo "$WORK/demo" demo
  echo "make demo from a fresh clone took $(($(cat "$WORK/demo.t1") - $(cat "$WORK/demo.t0"))) s"
fi

# The demo can be run again: the sample drop file is as committed.
git -C "$CLONE" show "HEAD:$SAMPLE" | cmp -s - "$CLONE/$SAMPLE" ||
  fail "demo: $SAMPLE in the clone differs from the committed one"
[[ -z $(git -C "$CLONE" status --porcelain --untracked-files=all -- examples) ]] ||
  fail "demo: files under examples changed: $(git -C "$CLONE" status --porcelain -- examples)"

finish "make demo from a fresh clone"
