"""The caller's side of every kind of the door's lines, shared by the
end-to-end drivers: bounded waits, the programs they start, and the line
set-ups.

    fail, check, wait_for     every failed check and every wait that runs out
                              raises Failed; run_main turns it into exit 1
    start                     a program with VUFFEL_COM1 set, killed at the end
    pty_pair                  a pty pair by socat: a device path for the door
    stdio_under_socat         the program on a pty under socat (stdio), the
                              caller on socat's other side
    listen_on_free_port       the door on listen:HOST:PORT (this test's own
                              loopback address), retried when the port was
                              taken first
    telnet_client             Debian's telnet client on a pty
    inherited_socket          a connected socket for fd:N
    loopback_server           a listening socket for connect:
    Caller                    the caller's end of a TCP line, read by a thread
    TelnetReader              a telnet stream taken apart
"""

import os
import pty
import re
import signal
import socket
import subprocess
import sys
import threading
import time

from drop_tables import DOOR_SYS
from ports import HOST, free_port, listening

TITLE = b"Vuffel 1.0"
# The end of the interruption lines; the greeting after them is typed, slips
# and rub-outs included, so it is known by the quiet that follows it.
INTERRUPTION = b"pratstund:"

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


class Failed(Exception):
    pass


def fail(message):
    raise Failed(message)


def check(cond, message):
    if not cond:
        raise Failed(message)


def wait_for(predicate, what, timeout, poll=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(poll)
    raise Failed("timed out after %.0f s waiting for %s" % (timeout, what))


# --- The programs a driver starts ---------------------------------------------

children = []  # Popen objects, killed if the driver fails
client_pids = []  # forked clients (telnet), likewise


def start(program, args, line=None, env=None, **kw):
    """Starts program with args, COM1 on `line` (VUFFEL_COM1, when given),
    standard input and output /dev/null unless kw says otherwise."""
    env = dict(os.environ if env is None else env)
    if line is not None:
        env["VUFFEL_COM1"] = line
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("stdout", subprocess.DEVNULL)
    child = subprocess.Popen([program] + list(args), env=env, **kw)
    children.append(child)
    return child


def kill_all():
    for child in children:
        if child.poll() is None:
            child.kill()
            child.wait()
    for pid in client_pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def end_all(timeout=5):
    """The helpers still running (socat) asked to end, as after a pass."""
    for child in children:
        if child.poll() is None:
            child.terminate()
            child.wait(timeout=timeout)


def run_main(name, main):
    """Runs main(); a Failed ends the driver with exit status 1 and the
    reason on standard error, everything it started killed."""
    signal.signal(signal.SIGTERM, lambda *_: fail("stopped from outside"))
    try:
        main()
    except Failed as e:
        sys.stderr.write("%s: %s\n" % (name, e))
        kill_all()
        sys.exit(1)
    end_all()


# --- Line set-ups ---------------------------------------------------------------


def pty_pair(tmp, timeout=10.0):
    """A pty pair by socat: (socat, the door's end as a path, the caller's
    end opened). Ending socat hangs the line up."""
    door_end = os.path.join(tmp, "door")
    caller_end = os.path.join(tmp, "caller")
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + door_end,
                              "pty,raw,echo=0,link=" + caller_end])
    children.append(socat)
    wait_for(lambda: os.path.exists(door_end) and os.path.exists(caller_end), "socat's ptys", timeout)
    return socat, door_end, os.open(caller_end, os.O_RDWR | os.O_NOCTTY)


class StdioCall:
    """The program with VUFFEL_COM1=stdio on a pty that socat makes, left
    as a BBS leaves it: line mode, echo on. The caller is the connected
    socket `sock`; the program's exit code lands in a file."""

    def __init__(self, program, tmp, args, outlive_hangup=False, timeout=10.0):
        sock_path = os.path.join(tmp, "sock")
        self.code_path = os.path.join(tmp, "code")
        run = os.path.join(tmp, "run.sh")
        # With outlive_hangup the shell outlives the hang-up's SIGHUP to the
        # whole session (and socat's SIGTERM) to note the exit code.
        trap = "trap '' HUP TERM\n" if outlive_hangup else ""
        with open(run, "w") as f:
            quoted = " ".join("'%s'" % a for a in [program] + list(args))
            f.write("#!/bin/sh\n%sVUFFEL_COM1=stdio %s\necho $? > '%s.tmp'\nmv '%s.tmp' '%s'\n"
                    % (trap, quoted, self.code_path, self.code_path, self.code_path))
        os.chmod(run, 0o755)
        self.socat = subprocess.Popen(["socat", "UNIX-LISTEN:" + sock_path,
                                       "EXEC:" + run + ",pty,setsid,ctty,stderr"])
        children.append(self.socat)
        wait_for(lambda: os.path.exists(sock_path), "socat's socket", timeout)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(sock_path)

    def ended(self):
        return os.path.exists(self.code_path)

    def code(self):
        with open(self.code_path) as f:
            return int(f.read().strip())

    def close(self, timeout=10.0):
        self.sock.close()
        wait_for(lambda: self.socat.poll() is not None, "socat to end", timeout)


