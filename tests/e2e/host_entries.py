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
               reach the host's pty. Meanwhile the next node's door listens
               on the same port and takes a caller of its own
  connect      the host listens and fills its port in:
               `vuffel --com1=connect:HOST:PORT /N1`; the sysop's screen
               is drawn on the host's pty, which is read meanwhile
  unread       as connect, but nobody reads the host's pty, which is full
               before the door starts: the door lets its screen go after
               STALLED_SCREEN_S, says so on standard error, and the call
               goes on

and each named host's entry exactly as README.md gives it (read from
there), its placeholders filled in as the host fills them, in the host's
environment, with the drop file as the host writes it:
  sbbs-stdio   Synchronet, I/O method stdio: the door on the node's pty,
               a GAP DOOR.SYS (LF line ends) in <home>/node2/
  sbbs-socket  Synchronet, I/O method socket: the caller's connected socket
               inherited, its handle in line 2 of <home>/node2/DOOR32.SYS;
               standard input and output no terminal
  sbbs-hangup  as sbbs-stdio; the caller hangs up while the dog types and
               Synchronet sends SIGHUP
  sbbs-sigterm, sbbs-sigint  the same with SIGTERM (Synchronet's second
               order) and SIGINT (Ctrl-Break: exit code 255, `end ctrl-break`)
  enigma-stdio ENiGMA½, io: stdio: the door on a pty of ENiGMA½'s in a
               session of its own, DOOR32.SYS with 2 and -1 and 256 minutes
  enigma-socket ENiGMA½, io: socket: ENiGMA½ listens on {srvPort} for the
               door, the door on a pty nobody reads
  enigma-hangup as enigma-stdio; SIGHUP while the dog types

