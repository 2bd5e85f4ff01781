#!/usr/bin/env bash
# vuffel-screen renders a sample ANSI screen as the door's local screen
# shows it, refuses bad invocations with exit code 2 and a usage line, and
# answers --help and --version.
set -u

tool="${VUFFEL_SCREEN_TOOL:-${VUFFEL_BUILD_DIR:?}/tools/vuffel-screen}"
data="$VUFFEL_SOURCE_DIR/tests/e2e/data"
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The glyphs: a scroll, code-page-437 letters and box lines, an unknown
# sequence shown as text.
if ! "$tool" "$data/screen_sample.ans" >"$work/text"; then
  fail "rendering the sample failed"
elif ! diff -u "$data/screen_sample.txt" "$work/text"; then
  fail "the glyphs differ from screen_sample.txt"
fi

# Every line is exactly 80 characters, 25 of them.
lines=$(wc -l <"$work/text")
[ "$lines" -eq 25 ] || fail "expected 25 lines, got $lines"
n=0
while IFS= read -r line; do
  n=$((n + 1))
  width=$(printf '%s' "$line" | LC_ALL=C.UTF-8 wc -m)
  [ "$width" -eq 80 ] || fail "line $n is $width characters wide"
done <"$work/text"

# Attributes and the final cursor, read from standard input.
if ! "$tool" --attrs <"$data/screen_sample.ans" >"$work/attrs"; then
  fail "rendering the sample from standard input failed"
elif ! diff -u "$data/screen_sample.attrs" "$work/attrs"; then
  fail "the attributes differ from screen_sample.attrs"
fi

# An empty stream leaves the cleared screen with the cursor at home.
"$tool" --attrs </dev/null >"$work/empty"
tail -n 1 "$work/empty" | grep -qx 'cursor 1 1 attr 07' || fail "empty input: $(tail -n 1 "$work/empty")"

expect_refusal() {
  local what=$1 pattern=$2
  shift 2
  "$tool" "$@" >"$work/out" 2>"$work/err" </dev/null
  local rc=$?
  [ "$rc" -eq 2 ] || fail "$what: exit code $rc, expected 2"
  [ ! -s "$work/out" ] || fail "$what: printed a screen anyway"
  grep -q "$pattern" "$work/err" || fail "$what: stderr lacks '$pattern': $(cat "$work/err")"
}
expect_refusal "missing file" "cannot open $work/missing.ans" "$work/missing.ans"
expect_refusal "bad option" "usage: vuffel-screen" --colour "$data/screen_sample.ans"
expect_refusal "two files" "usage: vuffel-screen" "$data/screen_sample.ans" "$data/screen_sample.ans"

# A screen that cannot be written is an error, not a success.
if [ -w /dev/full ]; then
  "$tool" "$data/screen_sample.ans" >/dev/full 2>"$work/err"
  rc=$?
  [ "$rc" -eq 2 ] || fail "writing to a full device: exit code $rc, expected 2"
  grep -q "cannot write" "$work/err" || fail "writing to a full device: $(cat "$work/err")"
fi

# --help and --version answer on standard output with 0, from any place
# among the arguments; the version is the project's.
version=$(sed -n 's/^project(vuffel VERSION \([0-9.]*\).*/\1/p' "$VUFFEL_SOURCE_DIR/CMakeLists.txt")
for args in "--help" "--attrs --help" "--version" "missing.ans --version"; do
  # shellcheck disable=SC2086 # the words are the arguments
  "$tool" $args >"$work/out" 2>"$work/err" </dev/null
  rc=$?
  [ "$rc" -eq 0 ] || fail "$args: exit code $rc, expected 0"
  [ ! -s "$work/err" ] || fail "$args: standard error not empty: $(cat "$work/err")"
  case $args in
    *--help) grep -q '^usage: vuffel-screen \[--attrs\] \[FILE\]$' "$work/out" &&
      grep -q 'vuffel-screen(1)' "$work/out" || fail "$args: no usage: $(cat "$work/out")" ;;
    *) [ "$(cat "$work/out")" = "vuffel-screen $version" ] || fail "$args: printed $(cat "$work/out")" ;;
  esac
done
if [ -w /dev/full ]; then
  for option in --help --version; do
    "$tool" "$option" >/dev/full 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || fail "$option to a full device: exit code $rc, expected 2"
    grep -q "cannot write" "$work/err" || fail "$option to a full device: $(cat "$work/err")"
  done
fi

finish vuffel-screen
