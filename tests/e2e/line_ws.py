#!/usr/bin/python3
"""A caller on the door's WebSocket line with one subprotocol.

    line_ws.py PROTOCOL|fd DOOR WORK ANSWERS_TXT

Before the caller: a connection closed without a request, a GET of the
page, a bad request and an upgrade from a page of an origin that
VUFFEL_WS_ORIGINS does not name are each answered and leave the door
listening (on plain, the caller's page is of an origin it names). Then the caller: the opening screen
is byte for byte what a raw line gets; a ping is answered; a paste of 200
characters in one message is echoed at the line's rate (within its line
time, and not faster than the line), and 200 DELs rub it out; two turns,
each answered by the dog, and EXIT end the door with exit code 0, its close
frame, and line 19 of DOOR.SYS rewritten. A second call closes mid-answer:
the door completes the close handshake at once and the call is a lost
carrier (exit code 0 once the answer is typed, DOOR.SYS untouched). With
`fd`, the door is handed the socket (fd:N,ws) and the caller asks for
binary.
"""

import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from caller import INTERRUPTION, WILL, check, run_main  # noqa: E402
from line_caller import (  # noqa: E402
    ANSWER_END, ANSWER_SECONDS_PER_CHAR, ANSWER_START, Call, echo_of, longest_answer)
from ws_caller import WsCall, http  # noqa: E402

RATE = 2400  # slow enough that a paste's line time shows
SLACK = 0.1  # what the door may take beyond the line's own time
ENTER = b"\r"  # as a browser's terminal sends it


def raw_opening(door, work):
    """The opening screen as a raw line (fd:N) gets it."""
    call = Call("fd", door, os.path.join(work, "raw"), RATE)
    try:
        end = call.wait_opening()
        return call.snapshot()[:end]
    finally:
        call.hang_up()
        call.wait_exit(5.0)
        call.kill()


def typed(greeting):
    """The greeting as it stands once typed: each slip (a key, the cursor
    back, a space, the cursor back) taken out."""
    return re.sub(rb"[^\x1b]\x1b\[([0-9]+;[0-9]+)H \x1b\[\1H", b"", greeting)


def check_opening(got, raw):
    """Byte for byte a raw line's up to the greeting, which is typed with
    slips of its own each time, and the same greeting once typed."""
    cut = raw.find(INTERRUPTION) + len(INTERRUPTION)
    same = next((i for i, (a, b) in enumerate(zip(got, raw)) if a != b), min(len(got), len(raw)))
    check(got[:cut] == raw[:cut], "the opening differs from a raw line's at byte %d: %r, raw %r"
          % (same, got[same:same + 60], raw[same:same + 60]))
    check(typed(got[cut:]) == typed(raw[cut:]), "the greeting differs from a raw line's: %r, raw %r"
          % (typed(got[cut:]), typed(raw[cut:])))


