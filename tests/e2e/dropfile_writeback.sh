#!/usr/bin/env bash
# The drop file's write-back at EXIT on the real machine. When the new
# DOOR.SYS cannot be made (a read-only file system, a full one) or is cut
# short (a file-size limit), the old one must stay byte for byte, the sysop
# hears one beep, and the door still ends with exit code 0.
#
# The read-only and full file systems are small tmpfs mounts over the node
# directory, which needs root (the tests run as root, and root ignores
# permission bits, so a chmod would prove nothing). Where mounting is not
# permitted, the node directory is made immutable with chattr +i instead,
# and the full file system case is left out; the script says so.
#
# Each failed write-back leaves a line with its reason in the call log. A
# DOOR.SYS that is a symbolic link is rewritten where it points, keeping the
# file's owner, group and mode (the owner only when run as root).
set -u

probe="${VUFFEL_BUILD_DIR:?}/tests/door/lifeprobe/vuffel-lifeprobe"
if [[ ! -x "$probe" ]]; then
  echo "FAIL: $probe not built"
  exit 1
fi

work=$(mktemp -d)
node="$work/c/bbs/node1"  # a Linux BBS keeps its folders in lower case
mkdir -p "$node"
mounted=()
immutable=""
cleanup() {
  [[ -n "$immutable" ]] && chattr -i "$immutable" 2>/dev/null
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A DOOR.SYS as a Linux BBS writes it: LF line ends, a line longer than the
# 40 characters the door reads, 45 minutes in line 19 and something after a
# Ctrl-Z. Over 1 KiB, so that a limit of one 1 KiB block cuts the rewrite
# short. $1 is the text of line 19.
door_sys() {
  printf 'COM0:\n'
  for i in $(seq 2 9); do printf 'line %d\n' "$i"; done
  printf 'Sysop Sysopsson\n'
  printf '%0300d\n' 0
  for i in $(seq 12 18); do printf 'line %d\n' "$i"; done
  printf '%s\n' "$1"
  for i in $(seq 20 40); do printf 'line %d\n' "$i"; done
  printf '7 15 8\n'
  printf 'last line without end\032'
  printf 'kept after Ctrl-Z %.0s' $(seq 1 40)
}
door_sys 45 >"$work/DOOR.SYS.orig"
door_sys 44 >"$work/DOOR.SYS.44"
door_sys 45 >"$work/DOOR.SYS.45"
(($(stat -c %s "$work/DOOR.SYS.orig") > 1024)) || fail "test file not over 1 KiB"

# Runs the door's start and stop on node 1 with the sysop's console on a
# terminal (a pty from script), where a beep reaches the terminal as a BEL;
# $1 is shell text run before the door starts. Sets rc and beeps.
run_probe() {
  : >"$work/calls.log"
  env -i PATH="$PATH" TERM=xterm VIRVELIN='c:\bbs' VUFFEL_DRIVE_C="$work/c" VUFFEL_LOG="$work/calls.log" \
    script -qec "stty rows 25 cols 80; $1 exec '$probe' /N1" /dev/null </dev/null >"$work/out" 2>"$work/err"
  rc=$?
  beeps=$(tr -cd '\a' <"$work/out" | wc -c)
}

# $1: case name, $2: the reason the log gives; checks the old file is whole,
# one beep, exit code 0, the log's line, and nothing left behind beside it.
expect_old_file_kept() {
  [[ $rc -eq 0 ]] || fail "$1: exit code $rc ($(tr -cd '[:print:]' <"$work/out" | tail -c 300))"
  cmp -s "$node/DOOR.SYS" "$work/DOOR.SYS.orig" || fail "$1: DOOR.SYS changed"
  [[ $beeps -eq 1 ]] || fail "$1: $beeps beeps"
  grep -q " node=1 write-back-failed reason=\"$2\"\$" "$work/calls.log" ||
    fail "$1: the log does not say \"$2\": $(cat "$work/calls.log")"
  grep -q ' node=1 end exit minutes=4[45]$' "$work/calls.log" || fail "$1: no end line in the log"
  local f
  for f in "$node"/* "$node"/.[!.]*; do
    [[ -e "$f" && "$f" != "$node/DOOR.SYS" ]] && fail "$1: left behind: ${f##*/}"
  done
}

