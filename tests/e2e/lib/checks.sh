# shellcheck shell=bash
# Counting the failed checks of an end-to-end script. Source this file.
#
#   fail MESSAGE   count a failed check and say which
#   finish NAME    exit 1 if any check failed, else say that all passed
#   skip REASON    the test cannot run on this machine: say why, and exit
#                  77, which CTest reports as a skip
#   refused_at_once NAME MS ERR COMMAND...
#                  runs COMMAND (the door as a host starts it, standard error
#                  into ERR): it must give its line up with exit code 99
#                  within MS milliseconds and report that the port failed
#   drop_line FORMAT FIELD
#                  the line that holds FIELD (Port, Minutes, ...; the first of
#                  two) in drop-file FORMAT (door_sys, door32_sys, dorinfo), by
#                  the door's own table
#   remote_home DIR [SED]
#                  DIR/home/NODE1/DOOR.SYS: the sample caller on COM1: (the
#                  sed script SED edits it further); DIR/before: a copy of it
#                  to compare with after the call

FAILS=0
fail() {
  echo "FAIL: $*" >&2
  FAILS=$((FAILS + 1))
}

finish() {
  if ((FAILS)); then
    echo "$1: $FAILS check(s) failed" >&2
    exit 1
  fi
  echo "$1: all checks passed"
  exit 0
}

skip() {
  echo "SKIP: $*"
  exit 77
}

refused_at_once() {
  local name=$1 limit=$2 err=$3 start rc took
  shift 3
  start=${EPOCHREALTIME/./}
  "$@" 2>"$err"
  rc=$?
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  ((rc == 99)) || fail "$name: exit code $rc, want 99: $(cat "$err")"
  ((took < limit)) || fail "$name: the door took $took ms to give the line up, want under $limit ms"
  grep -q "^Can't open com port: 1\$" "$err" || fail "$name: no fatal report: $(cat "$err")"
}

drop_line() {
  local n
  n=$(sed -n "s/^DROP_FIELD[A-Z_]*($2, *\([0-9]*\)[,)].*/\1/p" "${VUFFEL_SOURCE_DIR:?}/src/door/$1.def")
  [[ -n $n ]] || {
    echo "drop_line: no $2 in $1.def" >&2
    return 1
  }
  echo "$n"
}

remote_home() {
  local port
  port=$(drop_line door_sys Port) || return 1
  mkdir -p "$1/home/NODE1"
  sed -e "${port}s/^COM0:/COM1:/" ${2:+-e "$2"} "${VUFFEL_SOURCE_DIR:?}/examples/bbs/NODE1/DOOR.SYS" \
    >"$1/home/NODE1/DOOR.SYS"
  cp "$1/home/NODE1/DOOR.SYS" "$1/before"
}
