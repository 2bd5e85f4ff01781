#!/usr/bin/env bash
# `make demo` and `make install` as a sysop meets them: a fresh clone of the
# repository on a machine without the test packages, the demo run in an
# 80 x 25 tmux pane. The door's opening screen comes up, EXIT ends it with
# exit code 0, the terminal is as it was, and the sample DOOR.SYS in the
# clone is byte for byte what the repository holds; `make install` then
# installs programs that run.
#
# The test packages are made unusable rather than removed: in a mount
# namespace of its own, each of their files reads as an empty one, so that
# neither CMake, pkg-config nor the compiler can use them (a configure of
# the tests there fails, which shows it). Neither target may ask for a test
# package either.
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

# What the tests need and a sysop's build must not: the packages the C++
# tests link (as the Makefile names them, and as they are known here) and
# those the end-to-end scripts drive.
makefile_list() { make -s -n -p -C "$CLONE" demo 2>/dev/null | sed -n "s/^$1 := //p"; }
test_build_packages=$(printf '%s\n' $(makefile_list TEST_BUILD_PACKAGES) libgtest-dev libgmock-dev \
  googletest libvterm-dev | sort -u | tr '\n' ' ')
test_packages="$test_build_packages $(makefile_list TEST_PACKAGES)"
for target in demo install; do
  wanted=$(make -s -n -C "$CLONE" "$target" 2>/dev/null | sed -n 's/.*for p in \([^;]*\); do.*/\1/p' | head -n 1)
  [[ -n $wanted ]] || fail "make $target names no packages it needs"
  for p in $test_packages; do
    [[ " $wanted " != *" $p "* ]] || fail "make $target asks for the test package $p"
  done
done

# bare.sh COMMAND...: runs COMMAND where the installed test build packages
# cannot be used: each folder that only they own is mounted over by an empty
# one, each of their files left in a shared folder by an empty file. Run
# through unshare, so that the rest of the machine keeps them.
mkdir "$WORK/empty"
{
  printf 'wanted=%q\nempty=%q\n' "$test_build_packages" "$WORK/empty"
  cat <<'BARE'
set -e
pkgs=""
for p in $wanted; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && pkgs="$pkgs $p"
done
[ -z "$pkgs" ] || dpkg -L $pkgs | sort -u | while IFS= read -r d; do
  [ -d "$d" ] && [ ! -L "$d" ] || continue
  owners=$(dpkg-query -S "$d" 2>/dev/null | sed -n "s|: $d\$||p" | tr ',' ' ')
  [ -n "$owners" ] || continue
  only=yes
  for o in $owners; do
    case " $pkgs " in *" ${o%%:*} "*) ;; *) only=no ;; esac
  done
  if [ $only = yes ]; then mount --bind "$empty" "$d"; fi
done
[ -z "$pkgs" ] || dpkg -L $pkgs | while IFS= read -r f; do
  if [ -f "$f" ]; then mount --bind /dev/null "$f"; fi
done
exec "$@"
BARE
} >"$WORK/bare.sh"
BARE=(unshare --mount --propagation private bash "$WORK/bare.sh")
"${BARE[@]}" true || { echo "cannot hide the test packages (unshare and mount need root)" >&2; exit 1; }
# There, the tests cannot be configured, and pkg-config knows no libvterm.
if "${BARE[@]}" cmake -S "$CLONE" -B "$WORK/tests-build" -G Ninja >"$WORK/tests-configure.log" 2>&1; then
  fail "the tests could be configured with the test packages hidden"
elif ! grep -q "Could NOT find GTest" "$WORK/tests-configure.log"; then
  fail "the tests' configure failed, but not for GoogleTest: $(tail -n 5 "$WORK/tests-configure.log")"
fi
"${BARE[@]}" pkg-config --exists vterm && fail "pkg-config finds libvterm with the test packages hidden"

{
  tty_save "$WORK/demo"
  echo "date +%s >$WORK/demo.t0"
  printf '%q ' "${BARE[@]}" make -C "$CLONE" demo
  echo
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

# The same clone installed, still without the test packages: the programs
# land under DESTDIR and run.
dest=$WORK/dest
if ! "${BARE[@]}" make -C "$CLONE" install DESTDIR="$dest" PREFIX=/usr >"$WORK/install.log" 2>&1; then
  fail "make install without the test packages: $(tail -n 20 "$WORK/install.log")"
else
  for p in vuffel vuffel-screen; do
    out=$(timeout -k 1 5 "$dest/usr/bin/$p" --version </dev/null 2>&1)
    [[ $out == "$p "* ]] || fail "the installed $p --version: $out"
  done
fi

# The demo can be run again: the sample drop file is as committed.
git -C "$CLONE" show "HEAD:$SAMPLE" | cmp -s - "$CLONE/$SAMPLE" ||
  fail "demo: $SAMPLE in the clone differs from the committed one"
[[ -z $(git -C "$CLONE" status --porcelain --untracked-files=all -- examples) ]] ||
  fail "demo: files under examples changed: $(git -C "$CLONE" status --porcelain -- examples)"

finish "make demo and make install from a fresh clone"