# --- A writable node: the minutes left are written back, nothing else ---
cp "$work/DOOR.SYS.orig" "$node/DOOR.SYS"
run_probe ''
[[ $rc -eq 0 ]] || fail "writable: exit code $rc ($(tr -cd '[:print:]' <"$work/out" | tail -c 300))"
if ! cmp -s "$node/DOOR.SYS" "$work/DOOR.SYS.45" && ! cmp -s "$node/DOOR.SYS" "$work/DOOR.SYS.44"; then
  fail "writable: DOOR.SYS not as expected:"
  diff <(od -c "$work/DOOR.SYS.45") <(od -c "$node/DOOR.SYS") | head -20
fi
[[ $beeps -eq 0 ]] || fail "writable: $beeps beeps"

# --- The same with the file's name in lower case: rewritten in place ---
rm -f "$node/DOOR.SYS"
cp "$work/DOOR.SYS.orig" "$node/door.sys"
run_probe ''
[[ $rc -eq 0 ]] || fail "lower case: exit code $rc"
if ! cmp -s "$node/door.sys" "$work/DOOR.SYS.45" && ! cmp -s "$node/door.sys" "$work/DOOR.SYS.44"; then
  fail "lower case: door.sys not as expected"
fi
[[ "$(ls -A "$node")" == "door.sys" ]] || fail "lower case: the folder holds $(ls -A "$node")"
rm -f "$node/door.sys"

# --- A symbolic link to where the BBS keeps the file: written through ---
store="$work/c/bbs/store"
mkdir -p "$store"
cp "$work/DOOR.SYS.orig" "$store/node1.sys"
chmod 0640 "$store/node1.sys"
if [[ $(id -u) -eq 0 ]]; then
  chown 1234:5678 "$store/node1.sys"
  want_owner="1234:5678"
else
  echo "note: not root, so the owner cannot be given away; checking group and mode only"
  want_owner="$(stat -c %u:%g "$store/node1.sys")"
fi
ln -s ../store/node1.sys "$node/DOOR.SYS"
run_probe ''
[[ $rc -eq 0 ]] || fail "link: exit code $rc ($(tr -cd "[:print:]" <"$work/out" | tail -c 300))"
[[ -L "$node/DOOR.SYS" && "$(readlink "$node/DOOR.SYS")" == "../store/node1.sys" ]] ||
  fail "link: DOOR.SYS is no longer the link ($(ls -l "$node/DOOR.SYS"))"
if ! cmp -s "$store/node1.sys" "$work/DOOR.SYS.45" && ! cmp -s "$store/node1.sys" "$work/DOOR.SYS.44"; then
  fail "link: the linked file not as expected"
fi
[[ "$(stat -c '%u:%g %a' "$store/node1.sys")" == "$want_owner 640" ]] ||
  fail "link: owner, group and mode now $(stat -c '%u:%g %a' "$store/node1.sys"), were $want_owner 640"
[[ "$(ls -A "$node")" == "DOOR.SYS" && "$(ls -A "$store")" == "node1.sys" ]] ||
  fail "link: left behind: $(ls -A "$node" "$store")"
[[ $beeps -eq 0 ]] || fail "link: $beeps beeps"
rm -f "$node/DOOR.SYS"

# --- A read-only file system ---
rm -f "$node/DOOR.SYS"
if mount -t tmpfs -o size=64k tmpfs "$node" 2>/dev/null; then
  mounted+=("$node")
  cp "$work/DOOR.SYS.orig" "$node/DOOR.SYS"
  mount -o remount,ro "$node" || fail "read-only: remount failed"
  run_probe ''
  expect_old_file_kept "read-only" "create: Read-only file system"
  umount "$node" && mounted=()

  # --- A full file system: room for the old file only ---
  mount -t tmpfs -o size=4k tmpfs "$node" || fail "full: mount failed"
  mounted+=("$node")
  cp "$work/DOOR.SYS.orig" "$node/DOOR.SYS"
  run_probe ''
  expect_old_file_kept "full" "write: No space left on device"
  umount "$node" && mounted=()
else
  echo "note: mounting is not permitted here; using chattr +i on the node directory"
  cp "$work/DOOR.SYS.orig" "$node/DOOR.SYS"
  if chattr +i "$node" 2>/dev/null; then
    immutable="$node"
    run_probe ''
    expect_old_file_kept "immutable directory" "create: Operation not permitted"
    chattr -i "$node"
    immutable=""
  else
    fail "neither a read-only mount nor chattr +i is possible here"
  fi
fi

# --- A file-size limit of one 1 KiB block ---
rm -f "$node/DOOR.SYS"
cp "$work/DOOR.SYS.orig" "$node/DOOR.SYS"
run_probe 'ulimit -f 1;'
expect_old_file_kept "size limit" "write: File too large"

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "dropfile_writeback: all cases passed"
