#!/usr/bin/env python3
"""Bursts on one kind of line: pastes, type-ahead and a flood, timed.

    line_bursts.py KIND DOOR WORK ANSWERS_TXT RATE

After the opening screen: a paste of 200 characters in one write is echoed
whole within its line time plus 100 ms, and 200 Backspaces rub it out as
fast; a line typed ahead while the dog answers is echoed within its line
time plus 100 ms of the answer's end; after a paste of 8 KiB of text lines
the door answers what its ring kept (every character echoed is one that was
pasted, in order), waits again, and EXIT typed then ends it with exit code 0
and line 19 of DOOR.SYS rewritten. On telnet every line end the door sends
is CR LF. Exit status 0 means all held.
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from caller import Failed, check  # noqa: E402
from line_caller import (  # noqa: E402
    ANSWER_END, ANSWER_SECONDS_PER_CHAR, ANSWER_START, Call, echo_of, longest_answer)

SLACK = 0.1  # what the door may take beyond the line's own time


def expect_echo(call, at, want, ref, bytes_sent, what):
    """The door's data from `at` on is `want`, all of it within the line
    time of `bytes_sent` plus SLACK after `ref`. Returns the offset after."""
    deadline = ref + bytes_sent * call.char_s + SLACK
    end = at + len(want)
    try:
        call.wait_until(lambda d: len(d) >= end, deadline + 5.0, what)
    except Failed:
        raise Failed("%s: got %r" % (what, call.snapshot()[at:at + 80]))
    got = call.snapshot()[at:end]
    check(got == want, "%s: got %r, want %r" % (what, got[:80], want[:80]))
    took = call.arrival(end) - ref
    limit = bytes_sent * call.char_s + SLACK
    check(took <= limit, "%s took %.3f s, the line time plus %.1f s is %.3f s"
          % (what, took, SLACK, limit))
    print("line_bursts: %s in %.3f s (limit %.3f s)" % (what, took, limit))
    return end


def answer_end(call, at, answer_s):
    """Waits for the answer that starts at `at`; returns the offset after
    it."""
    deadline = time.monotonic() + answer_s
    call.wait_until(lambda d: len(d) >= at + len(ANSWER_START), deadline, "the answer's start")
    data = call.snapshot()
    check(data[at:at + len(ANSWER_START)] == ANSWER_START,
          "no answer where one goes: %r" % data[at:at + 40])
    call.wait_until(lambda d: d.find(ANSWER_END, at) >= 0, deadline, "the answer's end")
    return call.snapshot().find(ANSWER_END, at) + len(ANSWER_END)


def paste_and_rub_out(call, at):
    text = bytes(b"abcdefghijklmnopqrstuvwxyz0123456789 "[i * 7 % 37] for i in range(200))
    t = call.send(text)
    echo = echo_of(text)  # the row's end settled, the rub-outs back across it
    at = expect_echo(call, at, echo, t, len(text), "the echo of a 200-character paste")
    t = call.send(b"\b" * 200)
    return expect_echo(call, at, echo_of(text + b"\b" * 200)[len(echo):], t, 200,
                       "the echo of 200 Backspaces")


def typed_ahead(call, at, answer_s):
    """A turn, and a line typed while the dog answers it; then the turn
    that line starts is ended."""
    enter = call.enter
    for attempt in range(6):
        two = b"abc" + enter + b"def" + enter
        t = call.send(two)
        at = expect_echo(call, at, b"abc\r\ndef\r\n", t, len(two), "the echo of a turn")
        ahead = b"ghijklmnopqrstuvwxyz" + enter
        sent = call.send(ahead)
        at = answer_end(call, at, answer_s)
        ended = call.arrival(at)
        during = sent < ended
        what = "the echo of a line typed ahead" + (" during the answer" if during else "")
        at = expect_echo(call, at, b"ghijklmnopqrstuvwxyz\r\n", max(sent, ended), len(ahead), what)
        t = call.send(enter)
        at = expect_echo(call, at, b"\r\n", t, len(enter), "the echo of Enter")
        at = answer_end(call, at, answer_s)
        if during:
            return at
    raise Failed("every answer was over before a line could be typed during it")


def flood(call, at, answer_s, rng):
    """8 KiB of text lines in one write; the door takes what its ring
    kept, answers it, waits, and EXIT ends it."""
    words = [b"hej", b"vuffel", b"katt", b"hund", b"ben", b"boll", b"skog", b"sol", b"regn"]
    lines = []
    while sum(len(line) + len(call.enter) for line in lines) < 8192:
        line = b""
        while len(line) < rng.randrange(150, 250):
            line += rng.choice(words) + b" "
        lines.append(line.rstrip(b" "))
    paste = call.enter.join(lines) + call.enter
    call.send(paste)
    # The dog answers every second line its ring kept; it waits once it
    # has been quiet for longer than it ever pauses while typing.
    call.wait_quiet(2.0, time.monotonic() + 10 * answer_s, "the door taking in the paste")
    data = call.snapshot()[at:]
    check(ANSWER_START in data, "the door did not answer the paste")
    # Every character echoed was pasted, in order: nothing came from
    # nowhere, whatever the ring dropped.
    echoed = bytearray()
    rest = data
    while rest:
        start = rest.find(ANSWER_START)
        echoed += rest if start < 0 else rest[:start]
        if start < 0:
            break
        end = rest.find(ANSWER_END, start)
        check(end >= 0, "an answer without its end after the paste")
        rest = rest[end + len(ANSWER_END):]
    # A character in column 80 is followed by a space rubbed out, which
    # settles the terminal's wrap; it is no pasted character.
    echoed = bytes(echoed).replace(b" \b", b"")
    pasted = iter(paste.replace(call.enter, b"\r").replace(b"\r", b"\r\n"))
    check(all(c in pasted for c in echoed), "the door echoed what was not pasted")
    print("line_bursts: an 8 KiB paste: %d bytes echoed, %d answers"
          % (len(echoed.replace(b"\r\n", b"")), data.count(ANSWER_START)))
    # The line may hold part of a pasted line: rubbed out, then EXIT.
    leave = b"\b" * 255 + b"EXIT" + call.enter
    t = call.send(leave)
    code = call.wait_exit(t + len(leave) * call.char_s + 1.0 - time.monotonic())
    check(code is not None, "EXIT after the paste did not end the door within its line time + 1 s")
    check(code == 0, "exit code %r after EXIT" % code)
    call.check_drop_written_back()


def main():
    if len(sys.argv) != 6:
        sys.exit("usage: line_bursts.py KIND DOOR WORK ANSWERS_TXT RATE")
    kind, door, work, answers_txt, rate = sys.argv[1:6]
    answer_s = longest_answer(answers_txt) * ANSWER_SECONDS_PER_CHAR + 5.0
    call = Call(kind, door, work, int(rate))
    try:
        at = call.wait_opening()
        at = call.wait_quiet(0.3, time.monotonic() + 10, "after the opening")
        at = paste_and_rub_out(call, at)
        at = typed_ahead(call, at, answer_s)
        flood(call, at, answer_s, random.Random(13))
        call.check_line_ends()
        call.check_clean()
    except Failed as e:
        print("FAIL: %s: %s" % (kind, e))
        call.kill()
        sys.exit(1)
    print("ok: %s" % kind)


if __name__ == "__main__":
    main()
