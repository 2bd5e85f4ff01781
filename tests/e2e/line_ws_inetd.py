#!/usr/bin/python3
"""One door a connection: the door on stdio,ws, its standard input and
output the caller's socket, as inetd and systemd's Accept=yes hand it over.

    line_ws_inetd.py DOOR WORK

A request for the page (GET and HEAD of / and its files) or for anything
else (/favicon.ico, /index.html, a path with ..) is answered at once and
the door ends with exit code 0 without a call: DOOR.SYS untouched, no
call in the log. A connection that says nothing ends the door with 99
within the request's bound of 2 s. An upgrade sent with EXIT in the same
segment is a call that ends at once, on every subprotocol (and on a
listen: line), with DOOR.SYS written back; on listen:, behind a hundred
connections that say nothing, the caller's 101 comes within 3 s. The same under systemd-socket-activate --inetd --accept:
each connection its own door, the page and a 404 each within a second, a
call after them.
"""

import base64
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from caller import (  # noqa: E402
    SampleDropFile, check, check_clean, listen_on_free_port, run_main, start, wait_for)
from ports import HOST  # noqa: E402

KEY = base64.b64encode(b"vuffel-e2e-key!!").decode()


def upgrade(protocol):
    offer = "Sec-WebSocket-Protocol: %s\r\n" % protocol if protocol else ""
    return ("GET / HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s\r\n"
            % (HOST, KEY, offer)).encode()


