#!/usr/bin/env bash
# Signals at the sysop's terminal while a caller is on the line: SIGHUP and
# SIGTERM count as a lost carrier (exit code 0), SIGINT and Ctrl-C at the
# keyboard are Ctrl-Break (255); every other signal whose default ends a
# process (a fault, SIGQUIT, the timers', the users', the real-time ones)
# kills the door by that signal after the terminal and the port are given
# back (the pane's modes the same as before the door) and the log has its
# end line. SIGPIPE and SIGXFSZ are ignored. None but EXIT writes DOOR.SYS.
# SIGHUP, SIGTERM and SIGINT while the dog types end the door within 0.1 s.
# The rows come in groups, so that ctest can run them side by side.
# e2e-variants: ways faults sent realtime typing
# e2e-cost: 35
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed for this test" >&2; exit 1; }
case ${1:?a group of rows} in
  ways) rows=(sighup sigterm sigint ctrl-c-key sigsegv exit sigpipe sigxfsz) ;;
  faults) rows=(sigbus sigfpe sigill sigabrt sigtrap sigsys) ;;
  sent) rows=(sigquit sigusr1 sigusr2 sigalrm sigvtalrm sigprof sigxcpu) ;;
  realtime) rows=(sigio sigstkflt sigpwr sigrtmin sigrtmin-5 sigrtmax) ;;
  typing) rows=(sighup-typing sigterm-typing sigint-typing) ;;
  *) echo "no such group: $1" >&2; exit 2 ;;
esac
exec python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/fault_driver.py" "$door" \
  "$VUFFEL_SOURCE_DIR/examples/bbs/NODE1/DOOR.SYS" "${rows[@]}"