def listen_on_free_port(spawn, ended, port_taken=lambda: True, timeout=20.0, host=HOST):
    """spawn(port) starts the door on listen:HOST:PORT; returns the port once
    it listens. When the door ends first because something else took the
    port (port_taken()), another is tried; when it ended for a reason of its
    own, the port is returned and the caller looks."""
    for _ in range(3):
        port = free_port(host)
        spawn(port)
        wait_for(lambda: listening(port, host) or ended(), "the door to listen", timeout)
        if not ended() or not port_taken():
            return port
    fail("the door never listened on a free port")


def listen_door(program, args, suffix="", timeout=10.0, **kw):
    """The door started on listen:HOST:PORT<suffix>, listening: (process, port)."""
    box = []

    def spawn(port):
        box[:] = [start(program, args, "listen:%s:%d%s" % (HOST, port, suffix), **kw)]

    port = listen_on_free_port(spawn, lambda: box[0].poll() is not None, timeout=timeout)
    check(box[0].poll() is None, "the door ended with %r before a caller came" % box[0].returncode)
    return box[0], port


def telnet_client(port, eight_bit=False):
    """Debian's telnet client on a pty, calling HOST:port: (pid, the
    pty's fd)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("telnet", ["telnet"] + (["-8"] if eight_bit else []) + [HOST, str(port)])
    client_pids.append(pid)
    return pid, fd


TELNET_BANNER = b"Escape character is '^]'.\r\n"


def end_client(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)


def inherited_socket(program, args, **kw):
    """fd:N: a connected socket the door inherits, as a BBS hands one over:
    (process, the caller's end)."""
    ours, theirs = socket.socketpair()
    proc = start(program, args, "fd:%d" % theirs.fileno(), pass_fds=[theirs.fileno()], **kw)
    theirs.close()
    return proc, ours


def loopback_server(ipv6=False):
    """A socket listening on a loopback port of its own, for connect::
    (socket, host as the setting writes it, port)."""
    family, host = (socket.AF_INET6, "::1") if ipv6 else (socket.AF_INET, HOST)
    server = socket.socket(family, socket.SOCK_STREAM)
    server.bind((host, 0))
    server.listen(1)
    return server, "[::1]" if ipv6 else host, server.getsockname()[1]


def vm_hwm_kb(pid):
    """The peak resident memory of process pid."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    fail("no VmHWM for the door")


def check_clean(err):
    check(b"Sanitizer" not in err and b"runtime error" not in err, "sanitizer report: %r" % err[:3000])


# Freed blocks the address checker holds back, and the call stacks it keeps,
# would count as the door's own memory.
MEASURE_ASAN = "quarantine_size_mb=0:malloc_context_size=0"


def colour(pc):
    """The door's SGR for a PC colour 0..15."""
    digits = "04261537"
    return ("\x1b[0;%s3%sm" % ("1;" if pc > 7 else "", digits[pc & 7])).encode()


def goto(x, y):
    return b"\x1b[%d;%dH" % (y, x)


# --- The caller's end of a TCP line ---------------------------------------------


class Caller:
    """The caller's end of the TCP line; a thread keeps reading, so the door
    never waits on a caller that does not take its bytes."""

    def __init__(self, port):
        self.sock = socket.create_connection((HOST, port), timeout=10)
        self.sock.settimeout(None)
        self._start_reading()

    def _start_reading(self):
        """Starts the reading thread; a caller on another kind of line sets
        up its end first and gives its own _recv."""
        self.lock = threading.Lock()
        self.data = bytearray()
        self.last_at = time.monotonic()
        self.closed = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _recv(self):
        return self.sock.recv(65536)

    def _read(self):
        while True:
            try:
                chunk = self._recv()
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                return
            with self.lock:
                self.data += chunk
                self.last_at = time.monotonic()

    def received(self):
        with self.lock:
            return bytes(self.data)

    def send(self, b):
        self.sock.sendall(b)

    def wait_contains(self, needle, what, timeout, start=0):
        wait_for(lambda: needle in self.received()[start:], what, timeout, 0.02)

    def wait_quiet(self, quiet, what, timeout):
        """Until nothing has come for `quiet` seconds."""
        wait_for(lambda: time.monotonic() - self.last_at >= quiet, what, timeout, 0.02)

    def hang_up(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


# --- Telnet ---------------------------------------------------------------------


class TelnetReader:
    """Takes the door's telnet stream apart: data (IAC IAC as one 255, CR
    NUL as a bare CR), and the line ends as sent. With `reply`, the caller
    agrees to the door's WILL ECHO and WILL SUPPRESS-GO-AHEAD and refuses
    everything else once."""

    def __init__(self, reply=None):
        self.reply = reply
        self.state = "data"
        self.verb = 0
        self.cr = False
        self.answered = set()
        self.bare_crs = 0  # CR NUL: a CR the door sent alone
        self.bad_line_ends = []  # a CR followed by neither LF nor NUL, an LF with no CR

    def feed(self, chunk, out):
        for c in chunk:
            if self.state == "iac":
                if c == IAC:
                    self._data(c, out)
                    self.state = "data"
                elif c in (WILL, WONT, DO, DONT):
                    self.verb, self.state = c, "option"
                elif c == SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "option":
                self._negotiate(self.verb, c)
                self.state = "data"
            elif self.state == "sb":
                self.state = "sb-iac" if c == IAC else "sb"
            elif self.state == "sb-iac":
                self.state = "data" if c == SE else "sb"
            elif c == IAC:
                self.state = "iac"
            else:
                self._data(c, out)

    def _data(self, c, out):
        if self.cr:
            self.cr = False
            if c == 0:
                self.bare_crs += 1
                return
            if c != 10:
                self.bad_line_ends.append(b"\r" + bytes([c]))
        elif c == 10:
            self.bad_line_ends.append(b"\n alone")
        self.cr = c == 13
        out.append(c)

    def _negotiate(self, verb, option):
        if self.reply is None or (verb, option) in self.answered:
            return
        self.answered.add((verb, option))
        if verb == WILL:
            self.reply(bytes([IAC, DO if option in (1, 3) else DONT, option]))
        elif verb == DO:
            self.reply(bytes([IAC, WONT, option]))


# --- DOOR.SYS -------------------------------------------------------------------

SAMPLE_DOOR_SYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                               "examples", "bbs", "NODE1", "DOOR.SYS")
MINUTES = 45  # the minutes left in the test's DOOR.SYS
OLD_MTIME = 946684800  # DOOR.SYS is dated so that a rewrite shows


class SampleDropFile:
    """The sample caller's DOOR.SYS in `node_dir`, for COM1: at `rate` (as
    the sample has it when None) with MINUTES left, and the checks of what
    the door did to it."""

    def __init__(self, node_dir, rate=None, sample=SAMPLE_DOOR_SYS):
        with open(sample, "rb") as f:
            text = f.read()
        lines = text.split(b"\r\n" if b"\r\n" in text else b"\n")
        lines[DOOR_SYS.index("Port")] = b"COM1:"
        if rate is not None:
            lines[DOOR_SYS.index("Rate")] = str(rate).encode()
        lines[DOOR_SYS.index("Minutes")] = str(MINUTES).encode()
        os.makedirs(node_dir, exist_ok=True)
        self.path = os.path.join(node_dir, "DOOR.SYS")
        with open(self.path, "wb") as f:
            f.write(b"\r\n".join(lines))
        os.utime(self.path, (OLD_MTIME, OLD_MTIME))
        with open(self.path, "rb") as f:
            self.before = f.read()

    def check_untouched(self):
        with open(self.path, "rb") as f:
            check(f.read() == self.before, "DOOR.SYS changed on a way out without EXIT")
        check(os.stat(self.path).st_mtime == OLD_MTIME, "DOOR.SYS rewritten without EXIT")

    def check_written_back(self, started):
        """At EXIT: the minutes' line holds the minutes left of a door
        started at `started` (monotonic), nothing else changed."""
        with open(self.path, "rb") as f:
            new = f.read().split(b"\r\n")
        old = self.before.split(b"\r\n")
        check(len(old) == len(new), "DOOR.SYS lost or gained lines at EXIT")
        # Whole minutes of the clock that passed, and one more for a minute
        # that turned while the door ran.
        used = int((time.monotonic() - started) // 60) + 1
        at = DOOR_SYS.index(DOOR_SYS.write_back)
        check(re.fullmatch(rb"-?[0-9]+", new[at]) is not None
              and MINUTES - used <= int(new[at]) <= MINUTES,
              "line %d is %r after EXIT, %d s after the start" % (at + 1, new[at],
                                                                 time.monotonic() - started))
        check(os.stat(self.path).st_mtime != OLD_MTIME, "DOOR.SYS not rewritten at EXIT")
        for i, (a, b) in enumerate(zip(old, new)):
            if i != at:
                check(a == b, "line %d changed at EXIT: %r -> %r" % (i + 1, a, b))