def frame(payload, opcode):
    """A client's frame: masked, as every client must."""
    mask = b"\x11\x22\x33\x44"
    assert len(payload) < 126
    return (bytes([0x80 | opcode, 0x80 | len(payload)]) + mask
            + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def read_all(sock, within):
    """Everything up to the door's close, which must come within `within` s."""
    sock.settimeout(within)
    got = b""
    deadline = time.monotonic() + within
    while True:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            return got
        got += chunk
        sock.settimeout(max(0.01, deadline - time.monotonic()))
    check(False, "the connection was not closed within %.1f s: %r" % (within, got[:100]))


def server_frames(data):
    """The server's frames after the handshake's head: [(opcode, payload)]."""
    frames = []
    while len(data) >= 2:
        n, at = data[1] & 0x7F, 2
        if n == 126:
            n, at = int.from_bytes(data[2:4], "big"), 4
        elif n == 127:
            n, at = int.from_bytes(data[2:10], "big"), 10
        frames.append((data[0] & 0x0F, data[at:at + n]))
        data = data[at + n:]
    return frames


class Door:
    """The door on stdio,ws with a home of its own, its standard input and
    output one end of a socket pair."""

    def __init__(self, door, work):
        os.makedirs(work, exist_ok=True)
        self.drop = SampleDropFile(os.path.join(work, "home", "NODE1"), 2400)
        self.log = os.path.join(work, "calls.log")
        self.err_path = os.path.join(work, "stderr")
        ours, theirs = socket.socketpair()
        with open(self.err_path, "wb") as err:
            self.proc = start(door, ["/N1"], "stdio,ws", Env(work, self.log), stdin=theirs,
                              stdout=theirs, stderr=err)
        theirs.close()
        self.sock = ours

    def exit_code(self, within, what):
        try:
            return self.proc.wait(within)
        except subprocess.TimeoutExpired:
            check(False, "the door ran on %.1f s after %s" % (within, what))

    def calls_logged(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, "rb") as f:
            return [line for line in f.read().split(b"\n") if b" start " in line]

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read()


def Env(work, log):
    env = dict(os.environ)
    env.update({"VIRVELIN": "C:\\", "VUFFEL_DRIVE_C": os.path.join(work, "home"),
                "VUFFEL_LOG": log})
    env.pop("VUFFEL_WS_ORIGINS", None)
    return env


REQUESTS = [
    # request line, the status answered, bytes the body must hold (None: no body)
    (b"GET / HTTP/1.1", 200, b'src="xterm.js"'),
    (b"HEAD / HTTP/1.1", 200, None),
    (b"GET /vuffel.js HTTP/1.1", 200, b"WebSocket"),
    (b"GET /favicon.ico HTTP/1.1", 404, b"no such page"),
    (b"HEAD /favicon.ico HTTP/1.1", 404, None),
    (b"GET /index.html HTTP/1.1", 404, b"no such page"),
    (b"GET /../share/vuffel/web/index.html HTTP/1.1", 404, b"no such page"),
    (b"POST / HTTP/1.1", 405, b"GET and HEAD"),
]


def page_requests(door, work):
    for i, (line, status, body) in enumerate(REQUESTS):
        d = Door(door, os.path.join(work, "request%d" % i))
        d.sock.sendall(line + b"\r\nHost: " + HOST.encode() + b"\r\n\r\n")
        answer = read_all(d.sock, 1.0)
        head, _, rest = answer.partition(b"\r\n\r\n")
        check(head.startswith(b"HTTP/1.1 %d " % status), "%r was answered %r" % (line, head[:60]))
        if body is None:
            check(rest == b"" and b"Content-Length: " in head, "%r sent a body: %r" % (line, rest[:60]))
        else:
            check(body in rest, "%r: the answer lacks %r: %r" % (line, body, rest[:100]))
        code = d.exit_code(1.0, "answering %r" % line)
        check(code == 0, "exit code %r after answering %r" % (code, line))
        d.drop.check_untouched()
        check(d.calls_logged() == [], "a call in the log after %r" % line)
        check_clean(d.stderr())
        d.sock.close()
    print("line_ws_inetd: %d requests answered, each door gone with 0" % len(REQUESTS))


def silent(door, work):
    d = Door(door, os.path.join(work, "silent"))
    t = time.monotonic()
    code = d.exit_code(3.0, "a connection that said nothing")
    took = time.monotonic() - t
    check(code == 99, "exit code %r after a silent connection" % code)
    check(1.9 <= took, "the silent connection was let go after %.2f s, before its bound" % took)
    check(b"no whole request came within 2 s" in d.stderr(), "stderr: %r" % d.stderr())
    d.drop.check_untouched()
    check(d.calls_logged() == [], "a call in the log after a silent connection")
    d.sock.close()


def exit_in_one_segment(sock, protocol):
    """The upgrade and EXIT in one segment; the door's close must follow."""
    text = 1 if protocol == "plain" else 2
    sock.sendall(upgrade(protocol) + frame(b"EXIT\r", text))
    answer = read_all(sock, 10.0)
    head, _, rest = answer.partition(b"\r\n\r\n")
    check(head.startswith(b"HTTP/1.1 101 "), "the upgrade was answered %r" % head[:60])
    frames = server_frames(rest)
    check(frames and frames[-1][0] == 8 and frames[-1][1][:2] == b"\x03\xe8",
          "%s: the call did not end with a close of 1000 after EXIT: %r"
          % (protocol or "none", frames[-3:]))


def calls(door, work):
    for protocol in ("binary", "telnet", "plain", ""):
        d = Door(door, os.path.join(work, "call-" + (protocol or "none")))
        started = time.monotonic()
        exit_in_one_segment(d.sock, protocol)
        code = d.exit_code(5.0, "EXIT")
        check(code == 0, "exit code %r after EXIT on %s" % (code, protocol or "none"))
        d.drop.check_written_back(started)
        check(len(d.calls_logged()) == 1, "the call is not in the log once: %r" % d.calls_logged())
        check_clean(d.stderr())
        d.sock.close()
    print("line_ws_inetd: EXIT with the upgrade ends the call on every subprotocol")


def listened(door, work):
    """listen:,ws takes the frames sent with the upgrade likewise."""
    home = os.path.join(work, "listened")
    os.makedirs(home, exist_ok=True)
    drop = SampleDropFile(os.path.join(home, "home", "NODE1"), 2400)
    env = Env(home, os.path.join(home, "calls.log"))
    box = []

    def spawn(port):
        box[:] = [start(door, ["/N1"], "listen:%s:%d,ws" % (HOST, port), env)]

    port = listen_on_free_port(spawn, lambda: box[0].poll() is not None)
    started = time.monotonic()
    with socket.create_connection((HOST, port), timeout=5) as s:
        exit_in_one_segment(s, "telnet")
    code = box[0].wait(5)
    check(code == 0, "exit code %r after EXIT on listen:" % code)
    drop.check_written_back(started)


def crowd(door, work):
    """Behind a hundred connections that say nothing, on listen:,ws, the
    caller's upgrade is answered within 3 s."""
    home = os.path.join(work, "crowd")
    os.makedirs(home, exist_ok=True)
    SampleDropFile(os.path.join(home, "home", "NODE1"), 2400)
    env = Env(home, os.path.join(home, "calls.log"))
    box = []

    def spawn(port):
        box[:] = [start(door, ["/N1"], "listen:%s:%d,ws" % (HOST, port), env)]

    port = listen_on_free_port(spawn, lambda: box[0].poll() is not None)
    silent = []
    for _ in range(100):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex((HOST, port))
        silent.append(s)
    t = time.monotonic()
    with socket.create_connection((HOST, port), timeout=3) as s:
        s.sendall(upgrade("binary"))
        s.settimeout(max(0.01, 3.0 - (time.monotonic() - t)))
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = s.recv(4096)
            check(chunk, "the caller behind the crowd was closed: %r" % head[:60])
            head += chunk
        took = time.monotonic() - t
        check(head.startswith(b"HTTP/1.1 101 "), "the caller behind the crowd got %r" % head[:60])
        check(took < 3.0, "the caller behind 100 silent connections waited %.2f s" % took)
        print("line_ws_inetd: behind 100 silent connections the 101 came in %.3f s" % took)
        s.sendall(frame(b"EXIT\r", 2))
        read_all(s, 10.0)
    check(box[0].wait(5) == 0, "exit code %r after EXIT behind the crowd" % box[0].returncode)
    for s in silent:
        s.close()


def socket_activated(door, work):
    """systemd-socket-activate --inetd --accept: a door a connection."""
    home = os.path.join(work, "activated")
    os.makedirs(home, exist_ok=True)
    drop = SampleDropFile(os.path.join(home, "home", "NODE1"), 2400)
    log = os.path.join(home, "calls.log")
    env = Env(home, log)
    err = open(os.path.join(home, "stderr"), "wb")
    box = []

    def spawn(port):
        args = ["--inetd", "--accept", "-l", "%s:%d" % (HOST, port)]
        for name in ("VIRVELIN", "VUFFEL_DRIVE_C", "VUFFEL_LOG"):
            args += ["-E", "%s=%s" % (name, env[name])]
        args += ["-E", "VUFFEL_COM1=stdio,ws", door, "/N1"]
        box[:] = [start("systemd-socket-activate", args, env=env, stderr=err)]

    port = listen_on_free_port(spawn, lambda: box[0].poll() is not None)
    for line, status in ((b"GET / HTTP/1.1", 200), (b"HEAD / HTTP/1.1", 200),
                         (b"GET /favicon.ico HTTP/1.1", 404)):
        t = time.monotonic()
        with socket.create_connection((HOST, port), timeout=5) as s:
            s.sendall(line + b"\r\nHost: x\r\n\r\n")
            answer = read_all(s, 1.0)
        check(answer.startswith(b"HTTP/1.1 %d " % status), "%r was answered %r" % (line, answer[:60]))
        print("line_ws_inetd: %r answered in %.3f s by a door of its own"
              % (line.decode(), time.monotonic() - t))
    drop.check_untouched()
    started = time.monotonic()
    with socket.create_connection((HOST, port), timeout=5) as s:
        exit_in_one_segment(s, "binary")
    wait_for(lambda: os.stat(drop.path).st_mtime != 946684800, "DOOR.SYS written back", 5.0)
    drop.check_written_back(started)
    box[0].terminate()
    box[0].wait(5)
    err.close()
    with open(log, "rb") as f:
        starts = [line for line in f.read().split(b"\n") if b" start " in line]
    check(len(starts) == 1, "the log has %d calls, not the one: %r" % (len(starts), starts))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: line_ws_inetd.py DOOR WORK")
    door, work = sys.argv[1:3]
    page_requests(door, work)
    silent(door, work)
    calls(door, work)
    listened(door, work)
    crowd(door, work)
    socket_activated(door, work)
    print("ok")


if __name__ == "__main__":
    run_main("line_ws_inetd", main)
