#!/usr/bin/env python3
"""The door started as BBS hosts start it, for host_entries.sh.

    host_entries.py MODE DOOR TMPDIR ANSWERS_TXT

MODE, each a host's way, the door on the host's pty (cooked, echo on, its
controlling terminal, as a host's node session is) in a bare environment of
a few variables (no PATH, no LANG):
  pty-crlf     the caller on that pty (the door's standard input and output);
               DOOR.SYS with CR LF in the node folder the host spells in
               lower case (<home>/node1/DOOR.SYS); working directory the node
               folder; the entry `vuffel /N1`
  pty-lf       the same with an LF-only <home>/node1/door.sys and `vuffel -n1`
  listen       the host fills the door's own TCP port into its arguments:
               `vuffel /N1 --com1=listen:HOST:PORT,telnet --no-screen
               --home=HOME` (no VIRVELIN), then connects the caller (a telnet
               stream) there; working directory the BBS home; nothing may
               reach the host's pty
  connect      the host listens and fills its port in:
               `vuffel --com1=connect:HOST:PORT /N1`; the sysop's screen
               is drawn on the host's pty, which is read meanwhile
  unread       as connect, but nobody reads the host's pty, which is full
               before the door starts: the door lets its screen go after
               STALLED_SCREEN_S, says so on standard error, and the call
               goes on

Each runs the opening, two turns (two lines, the dog's answer, twice) and
EXIT, and checks exit code 0, line 19 of the drop file rewritten with the
minutes left and every other byte (line ends too) as before, and the pty's
modes (stty -g) and blocking reads as they were before the door started.
"""

import fcntl
import os
import pty
import select
import socket
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import vt_call  # noqa: E402
from caller import SAMPLE_DOOR_SYS, check, fail, listen_on_free_port, run_main, wait_for  # noqa: E402
from ports import HOST  # noqa: E402
from vt_call import Line, TelnetLine, leave, opening, turn  # noqa: E402

MINUTES = 60  # the sample caller's line 19
STALLED_SCREEN_S = 5  # how long the door waits on a terminal that takes nothing