Each but the hang-ups runs the opening, two turns (two lines, the dog's
answer, twice) and EXIT, and checks exit code 0, line 19 of the drop file rewritten with the
minutes left and every other byte (line ends too) as before, and the pty's
modes (stty -g) and blocking reads as they were before the door started
(a DOOR32.SYS: untouched). A hang-up runs the opening and a turn, then
the host's signal while the dog types: the door ends within 0.1 s, before
the answer is through, with its exit code (0; 255 for SIGINT), the call
log's end line, the pty's modes back and the drop file untouched.
"""

import fcntl
import json
import os
import pty
import re
import select
import signal
import socket
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import vt_call  # noqa: E402
from caller import (  # noqa: E402
    SAMPLE_DOOR_SYS, check, colour, fail, listen_on_free_port, run_main, wait_for)
from ports import HOST  # noqa: E402
from drop_tables import DOOR32_SYS  # noqa: E402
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


def run_mode(name, modes, mode, door, tmp, answers_txt):
    """Runs one of a script's modes; a door a failed check left running is
    ended, so that the test does not wait on it."""
    if mode not in modes:
        fail("unknown mode " + mode)
    try:
        modes[mode](door, tmp, answers_txt)
    finally:
        for p in vt_call_children:
            if p.poll() is None:
                p.kill()
                p.wait()
    print("%s: %s passed" % (name, mode))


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


def next_door_on_the_port(door, tmp, home, port, first):
    """While the first door's call goes on, the host starts the next node's
    door on the same port: it listens there (the first let its listener go
    once its caller came), takes its own caller, and SIGTERM ends it."""
    node2 = os.path.join(home, "NODE2", "DOOR.SYS")
    write_drop_file(node2, b"\r\n")
    env = host_env(home)
    del env["VIRVELIN"]
    with open(os.path.join(tmp, "stderr2"), "wb") as e:
        second = subprocess.Popen([door, "/N2", "--com1=listen:%s:%d,telnet" % (HOST, port),
                                   "--no-screen", "--home=" + home], env=env, cwd=home,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=e)
    vt_call_children.append(second)
    try:
        caller = None
        deadline = time.monotonic() + 10
        while caller is None:
            check(second.poll() is None, "the next door on the port ended with %r: %r"
                  % (second.returncode, stderr_text(os.path.join(tmp, "stderr2"))[:300]))
            check(time.monotonic() < deadline, "the next door never listened on the port")
            try:
                caller = socket.create_connection((HOST, port), timeout=5)
            except ConnectionRefusedError:
                time.sleep(0.02)
        ready, _, _ = select.select([caller], [], [], 10)
        check(ready and caller.recv(64), "the next door's caller got nothing")
        check(first.poll() is None, "the first door ended meanwhile")
        second.send_signal(signal.SIGTERM)
        second.wait(timeout=5)
        check(second.returncode == 0, "the next door's exit code %r after SIGTERM"
              % second.returncode)
        caller.close()
    finally:
        if second.poll() is None:
            second.kill()
            second.wait()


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
        next_door_on_the_port(door, tmp, home, port, proc)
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


# --- The named hosts' entries, as README.md gives them ----------------------

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
INSTALLED = "/usr/local/bin/vuffel"
HANGUP_WITHIN_S = 0.1


def readme_section(title):
    with open(README, encoding="utf-8") as f:
        text = f.read()
    at = text.find("\n#### %s\n" % title)
    check(at >= 0, "README.md has no section %r" % title)
    end = text.find("\n#", at + 1)
    return text[at:end if end >= 0 else len(text)]


def sbbs_entry(door, home, drop, node):
    """Synchronet's command line from the README, as Synchronet fills it in
    and splits it."""
    lines = [l.strip() for l in readme_section("Synchronet").split("\n")
             if l.startswith("    " + INSTALLED)]
    check(len(lines) == 1, "README.md's Synchronet section has %d command lines" % len(lines))
    entry = lines[0]
    check(len(entry) <= 100, "the Synchronet entry is %d characters, more than its 100" % len(entry))
    for sign in re.findall(r"%.", entry):
        check(sign in ("%#", "%f"), "the Synchronet entry uses %s" % sign)
    words = entry.replace("%#", str(node)).replace("%f", drop).split()
    return [door] + [w.replace("=/sbbs", "=" + home) for w in words[1:]]


def enigma_entry(door, home, drop, node, io, port=None):
    """ENiGMA½'s cmd and args from the README's entry for `io`, as ENiGMA½
    fills them in."""
    section = readme_section("ENiGMA½")
    # Each entry is an indented block of its own, up to the blank line.
    blocks = [b.split("\n\n")[0] for b in section.split("doorVuffel: {")[1:]]
    blocks = [b for b in blocks if ("io: %s\n" % io) in b]
    check(len(blocks) == 1, "README.md has %d ENiGMA½ entries with io: %s" % (len(blocks), io))
    cmd = re.search(r"cmd: (\S+)", blocks[0]).group(1)
    check(cmd == INSTALLED, "the ENiGMA½ entry runs %s" % cmd)
    check("encoding:" not in blocks[0], "the ENiGMA½ entry sets an encoding")
    args = json.loads(re.search(r"args: (\[.*\])", blocks[0]).group(1))
    values = {"{node}": str(node), "{dropFilePath}": drop, "{srvPort}": str(port)}
    out = []
    for a in args:
        for k, v in values.items():
            a = a.replace(k, v)
        check("{" not in a, "a placeholder ENiGMA½ does not have: %r" % a)
        out.append(a.replace("=/home/enigma", "=" + home))
    return [door] + out


def door32(comm_type, handle, minutes, node):
    """A DOOR32.SYS as the hosts write it (CR LF, the caller Anna Berg)."""
    lines = [b"2", b"-1", b"38400", b"Host BBS", b"12", b"Anna Berg", b"anna", b"100", b"60", b"1",
             b"1"]
    for field, text in {"CommType": comm_type, "Handle": handle, "Minutes": minutes,
                        "Node": node}.items():
        lines[DOOR32_SYS.index(field)] = str(text).encode()
    return b"\r\n".join(lines) + b"\r\n"


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def check_untouched(path, before, what):
    with open(path, "rb") as f:
        check(f.read() == before, "%s: the drop file changed" % what)


def sbbs_env(home, node, log=None):
    """What Synchronet's doors inherit: its own variables besides a bare
    environment; no VIRVELIN (the entry gives the home)."""
    env = host_env(home, {"SBBSCTRL": os.path.join(home, "ctrl") + "/",
                          "SBBSNODE": os.path.join(home, "node%d" % node) + "/",
                          "SBBSNNUM": str(node)})
    del env["VIRVELIN"]
    if log:
        env["VUFFEL_LOG"] = log
    return env


def enigma_env(home, log=None):
    env = host_env(home)
    del env["VIRVELIN"]
    if log:
        env["VUFFEL_LOG"] = log
    return env


# The host's orders to stop: the signal, the exit code and the log's end.
ORDERS = {"hangup": (signal.SIGHUP, 0, b"sighup"), "sigterm": (signal.SIGTERM, 0, b"sigterm"),
          "sigint": (signal.SIGINT, 255, b"ctrl-break")}


def stop_while_typing(line, write, enter, proc, log, order):
    """A turn until the dog is typing an answer, then the host's order."""
    sig, code, logged = ORDERS[order]
    opening(line)
    for n in range(8):
        for text in (b"hej %d" % n, b"vad heter du?"):
            write(text + enter)
            line.expect(text + b"\r\n", "the echo of %r" % text)
        line.expect(colour(9), "the answer's colour")
        if line.starts(b"\x1b[2J\x1b[H", "a clear before the answer"):
            line.pos += 7
        if line.starts(b"\r\n\r\n", "the silent answer"):
            line.expect(b"\r\n\r\n" + colour(7), "the end of the silent answer")
            line.quiet("after the silent answer")
            continue
        line.peek(1, "the dog's first character")
        break
    else:
        fail("the dog never typed an answer")
    sent = time.monotonic()
    os.kill(proc.pid, sig)
    while proc.poll() is None and time.monotonic() - sent < 5:
        time.sleep(0.001)
    took = time.monotonic() - sent
    check(proc.returncode == code, "exit code %r after %s, want %d" % (proc.returncode, order, code))
    check(took < HANGUP_WITHIN_S, "the door ended %.3f s after %s" % (took, order))
    print("host_entries: ended %.4f s after %s" % (took, order))
    while line._read(0.2):
        pass
    rest = line.buf[line.pos:]
    check(b"\r\n\r\n" not in rest, "the answer was typed to its end: %r" % rest)
    with open(log, "rb") as f:
        last = f.read().splitlines()[-1]
    check(last.endswith(b" end " + logged), "the call log ends %r" % last)


