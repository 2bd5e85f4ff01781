#!/usr/bin/env python3
"""A caller on one of the door's POSIX lines, for the end-to-end scripts.

    caller.py MODE PROGRAM TMPDIR [ARGS...]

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
import pty
import select
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e", "lib"))
from ports import free_port, listening  # noqa: E402

GREETING = b"lineprobe ready \x84\r\n"
GREETING_UTF8 = b"lineprobe ready \xc3\xa4\r\n"
TIMEOUT = 10.0
HANGUP_LIMIT = 1.0

children = []
client_pids = []
DOOR = False  # the program is the door itself, not the line probe


def fail(message):
    sys.stderr.write("caller: " + message + "\n")
    for child in children:
        if child.poll() is None:
            child.kill()
    for pid in client_pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    sys.exit(1)


def wait_for(predicate, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.01)
    fail("timed out waiting for " + what)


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


def start(program, args, env_line, **kw):
    env = dict(os.environ)
    env["VUFFEL_COM1"] = env_line
    child = subprocess.Popen([program] + args, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, **kw)
    children.append(child)
    return child


def exit_code_after_hangup(hang_up, exited, code):
    hang_up()
    started = time.monotonic()
    wait_for(exited, "the program to end after the hang-up", timeout=5.0)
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
    door = os.path.join(tmp, "door")
    caller = os.path.join(tmp, "caller")
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + door,
                              "pty,raw,echo=0,link=" + caller])
    children.append(socat)
    wait_for(lambda: os.path.exists(door) and os.path.exists(caller), "socat's ptys")
    fd = os.open(caller, os.O_RDWR | os.O_NOCTTY)
    probe = start(program, args, door + (",utf8" if utf8 else ""))
    session(fd, lambda b: os.write(fd, b), utf8)

    def hang_up():
        socat.terminate()
    exit_code_after_hangup(hang_up, lambda: probe.poll() is not None, lambda: probe.returncode)


def stdio(program, tmp, args):
    sock_path = os.path.join(tmp, "sock")
    code_path = os.path.join(tmp, "code")
    run = os.path.join(tmp, "run.sh")
    with open(run, "w") as f:
        quoted = " ".join("'%s'" % a for a in [program] + args)
        # The pty socat makes is left as a BBS leaves it: line mode, echo on.
        # The hang-up sends SIGHUP to the whole session; the shell outlives
        # it (and socat's SIGTERM) to note the program's exit code.
        f.write("#!/bin/sh\ntrap '' HUP TERM\nVUFFEL_COM1=stdio %s\n"
                "echo $? > '%s.tmp'\nmv '%s.tmp' '%s'\n"
                % (quoted, code_path, code_path, code_path))
    os.chmod(run, 0o755)
    socat = subprocess.Popen(["socat", "UNIX-LISTEN:" + sock_path,
                              "EXEC:" + run + ",pty,setsid,ctty,stderr"])
    children.append(socat)
    wait_for(lambda: os.path.exists(sock_path), "socat's socket")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sock_path)
    fd = s.fileno()
    session(fd, lambda b: s.sendall(b), False)

    def read_code():
        with open(code_path) as f:
            return int(f.read().strip())
    exit_code_after_hangup(lambda: s.shutdown(socket.SHUT_RDWR),
                           lambda: os.path.exists(code_path), read_code)
    s.close()
    wait_for(lambda: socat.poll() is not None, "socat to end")


def telnet(program, tmp, args):
    for attempt in range(3):  # another test may take the free port first
        port = free_port()
        probe = start(program, args, "listen:%d" % port)
        wait_for(lambda: listening(port) or probe.poll() is not None, "the door to listen")
        if probe.poll() is None:
            break
    if probe.poll() is not None:
        fail("the program ended with %r before a caller came" % probe.returncode)
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("telnet", ["telnet", "127.0.0.1", str(port)])
    client_pids.append(pid)
    banner = b"Escape character is '^]'.\r\n"
    buf = b""
    deadline = time.monotonic() + TIMEOUT
    while banner not in buf:
        buf = read_until(fd, len(buf) + 1, "the telnet client's banner", buf)
        if time.monotonic() > deadline:
            fail("no banner from telnet: %r" % buf)
    rest = buf[buf.index(banner) + len(banner):]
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
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)


def main():
    signal.signal(signal.SIGTERM, lambda *_: fail("stopped from outside"))
    if len(sys.argv) < 4:
        fail("usage: caller.py device|stdio|telnet PROGRAM TMPDIR [ARGS...]")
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
    for child in children:
        if child.poll() is None:
            child.terminate()
            child.wait(timeout=5)


if __name__ == "__main__":
    main()