def before_the_caller(call):
    """Nobody but an upgraded connection is the caller."""
    port = call.port
    # A browser's spare connection, closed with nothing said.
    socket.create_connection(("127.0.0.1", port), timeout=5).close()
    page = http(port, b"GET /?ws=ws://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    check(page.startswith(b"HTTP/1.1 200 OK\r\n") and b'src="xterm.js"' in page,
          "GET / did not give the page: %r" % page[:200])
    js = http(port, b"GET /xterm.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    check(js.startswith(b"HTTP/1.1 200 OK\r\n") and len(js) > 100000,
          "GET /xterm.js did not give xterm.js: %r" % js[:200])
    bad = http(port, b"HELLO\r\n\r\n")
    check(bad.startswith(b"HTTP/1.1 400 "), "a bad request was answered %r" % bad[:80])
    outside = http(port, b"GET /../../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    check(outside.startswith(b"HTTP/1.1 404 "), "a path outside the page: %r" % outside[:80])
    foreign = http(port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                   b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   b"Sec-WebSocket-Version: 13\r\nOrigin: http://evil.example\r\n\r\n" % port)
    check(foreign.startswith(b"HTTP/1.1 403 "), "another origin's upgrade: %r" % foreign[:80])
    check(call.proc.poll() is None, "the door ended (%r) before its caller came" % call.proc.poll())


def expect_echo(call, at, want, ref, n, what):
    """The door's bytes from `at` are `want`, the last of them in the line
    time of n bytes after `ref`: within it plus SLACK, and not before it
    (every byte reaches the door a character time after the one before)."""
    end = at + len(want)
    call.wait_until(lambda d: len(d) >= end, ref + n * call.char_s + SLACK + 5.0, what)
    got = call.snapshot()[at:end]
    check(got == want, "%s: got %r, want %r" % (what, got[:80], want[:80]))
    took = call.arrival(end) - ref
    low, high = (n - 1) * call.char_s * 0.95, n * call.char_s + SLACK
    check(low <= took <= high, "%s took %.3f s; the line's rate makes it %.3f..%.3f s"
          % (what, took, low, high))
    print("line_ws: %s in %.3f s (line time %.3f s)" % (what, took, n * call.char_s))
    return end


def turn(call, at, lines, answer_s):
    """Two lines typed key by key; the dog's answer follows. Returns the
    offset after it."""
    for line in lines:
        for c in line + ENTER:
            call.send(bytes([c]))
    # What the line editor makes of the keys: Backspace rubs out.
    echo = b""
    for line in lines:
        text = b""
        for c in line:
            if c == 0x7F:
                text = text[:-1]
                echo += b"\b \b"
            else:
                text += bytes([c])
                echo += bytes([c])
        echo += b"\r\n"
    deadline = time.monotonic() + answer_s
    call.wait_until(lambda d: len(d) >= at + len(echo), deadline, "the echo of a turn")
    got = call.snapshot()[at:at + len(echo)]
    check(got == echo, "the echo of a turn: got %r, want %r" % (got, echo))
    at += len(echo)
    call.wait_until(lambda d: d.find(ANSWER_END, at) >= 0, deadline, "the dog's answer")
    data = call.snapshot()
    check(data[at:at + len(ANSWER_START)] == ANSWER_START, "no answer after a turn: %r" % data[at:at + 40])
    return data.find(ANSWER_END, at) + len(ANSWER_END)


def whole_call(kind, door, work, opening, answer_s):
    protocol = "binary" if kind == "fd" else kind
    call = WsCall(protocol, door, os.path.join(work, "call"), RATE, handed=kind == "fd")
    try:
        if kind != "fd":
            before_the_caller(call)
        # On plain, the caller is a page of an origin the sysop allows.
        call.connect(origin="https://web.example.net" if kind == "plain" else None)
        at = call.wait_opening()
        check_opening(call.snapshot()[:at], opening)
        at = call.wait_quiet(0.3, time.monotonic() + 10, "after the opening")
        call.ping()
        paste = bytes(b"abcdefghijklmnopqrstuvwxyz \x86\x84\x94"[i * 7 % 30] for i in range(200))
        t = call.send(paste)
        echo = echo_of(paste)  # the row's end settled, the rub-outs back across it
        at = expect_echo(call, at, echo, t, len(paste), "the echo of a 200-character paste")
        t = call.send(b"\x7f" * 200)
        at = expect_echo(call, at, echo_of(paste + b"\x7f" * 200)[len(echo):], t, 200,
                         "the echo of 200 DELs")
        at = turn(call, at, [b"Hej Vuffel", b"vad g\x94r duu\x7f?"], answer_s)
        at = turn(call, at, [b"Jag heter Anna", b"\x86\x84\x94 \xc4\xc5\xd6"], answer_s)
        for c in b"EXIT" + ENTER:
            t = call.send(bytes([c]))
        code = call.wait_exit(5 * call.char_s + 1.0)
        check(code == 0, "exit code %r after EXIT" % code)
        check(call.wait_closed(1.0) == 1000, "the door's close was %r, not 1000" % call.close_code)
        call.drop.check_written_back(call.started)
        if call.telnet is not None:
            check((WILL, 1) in call.telnet.answered, "no telnet offer of echo inside the frames")
            check(not call.telnet.bad_line_ends, "line ends other than CR LF inside the frames: %r"
                  % call.telnet.bad_line_ends[:5])
        call.check_clean()
    finally:
        call.kill()


def closed_mid_answer(kind, door, work, answer_s):
    protocol = "binary" if kind == "fd" else kind
    call = WsCall(protocol, door, os.path.join(work, "lost"), RATE, handed=kind == "fd")
    try:
        call.connect()
        at = call.wait_opening()
        for line in (b"hej", b"hur m\x86r du?"):
            call.send(line + ENTER)
        call.wait_until(lambda d: d.find(ANSWER_START, at) >= 0, time.monotonic() + answer_s,
                        "the dog's answer to start")
        # The door answers the close and closes the connection at once; it
        # ends, as on any lost carrier, once the dog has typed its answer.
        t = call.close()
        check(time.monotonic() - t < 1.0, "the close handshake took %.1f s" % (time.monotonic() - t))
        check(call.wait_closed(1.0) == 1000, "the close ended with %r, not 1000" % call.close_code)
        code = call.wait_exit(answer_s)
        check(code is not None, "the door ran on for %.0f s after the caller's close" % answer_s)
        check(code == 0, "exit code %r after a close mid-answer" % code)
        call.drop.check_untouched()
        call.check_clean()
    finally:
        call.kill()


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: line_ws.py binary|telnet|plain|none|fd DOOR WORK ANSWERS_TXT")
    kind, door, work, answers_txt = sys.argv[1:5]
    answer_s = longest_answer(answers_txt) * ANSWER_SECONDS_PER_CHAR + 5.0
    opening = raw_opening(door, work)
    whole_call(kind, door, work, opening, answer_s)
    closed_mid_answer(kind, door, work, answer_s)
    print("ok: %s" % kind)


if __name__ == "__main__":
    run_main("line_ws", main)
