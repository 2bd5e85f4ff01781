#!/usr/bin/env bash
# The caller's screen equals the sysop's, end to end: the real door runs on
# the sysop's terminal (tmux, 80 x 25, UTF-8) with COM1 on a listen: line; a
# caller records every byte it gets, renders it with libvterm, and compares
# it cell for cell (glyphs, colours, cursor) with the tmux pane after the
# opening screen and after each of four answers, the last on a screen
# cleared from row 25. EXIT then ends the door with exit code 0 and the
# minutes left written back.
set -euo pipefail
BUILD=${VUFFEL_BUILD_DIR:?}
SRC=${VUFFEL_SOURCE_DIR:?}
DOOR="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
RENDER=$BUILD/tests/serial/vterm/vterm_render
for program in "$DOOR" "$RENDER"; do
  [[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }
done
# shellcheck source=lib/tmux.sh
source "$SRC/tests/e2e/lib/tmux.sh"

remote_home "$WORK"

PORTS=(python3 "$SRC/tests/e2e/lib/ports.py")

# The port is free on this test's own loopback address; should it still be
# taken first, the door cannot listen, ends, and another port is tried.
host=$("${PORTS[@]}" host)
port=
for attempt in 1 2 3; do
  candidate=$("${PORTS[@]}" free)
  rm -f "$WORK/code"
  cat >"$WORK/run.sh" <<RUN
VIRVELIN='C:\\' VUFFEL_DRIVE_C='$WORK/home' VUFFEL_COM1='listen:$host:$candidate,raw' '$DOOR' /N1 2>'$WORK/door.err'
echo \$? >'$WORK/code.tmp'; mv '$WORK/code.tmp' '$WORK/code'
RUN
  session=door$attempt
  pane_start "$session"
  [[ $(T display -p -t "$session" '#{pane_width}x#{pane_height}') == 80x25 ]] ||
    { fail "the pane is not 80 x 25"; finish screen_match; }
  pane_run "$session" "$WORK/run.sh"
  for ((i = 0; i < 200; i++)); do
    if "${PORTS[@]}" listening "$candidate"; then port=$candidate; break 2; fi
    [[ -s $WORK/code ]] && break
    sleep 0.1
  done
  T kill-session -t "$session" 2>/dev/null || true
done
[[ -n $port ]] || { fail "the door did not listen: $(cat "$WORK/door.err" 2>/dev/null)"; finish screen_match; }

if ! timeout 200 python3 "$SRC/tests/e2e/lib/vt_screens.py" "$port" "$RENDER" \
  "$SRC/tests/e2e/data/answers.txt" "$E2E_SOCKET" "$session" "$WORK" 4; then
  fail "the caller's screen and the sysop's"
fi
wait_file "$WORK/code" 10 || fail "the door did not end after EXIT"
[[ $(cat "$WORK/code" 2>/dev/null) == 0 ]] || fail "exit code $(cat "$WORK/code" 2>/dev/null), wanted 0"
python3 "$SRC/tests/e2e/lib/pane.py" dropfile "$WORK/before" "$WORK/home/NODE1/DOOR.SYS" 58 60 ||
  fail "DOOR.SYS not written back as it should be"
finish screen_match
