#!/usr/bin/env bash
# A DOOR.SYS that is no regular file, or one too big to hold: the real door
# refuses it at once (exit code 99 within a second, "Can't read: <path>" on
# its report and the reason on standard error), never waits on it, leaves
# it as it was, and a signal still ends it at once.
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vuffel-dropfile.XXXXXX")
holders=()
cleanup() {
  local pid
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
node=$WORK/home/NODE1
drop=$node/DOOR.SYS
# An instrumented program may say no to an allocation rather than report it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1"

# run_door NAME REASON-ERE [LIMIT]: the door on the node's DOOR.SYS as it
# stands, headless; it must end with 99 within a second, its report naming
# the file and the reason after it.
run_door() {
  local name=$1 reason=$2 limit=${3:-} start end ms code=0
  start=$(date +%s%N)
  (
    [[ -n $limit ]] && ulimit -v "$limit"
    # A door that waits on the file is deaf to SIGTERM: KILL ends the case.
    exec timeout -s KILL 3 env VIRVELIN="$WORK/home" "$door" /N1 </dev/null >"$WORK/out" 2>"$WORK/err"
  ) || code=$?
  end=$(date +%s%N)
  ms=$(((end - start) / 1000000))
  ((code == 99)) || fail "$name: exit code $code, want 99: $(head -c 400 "$WORK/err")"
  ((ms < 1000)) || fail "$name: the door took $ms ms to give up"
  grep -qF "Can't read: " "$WORK/err" || fail "$name: no Can't read report: $(head -c 400 "$WORK/err")"
  grep -Eq "^vuffel: $drop: $reason\$" "$WORK/err" ||
    fail "$name: no reason '$reason' on standard error: $(tail -n 2 "$WORK/err")"
}

fresh() {
  rm -rf "$WORK/home" "$WORK/elsewhere"
  mkdir -p "$node" "$WORK/elsewhere"
}

fresh
mkfifo "$drop"
run_door "FIFO" "open: a FIFO, not a regular file"
[[ -p $drop ]] || fail "FIFO: the FIFO is gone"

# A writer that holds the FIFO open and never writes: the old wait was in
# the read.
fresh
mkfifo "$drop"
sleep 30 >"$drop" &
holders+=($!)
run_door "FIFO with a silent writer" "open: a FIFO, not a regular file"

fresh
mkfifo "$WORK/elsewhere/fifo"
ln -s "$WORK/elsewhere/fifo" "$drop"
run_door "link to a FIFO" "open: a FIFO, not a regular file"
[[ -L $drop ]] || fail "link to a FIFO: the link is gone"

fresh
ln -s /dev/zero "$drop"
run_door "link to an endless device" "open: a character device, not a regular file"

if [[ $(id -u) == 0 ]]; then
  fresh
  mknod "$drop" c 1 5 # /dev/zero's numbers
  run_door "endless device" "open: a character device, not a regular file"
  [[ -c $drop ]] || fail "endless device: the device is gone"
fi

fresh
mkdir "$drop"
run_door "directory" "open: a directory, not a regular file"

# More than the machine holds: 2 TiB of hole.
fresh
truncate -s 2T "$drop"
run_door "2 TiB file" "read: not enough memory to hold the file"
[[ $(stat -c %s "$drop") == $((2 << 40)) ]] || fail "2 TiB file: its size changed"

# Under a sysop's memory limit, a file larger than the limit (the
# instrumented program needs more address space than any such limit gives).
if grep -q __asan_init "$door"; then
  echo "note: the memory-limit case needs the program as installed (VUFFEL_DOOR)"
else
  fresh
  truncate -s 600M "$drop"
  run_door "600 MiB file under a 300 MB limit" "read: not enough memory to hold the file" 300000
fi

# A signal the moment the door starts on a FIFO someone holds: it ends at
# once, by whichever came first.
fresh
mkfifo "$drop"
sleep 30 >"$drop" &
holders+=($!)
start=$(date +%s%N)
env VIRVELIN="$WORK/home" "$door" /N1 </dev/null >/dev/null 2>"$WORK/err" &
pid=$!
sleep 0.05
kill -TERM "$pid" 2>/dev/null || true
for ((i = 0; i < 20; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
kill -KILL "$pid" 2>/dev/null && fail "SIGTERM at the start: the door was still there after a second"
code=0
wait "$pid" || code=$?
[[ $code == 99 || $code == 0 ]] || fail "SIGTERM at the start: exit code $code"

finish fault_dropfile
