#!/usr/bin/env bash
# connect:HOST:PORT, the door connecting to a BBS host that listens for it.
# A whole call with a host that plays the caller, over IPv4 raw and over
# IPv6 with ,telnet: the opening screen, two lines and the dog's answer,
# EXIT, exit code 0 and the minutes left in line 19 of DOOR.SYS. With nothing
# listening, and with a host that never answers, the port fails to open:
# exit code 99, the door's report and the line's reason on standard error,
# DOOR.SYS as it was. SIGTERM while the door waits for the host ends it as a
# lost carrier. --help names the line.
set -u
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
lib="${VUFFEL_SOURCE_DIR:?}/tests/e2e/lib"
answers="${VUFFEL_SOURCE_DIR:?}/tests/e2e/data/answers.txt"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_connect.XXXXXX")"
host_pid=""
cleanup() {
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# A fresh home in $tmp/$1 with the sample caller on COM1:.
home() { remote_home "$tmp/$1"; }

for mode in connect connect6-telnet; do
  home "$mode"
  if ! VIRVELIN='C:\' VUFFEL_DRIVE_C="$tmp/$mode/home" \
    timeout 90 python3 "$lib/vt_call.py" "$mode" "$door" "$tmp/$mode" "$answers" /N1; then
    fail "$mode: the call"
  # A call of a few seconds out of 60 minutes leaves 60 or 59.
  elif ! python3 "$lib/pane.py" dropfile "$tmp/$mode/before" "$tmp/$mode/home/NODE1/DOOR.SYS" 59 60; then
    fail "$mode: DOOR.SYS not written back as it should be"
  fi
done

# The door on $1 (a connect: setting) in home $2, headless; its exit code in
# $tmp/$2/rc, its standard error in $tmp/$2/err, the milliseconds it took
# in $tmp/$2/took.
run_door() {
  local start=${EPOCHREALTIME/./}
  VIRVELIN='C:\' VUFFEL_DRIVE_C="$tmp/$2/home" VUFFEL_COM1="$1" \
    timeout -k 1 20 "$door" /N1 </dev/null >/dev/null 2>"$tmp/$2/err"
  echo $? >"$tmp/$2/rc"
  echo $(((${EPOCHREALTIME/./} - start) / 1000)) >"$tmp/$2/took"
}

# $1: the home; $2: the reason the line gives.
expect_open_failure() {
  [[ $(cat "$tmp/$1/rc") == 99 ]] || fail "$1: exit code $(cat "$tmp/$1/rc"), want 99"
  grep -q "^Can't open com port: 1\$" "$tmp/$1/err" || fail "$1: no fatal report: $(cat "$tmp/$1/err")"
  grep -qF "VUFFEL_COM1: $2" "$tmp/$1/err" || fail "$1: the reason is not \"$2\": $(cat "$tmp/$1/err")"
  cmp -s "$tmp/$1/before" "$tmp/$1/home/NODE1/DOOR.SYS" || fail "$1: DOOR.SYS changed"
}

# This test's own loopback address: nothing else binds a port on it.
host=$(python3 "$lib/ports.py" host)

# Nothing listens: refused at once.
home refused
port=$(python3 -c "import sys; sys.path.insert(0, '$lib'); from ports import free_port; print(free_port())")
run_door "connect:$host:$port" refused
expect_open_failure refused "$host:$port: Connection refused"

# A host that never answers: given up after the connect's 5 seconds (and a
# moment for the door to start and end).
home silent
python3 "$lib/silent_host.py" "$tmp/silent/port" &
host_pid=$!
for _ in $(seq 100); do [[ -s $tmp/silent/port ]] && break; sleep 0.05; done
port=$(cat "$tmp/silent/port" 2>/dev/null)
if [[ -z $port ]]; then
  fail "the silent host did not start"
else
  run_door "connect:$host:$port" silent
  expect_open_failure silent "$host:$port: no answer within 5000 ms"
  took=$(cat "$tmp/silent/took")
  ((took >= 5000 && took < 7000)) || fail "silent: the door gave up after $took ms, want 5 to 7 s"

  # SIGTERM while the door waits for that host: a lost carrier, not a port
  # that failed, and at once.
  home sigterm
  VIRVELIN='C:\' VUFFEL_DRIVE_C="$tmp/sigterm/home" VUFFEL_COM1="connect:$host:$port" \
    "$door" /N1 </dev/null >/dev/null 2>"$tmp/sigterm/err" &
  door_pid=$!
  if python3 -c "
import sys, time
sys.path.insert(0, '$lib')
from ports import dialling
for _ in range(100):
    if dialling($port):
        sys.exit(0)
    time.sleep(0.02)
sys.exit(1)"; then
    kill -TERM "$door_pid"
    for _ in $(seq 20); do kill -0 "$door_pid" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$door_pid" 2>/dev/null; then
      fail "sigterm: the door still runs a second after SIGTERM"
      kill -KILL "$door_pid"
    fi
    wait "$door_pid"
    rc=$?
    ((rc == 0)) || fail "sigterm: exit code $rc, want 0 as for a lost carrier: $(cat "$tmp/sigterm/err")"
    ! grep -q "Can't open com port" "$tmp/sigterm/err" || fail "sigterm: reported as a port that failed"
    cmp -s "$tmp/sigterm/before" "$tmp/sigterm/home/NODE1/DOOR.SYS" || fail "sigterm: DOOR.SYS changed"
  else
    fail "sigterm: the door never tried to connect: $(cat "$tmp/sigterm/err")"
    kill -KILL "$door_pid"
    wait "$door_pid"
  fi
fi

"$door" --help | grep -q 'connect:HOST:PORT' || fail "--help does not name connect:HOST:PORT"

finish "line connect"
