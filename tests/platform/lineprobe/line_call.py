#!/usr/bin/env python3
"""A caller on one of the door's POSIX lines, for the end-to-end scripts.

    line_call.py MODE PROGRAM TMPDIR [ARGS...]

MODE is device (a pty pair made by socat), device-utf8 (the same with
,utf8), stdio (the program on a pty
under socat, the caller on socat's other side) or telnet (listen: with the
telnet client on a pty). PROGRAM is run with ARGS as COM 1's program. The
caller checks that it receives exactly the bytes the program sends, that
its keys are echoed, and that hanging up ends the program within one
second with exit code 0. With a "door-" before MODE the program is the
door itself: its title and intro must arrive and a typed line be echoed.
Every wait is bounded; exit status 0 means all held.
"""

import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e", "lib"))
from caller import (  # noqa: E402
    TELNET_BANNER, StdioCall, end_client, fail, listen_door, pty_pair, run_main, start, telnet_client,
    wait_for)

GREETING = b"lineprobe ready \x84\r\n"
GREETING_UTF8 = b"lineprobe ready \xc3\xa4\r\n"
TIMEOUT = 10.0
HANGUP_LIMIT = 1.0

DOOR = False  # the program is the door itself, not the line probe


def read_until(fd, want, what, buf=b""):
    """Reads fd until `buf` holds `want` bytes or more; returns them."""
    deadline = time.monotonic() + TIMEOUT
    while len(buf) < want:
        left = deadline - time.monotonic()
        if left <= 0:
            fail("timed out waiting for %s; got %r" % (what, buf))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                fail("line closed waiting for %s; got %r" % (what, buf))
            buf += chunk
    return buf


def expect_exact(fd, expected, what, buf=b""):
    got = read_until(fd, len(expected), what, buf)
    # A little longer: nothing more may come.
    ready, _, _ = select.select([fd], [], [], 0.2)
    if ready:
        try:
            got += os.read(fd, 4096)
        except OSError:
            pass
    if got != expected:
        fail("%s: expected %r, got %r" % (what, expected, got))


def exit_code_after_hangup(hang_up, exited, code):
    hang_up()
    started = time.monotonic()
    wait_for(exited, "the program to end after the hang-up", 5.0)
    took = time.monotonic() - started
    if took > HANGUP_LIMIT:
        fail("the program took %.2f s to end after the hang-up" % took)
    if code() != 0:
        fail("exit code %r after the hang-up, wanted 0" % code())


def echo_round(fd, write, utf8, buf=b""):
    expect_exact(fd, GREETING_UTF8 if utf8 else GREETING, "the greeting", buf)
    # Enter as CR LF arrives as one CR.
    write(b"Hej, 123!\r\n")
    expect_exact(fd, b"Hej, 123!\r", "the echo of a line")
    if utf8:
        # UTF-8 in, code page 437 to the door, UTF-8 back; a character code
        # page 437 lacks (the euro sign) is dropped.
        write("\u00e5\u20ac\u2591\r\x00x".encode())
        expect_exact(fd, "\u00e5\u2591\rx".encode(), "the echo of UTF-8")
    else:
        # 255 and code-page-437 letters pass as sent; CR NUL is one CR.
        write(b"\xff\x84\r\x00x")
        expect_exact(fd, b"\xff\x84\rx", "the echo of 8-bit bytes")


def read_until_contains(fd, needle, what, buf=b""):
    while needle not in buf:
        buf = read_until(fd, len(buf) + 1, what, buf)
    return buf


def drain_until_quiet(fd, quiet, what):
    deadline = time.monotonic() + TIMEOUT
    got = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            return got
        chunk = os.read(fd, 4096)
        if not chunk:
            fail("line closed during " + what)
        got += chunk
    fail("no quiet moment during " + what)


def door_round(fd, write, utf8, enter=b"\r\n", buf=b""):
    """The door itself: its title and intro arrive as code page 437 (or
    their UTF-8), a typed line is echoed."""
    title = b"Vuffel 1.0 (C) 1996-2026 Vuffel Door Team!"
    intro = "Skriv EXIT f\u00f6r att sluta!".encode() if utf8 else b"Skriv EXIT f\x94r att sluta!"
    buf = read_until_contains(fd, title, "the door's title", buf)
    buf = read_until_contains(fd, intro, "the door's intro", buf)
    drain_until_quiet(fd, 1.0, "the dog's greeting")
    write(b"hej" + enter)
    read_until_contains(fd, b"hej", "the echo of a typed line")


def session(fd, write, utf8, enter=b"\r\n", buf=b""):
    if DOOR:
        door_round(fd, write, utf8, enter, buf)
    else:
        echo_round(fd, write, utf8, buf)


def device(program, tmp, args, utf8=False):
    socat, door, fd = pty_pair(tmp, TIMEOUT)
    probe = start(program, args, door + (",utf8" if utf8 else ""))
    session(fd, lambda b: os.write(fd, b), utf8)
    exit_code_after_hangup(socat.terminate, lambda: probe.poll() is not None, lambda: probe.returncode)


def stdio(program, tmp, args):
    call = StdioCall(program, tmp, args, outlive_hangup=True, timeout=TIMEOUT)
    s = call.sock
    session(s.fileno(), lambda b: s.sendall(b), False)
    exit_code_after_hangup(lambda: s.shutdown(socket.SHUT_RDWR), call.ended, call.code)
    call.close(TIMEOUT)


def telnet(program, tmp, args):
    probe, port = listen_door(program, args, timeout=TIMEOUT)
    pid, fd = telnet_client(port)
    buf = b""
    deadline = time.monotonic() + TIMEOUT
    while TELNET_BANNER not in buf:
        buf = read_until(fd, len(buf) + 1, "the telnet client's banner", buf)
        if time.monotonic() > deadline:
            fail("no banner from telnet: %r" % buf)
    rest = buf[buf.index(TELNET_BANNER) + len(TELNET_BANNER):]
    if DOOR:
        door_round(fd, lambda b: os.write(fd, b), False, b"\r", rest)
    else:
        expect_exact(fd, GREETING, "the greeting through telnet", rest)
        # Keys typed at the client's terminal: the door echoes them, the
        # client does not (it agreed to the door's WILL ECHO).
        os.write(fd, b"hi")
        expect_exact(fd, b"hi", "the echo of typed keys")
        os.write(fd, b"\r")
        expect_exact(fd, b"\r", "the echo of Enter")

    def hang_up():
        os.write(fd, b"\x1d")  # the client's escape character, then quit
        time.sleep(0.2)
        os.write(fd, b"quit\r")
    exit_code_after_hangup(hang_up, lambda: probe.poll() is not None, lambda: probe.returncode)
    end_client(pid)


def main():
    if len(sys.argv) < 4:
        fail("usage: line_call.py device|stdio|telnet PROGRAM TMPDIR [ARGS...]")
    global DOOR
    mode, program, tmp, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    if mode.startswith("door-"):
        DOOR = True
        mode = mode[len("door-"):]
    modes = {
        "device": device,
        "device-utf8": lambda p, t, a: device(p, t, a, utf8=True),
        "stdio": stdio,
        "telnet": telnet,
    }
    if mode not in modes:
        fail("unknown mode " + mode)
    modes[mode](program, tmp, args)


if __name__ == "__main__":
    run_main("line_call", main)
