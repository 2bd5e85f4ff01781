#!/usr/bin/env bash
# A seeded random caller on one kind of line (the argument): keys, bursts,
# pastes, type-ahead during answers, XOFF/XON, telnet commands split across
# segments and hang-ups at random moments, checked against a model of the
# door's line editor (see line_random.py). The seeds are fixed;
# VUFFEL_RANDOM_SEEDS and VUFFEL_RANDOM_SECONDS (per seed) override them.
#
# VUFFEL_RANDOM_HOSTILE=1 mixes in hostile calls, for long runs by hand:
# negotiation floods and subnegotiations without their end (telnet), XOFF
# while the dog types and no XON after it, garbage, a caller who stops
# reading; the door's memory must stay flat and every call end within its
# bound, by EXIT after the garbage or by a hang-up. CI does not run it: a
# hostile call takes up to a minute (the door's 30 s on a line that takes
# nothing is part of its bound), and it holds only once the door bounds its
# answers to negotiation, drops an unterminated subnegotiation and ends a
# call held by XOFF. For example:
#   VUFFEL_RANDOM_HOSTILE=1 VUFFEL_RANDOM_SECONDS=3600 VUFFEL_RANDOM_SEEDS="1 2 3" \
#     ctest --preset asan -L e2e -R line_random.telnet
# e2e-variants: pipe pty fd telnet device
set -euo pipefail
kind="${1:?usage: line_random.sh pipe|pty|fd|telnet|device}"
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
declare -A rate=([pipe]=38400 [pty]=19200 [fd]=115200 [telnet]=57600 [device]=19200)
declare -A seed=([pipe]=11 [pty]=12 [fd]=13 [telnet]=14 [device]=15)
[[ -n ${rate[$kind]:-} ]] || { echo "no line kind $kind" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_random.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
seconds=${VUFFEL_RANDOM_SECONDS:-12}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "VUFFEL_RANDOM_SECONDS must be whole seconds" >&2; exit 1; }
# The bound of one seed: the asked length, then the last call, which may
# start just before its end and takes at most a few minutes (its moves,
# each waiting out at most one answer, and the hang-up).
bound=$((seconds + 240))
# A hostile call's bound is longer (all it sent at the line's rate, and the
# door's 30 s on a line that takes nothing).
[[ -n ${VUFFEL_RANDOM_HOSTILE:-} ]] && bound=$((bound + 300))
for s in ${VUFFEL_RANDOM_SEEDS:-${seed[$kind]}}; do
  mkdir "$tmp/$s"
  timeout "$bound" python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/line_random.py" "$kind" "$door" "$tmp/$s" \
    "$VUFFEL_SOURCE_DIR/tests/e2e/data/answers.txt" "${rate[$kind]}" "$s" "$seconds" \
    ${VUFFEL_RANDOM_HOSTILE:+hostile}
done