def write_drop_file(path, end):
    """The sample caller on COM1: with line ends `end`: its bytes."""
    with open(SAMPLE_DOOR_SYS, "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[0] = b"COM1:"
    data = end.join(lines)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return data


def check_written_back(path, before, end):
    with open(path, "rb") as f:
        after = f.read()
    old, new = before.split(end), after.split(end)
    check(len(old) == len(new), "the drop file has %d pieces at %r after EXIT, %d before"
          % (len(new), end, len(old)))
    for n, (a, b) in enumerate(zip(old, new), 1):
        if n == 19:
            check(b in (str(MINUTES).encode(), str(MINUTES - 1).encode()),
                  "line 19 is %r after EXIT, want the minutes left" % b)
        else:
            check(a == b, "line %d changed at EXIT: %r -> %r" % (n, a, b))


class HostPty:
    """The host's pty for one node: the door's controlling terminal, in the
    mode a new session's pty has (line mode, echo on)."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, b"\x19\x00\x50\x00\x00\x00\x00\x00")  # 25 x 80
        self.before = self.modes()
        check(termios.tcgetattr(self.slave)[3] & termios.ICANON, "the host's pty is not in line mode")

    def modes(self):
        return subprocess.run(["stty", "-g"], stdin=self.slave, capture_output=True,
                              check=True).stdout.strip()

    def start(self, door, args, env, cwd, stderr):
        def session():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        proc = subprocess.Popen([door] + args, env=env, cwd=cwd, stdin=self.slave,
                                stdout=self.slave, stderr=stderr, preexec_fn=session)
        vt_call_children.append(proc)
        return proc

    def check_modes(self, what):
        after = self.modes()
        check(after == self.before, "%s: the pty's modes changed: %s -> %s" % (what, self.before, after))
        # The door's standard input and output are one open file here: its
        # flags are shared, and a host's next read must block again.
        check(not fcntl.fcntl(self.slave, fcntl.F_GETFL) & os.O_NONBLOCK,
              "%s: the pty was left non-blocking" % what)


vt_call_children = []


def host_env(home, extra=None):
    """What a host's door start leaves in the environment: a few variables,
    no PATH or LANG (the sanitizers' settings kept, for the test build)."""
    env = {"VIRVELIN": home, "TERM": "xterm", "HOME": home}
    for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if k in os.environ:
            env[k] = os.environ[k]
    env.update(extra or {})
    return env


def wait_exit(proc, what):
    wait_for(lambda: proc.poll() is not None, "%s: the door to end after EXIT" % what, timeout=10.0)
    check(proc.returncode == 0, "%s: exit code %r after EXIT, want 0" % (what, proc.returncode))


def two_turns(line, write, enter, answers_txt):
    row = opening(line)
    row = turn(line, write, enter, answers_txt, row)
    turn(line, write, enter, answers_txt, row)
    leave(line, write, enter)


def stderr_text(path):
    with open(path, "rb") as f:
        return f.read()


def on_the_pty(door, tmp, answers_txt, end, folder_file, args):
    home = os.path.join(tmp, "bbs")
    drop = os.path.join(home, folder_file)
    before = write_drop_file(drop, end)
    host = HostPty()
    err = os.path.join(tmp, "stderr")
    with open(err, "wb") as e:
        proc = host.start(door, args, host_env(home), os.path.dirname(drop), e)
    line = Line(host.master, False, os.path.join(tmp, "received"))
    # A terminal's Enter is CR.
    two_turns(line, lambda b: os.write(host.master, b), b"\r", answers_txt)
    wait_exit(proc, "the pty")
    line.quiet("after the door ended")
    check(stderr_text(err) == b"", "standard error: %r" % stderr_text(err)[:500])
    host.check_modes("the pty")
    check_written_back(drop, before, end)


def pty_crlf(door, tmp, answers_txt):
    on_the_pty(door, tmp, answers_txt, b"\r\n", "node1/DOOR.SYS", ["/N1"])


def pty_lf(door, tmp, answers_txt):
    on_the_pty(door, tmp, answers_txt, b"\n", "node1/door.sys", ["-n1"])


class Drain:
    """Everything the door writes to the host's pty, read as it comes so the
    door never waits on it."""

    def __init__(self, fd):
        self.fd, self.data, self.done = fd, b"", False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    self.data += os.read(self.fd, 65536)
                except OSError:
                    return

    def stop(self):
        time.sleep(0.2)  # the last of what the door wrote
        self.done = True
        self.thread.join()


def fill(host):
    """Writes to the host's pty, on an open of its own, until it takes no
    more: what a host that never reads it has after a while."""
    fd = os.open(os.ttyname(host.slave), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        while True:
            os.write(fd, b"x" * 1024)
    except BlockingIOError:
        pass
    finally:
        os.close(fd)


def by_port(door, tmp, answers_txt, kind):
    home = os.path.join(tmp, "bbs")
    drop = os.path.join(home, "NODE1", "DOOR.SYS")
    before = write_drop_file(drop, b"\r\n")
    host = HostPty()
    if kind == "unread":
        fill(host)
        drain = None
    else:
        drain = Drain(host.master)
    err = os.path.join(tmp, "stderr")
    e = open(err, "wb")
    if kind == "listen":
        box = []

        def spawn(port):
            # The home on the command line too: no VIRVELIN in the environment.
            env = host_env(home)
            del env["VIRVELIN"]
            box[:] = [host.start(door, ["/N1", "--com1=listen:%s:%d,telnet" % (HOST, port), "--no-screen",
                                        "--home=" + home], env, home, e)]
        port = listen_on_free_port(spawn, lambda: box[0].poll() is not None)
        proc = box[0]
        check(proc.poll() is None, "the door ended with %r before its caller came" % proc.returncode)
        sock = socket.create_connection((HOST, port), timeout=5)
        line = TelnetLine(sock.fileno(), os.path.join(tmp, "received"))
        enter = b"\r\n"
    else:
        server = socket.socket()
        server.bind((HOST, 0))
        server.listen(1)
        port = server.getsockname()[1]
        proc = host.start(door, ["--com1=connect:%s:%d" % (HOST, port), "/N1"], host_env(home), home, e)
        ready, _, _ = select.select([server], [], [], 10)
        check(ready, "the door did not connect (exit code %r)" % proc.poll())
        sock, _ = server.accept()
        server.close()
        line = Line(sock.fileno(), False, os.path.join(tmp, "received"))
        enter = b"\r"
        if kind == "unread":
            # The opening's first step waits on the screen until it is let go.
            ready, _, _ = select.select([sock], [], [], STALLED_SCREEN_S + 2)
            check(ready, "nothing for the caller %d s after the start: the door waits on its "
                  "screen (exit code %r)" % (STALLED_SCREEN_S + 2, proc.poll()))
    e.close()
    two_turns(line, sock.sendall, enter, answers_txt)
    wait_exit(proc, kind)
    line.quiet("after the door ended")
    check(line.closed, "%s: the connection is still open after the door ended" % kind)
    sock.close()
    if kind == "unread":
        check(stderr_text(err) == b"vuffel: the local screen took nothing for %d s; the call goes on "
              b"without it\n" % STALLED_SCREEN_S, "standard error: %r" % stderr_text(err)[:500])
        host.check_modes(kind)
        check_written_back(drop, before, b"\r\n")
        return
    drain.stop()
    if kind == "listen":
        check(drain.data == b"", "--no-screen: the door wrote %d bytes on the host's pty: %r"
              % (len(drain.data), drain.data[:200]))
        check(stderr_text(err) == b"", "standard error: %r" % stderr_text(err)[:500])
    else:
        # The sysop's screen: the caller's last line is on it.
        check(b"EXIT" in drain.data, "the sysop's screen was not drawn on the host's pty")
    host.check_modes(kind)
    check_written_back(drop, before, b"\r\n")


def main():
    if len(sys.argv) != 5:
        fail("usage: host_entries.py pty-crlf|pty-lf|listen|connect|unread DOOR TMPDIR ANSWERS_TXT")
    mode, door, tmp, answers_txt = sys.argv[1:]
    door = os.path.abspath(door)  # the host starts it from another directory
    modes = {"pty-crlf": pty_crlf, "pty-lf": pty_lf,
             "listen": lambda d, t, a: by_port(d, t, a, "listen"),
             "connect": lambda d, t, a: by_port(d, t, a, "connect"),
             "unread": lambda d, t, a: by_port(d, t, a, "unread")}
    if mode not in modes:
        fail("unknown mode " + mode)
    try:
        modes[mode](door, tmp, answers_txt)
    finally:
        for p in vt_call_children:
            if p.poll() is None:
                p.kill()
                p.wait()
    print("host_entries: %s passed" % mode)


if __name__ == "__main__":
    run_main("host_entries", main)