def sbbs_stdio(door, tmp, answers_txt, order=None):
    home = os.path.join(tmp, "sbbs")
    drop = os.path.join(home, "node2", "DOOR.SYS")
    before = write_drop_file(drop, b"\n")
    host = HostPty()
    err = os.path.join(tmp, "stderr")
    log = os.path.join(tmp, "calls.log") if order else None
    with open(err, "wb") as e:
        proc = host.start(door, sbbs_entry(door, home, drop, 2), sbbs_env(home, 2, log),
                          os.path.dirname(drop), e)
    line = Line(host.master, False, os.path.join(tmp, "received"))
    write = lambda b: os.write(host.master, b)  # noqa: E731
    if order:
        stop_while_typing(line, write, b"\r", proc, log, order)
        check_untouched(drop, before, order)
    else:
        two_turns(line, write, b"\r", answers_txt)
        wait_exit(proc, "sbbs-stdio")
        check_written_back(drop, before, b"\n")
    check(stderr_text(err) == b"", "standard error: %r" % stderr_text(err)[:500])
    host.check_modes("the pty")


def call_on_socket(sock, enter, answers_txt, proc, tmp, what):
    """Two turns and EXIT over the caller's connection; the door ends with
    0, closes the connection and says nothing on standard error."""
    line = Line(sock.fileno(), False, os.path.join(tmp, "received"))
    two_turns(line, sock.sendall, enter, answers_txt)
    wait_exit(proc, what)
    line.quiet("after the door ended")
    check(line.closed, "%s: the connection is still open after the door ended" % what)
    sock.close()
    err = stderr_text(os.path.join(tmp, "stderr"))
    check(err == b"", "%s: standard error: %r" % (what, err[:500]))


def sbbs_socket(door, tmp, answers_txt):
    home = os.path.join(tmp, "sbbs")
    drop = os.path.join(home, "node2", "DOOR32.SYS")
    server = socket.socket()
    server.bind((HOST, 0))
    server.listen(1)
    caller = socket.create_connection(server.getsockname(), timeout=5)
    handed, _ = server.accept()
    server.close()
    before = door32(2, handed.fileno(), 60, 2)
    write_file(drop, before)
    err = os.path.join(tmp, "stderr")
    with open(err, "wb") as e:
        proc = subprocess.Popen(sbbs_entry(door, home, drop, 2), env=sbbs_env(home, 2),
                                cwd=os.path.dirname(drop), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=e,
                                pass_fds=[handed.fileno()], start_new_session=True)
    vt_call_children.append(proc)
    handed.close()
    call_on_socket(caller, b"\r\n", answers_txt, proc, tmp, "sbbs-socket")
    check_untouched(drop, before, "sbbs-socket")


def enigma_stdio(door, tmp, answers_txt, order=None):
    home = os.path.join(tmp, "enigma")
    drop = os.path.join(home, "drop", "node1", "DOOR32.SYS")
    before = door32(2, -1, 256, 1)
    write_file(drop, before)
    host = HostPty()
    err = os.path.join(tmp, "stderr")
    log = os.path.join(tmp, "calls.log") if order else None
    with open(err, "wb") as e:
        proc = host.start(door, enigma_entry(door, home, drop, 1, "stdio"), enigma_env(home, log),
                          home, e)
    line = Line(host.master, False, os.path.join(tmp, "received"))
    write = lambda b: os.write(host.master, b)  # noqa: E731
    if order:
        stop_while_typing(line, write, b"\r", proc, log, order)
    else:
        two_turns(line, write, b"\r", answers_txt)
        wait_exit(proc, "enigma-stdio")
    check_untouched(drop, before, "enigma-stdio")
    check(stderr_text(err) == b"", "standard error: %r" % stderr_text(err)[:500])
    host.check_modes("the pty")


def enigma_socket(door, tmp, answers_txt):
    home = os.path.join(tmp, "enigma")
    drop = os.path.join(home, "drop", "node1", "DOOR32.SYS")
    before = door32(2, -1, 256, 1)
    write_file(drop, before)
    # ENiGMA½ listens on the machine's own loopback address, which the
    # entry names; the port is one the system picks.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]
    host = HostPty()
    drain = Drain(host.master)
    err = os.path.join(tmp, "stderr")
    with open(err, "wb") as e:
        proc = host.start(door, enigma_entry(door, home, drop, 1, "socket", port), enigma_env(home),
                          home, e)
    ready, _, _ = select.select([server], [], [], 10)
    check(ready, "the door did not connect (exit code %r)" % proc.poll())
    sock, _ = server.accept()
    server.close()
    call_on_socket(sock, b"\r", answers_txt, proc, tmp, "enigma-socket")
    drain.stop()
    check(drain.data == b"", "the door wrote %d bytes on the pty: %r" % (len(drain.data),
                                                                       drain.data[:200]))
    check_untouched(drop, before, "enigma-socket")
    host.check_modes("the pty")


def main():
    if len(sys.argv) != 5:
        fail("usage: host_entries.py MODE DOOR TMPDIR ANSWERS_TXT")
    mode, door, tmp, answers_txt = sys.argv[1:]
    door = os.path.abspath(door)  # the host starts it from another directory
    modes = {"pty-crlf": pty_crlf, "pty-lf": pty_lf,
             "listen": lambda d, t, a: by_port(d, t, a, "listen"),
             "connect": lambda d, t, a: by_port(d, t, a, "connect"),
             "unread": lambda d, t, a: by_port(d, t, a, "unread"),
             "sbbs-stdio": sbbs_stdio, "sbbs-socket": sbbs_socket,
             "sbbs-hangup": lambda d, t, a: sbbs_stdio(d, t, a, "hangup"),
             "sbbs-sigterm": lambda d, t, a: sbbs_stdio(d, t, a, "sigterm"),
             "sbbs-sigint": lambda d, t, a: sbbs_stdio(d, t, a, "sigint"),
             "enigma-stdio": enigma_stdio, "enigma-socket": enigma_socket,
             "enigma-hangup": lambda d, t, a: enigma_stdio(d, t, a, "hangup")}
    run_mode("host_entries", modes, mode, door, tmp, answers_txt)


if __name__ == "__main__":
    run_main("host_entries", main)
