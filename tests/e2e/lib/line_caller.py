"""A caller on every kind of the door's POSIX lines, for the end-to-end tests.

    call = Call(kind, door, work_dir, rate)   # the door started, the caller on
    call.send(b"hej\\r")                        # one write: one segment, one paste
    call.data                                  # what the door sent (telnet taken apart)
    call.hang_up(); call.wait_exit(1.0)

KINDS: pipe (the door's standard input and output are pipes), pty (they are
a pty, in line mode with echo on, as a BBS hands one over), fd (an
inherited, connected socket: fd:N), telnet (listen:, the caller speaking
telnet itself over TCP, so that every byte on the wire is seen) and device
(a pty's other end as a device path).

The door runs in WORK/home on a DOOR.SYS for the sample caller on COM1: at
the given rate. What it sends is read by a thread as it comes; every chunk
keeps its arrival time, so a check can say when byte n came.
"""

import bisect
import os
import pty
import select
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import answers  # noqa: E402
from caller import (  # noqa: E402,F401
    MEASURE_ASAN, Failed, SampleDropFile, TelnetReader, check, check_clean, colour,
    inherited_socket, listen_on_free_port, start, vm_hwm_kb)
from ports import HOST  # noqa: E402

KINDS = ("pipe", "pty", "fd", "telnet", "device")
# What the kind's caller sends for Enter: a terminal sends CR (a pty or a
# serial line), a socket client CR LF, a telnet client CR LF or CR NUL.
ENTER = {"pipe": b"\r\n", "pty": b"\r", "fd": b"\r\n", "telnet": b"\r\n", "device": b"\r"}
XON, XOFF = 0x11, 0x13


# The door's output as a caller sees it: the opening ends with the greeting's
# two line ends and grey; every answer is bright blue up to two line ends and
# grey again; between them comes the echo of what the caller typed.
OPENING_END = b"!\r\n\r\n" + colour(7)
ANSWER_START = colour(9)
ANSWER_END = b"\r\n\r\n" + colour(7)


def opening_end(data):
    """The offset just after the opening screen, or None while it lasts."""
    at = data.find(b"pratstund:")
    if at < 0:
        return None
    end = data.find(OPENING_END, at)
    return None if end < 0 else end + len(OPENING_END)


def char_seconds(rate):
    """One character time at the door's UART rate (8N1)."""
    return 10.0 / (115200 // max(1, 115200 // min(rate, 65535)))


class Received:
    """What the door sent, as a caller keeps it: `data` (its bytes), `marks`
    (the length of data after each chunk and its arrival time), `closed`,
    under `lock`, a Condition; with `started`, the door's `proc`."""

    def _took(self, chunk, now):
        """A chunk that came at `now`, telnet taken apart when the line
        speaks it (`telnet`, a TelnetReader or None); the lock held."""
        if self.telnet is not None:
            self.telnet.feed(chunk, self.data)
        else:
            self.data += chunk
        self.marks.append((len(self.data), now))
        self.lock.notify_all()

    def size(self):
        with self.lock:
            return len(self.data)

    def snapshot(self):
        with self.lock:
            return bytes(self.data)

    def arrival(self, n):
        """When the door's data first held n bytes (None: not yet)."""
        with self.lock:
            i = bisect.bisect_left(self.marks, (n, 0.0))
            return self.marks[i][1] if i < len(self.marks) else None

    def wait_until(self, pred, deadline, what):
        """Waits until pred(data) holds; fails at the deadline (monotonic)."""
        with self.lock:
            while not pred(self.data):
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    tail = bytes(self.data[-300:])
                    raise Failed("%s: %s; the last bytes %r" %
                                 (what, "line closed" if self.closed else "timed out", tail))
                self.lock.wait(min(left, 0.05))

    def wait_growth(self, size, deadline):
        """Until the door's data is longer than `size` or the deadline."""
        with self.lock:
            while len(self.data) <= size and not self.closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                self.lock.wait(left)

    def wait_quiet(self, quiet, deadline, what):
        """Until nothing has come for `quiet` seconds; returns the size."""
        while True:
            with self.lock:
                last = self.marks[-1][1] if self.marks else self.started
                size = len(self.data)
            now = time.monotonic()
            if now - last >= quiet:
                return size
            check(now < deadline, "%s: no quiet moment" % what)
            time.sleep(min(0.02, quiet))

    def wait_opening(self, timeout=30.0):
        """The opening screen through; returns the offset just after it."""
        deadline = time.monotonic() + timeout
        self.wait_until(lambda d: opening_end(bytes(d)) is not None, deadline, "the opening")
        return opening_end(self.snapshot())

    def wait_exit(self, timeout):
        """The door's exit code, or None if it runs on after `timeout`."""
        try:
            return self.proc.wait(timeout=max(0.0, timeout))
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Call(Received):
    def __init__(self, kind, door, work, rate, measure=False, args=("/N1",)):
        check(kind in KINDS, "no line kind %r" % kind)
        self.kind, self.door, self.work, self.rate = kind, door, work, rate
        self.char_s = char_seconds(rate)
        self.enter = ENTER[kind]
        self.lock = threading.Condition()
        self.data = bytearray()  # what the door sent, as the door sent it
        self.raw = bytearray()  # what came on the wire
        self.marks = []  # (length of data after a chunk, its arrival time)
        self.closed = False
        self.hanging = False
        self.paused = False  # a caller who stops reading
        self.telnet = None
        self.proc = None
        self.sock = None
        self._home(measure)
        getattr(self, "_open_" + kind)(list(args))
        self.started = time.monotonic()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    # --- Setting up ---

    def _home(self, measure):
        self.drop = SampleDropFile(os.path.join(self.work, "home", "NODE1"), self.rate)
        self.env = dict(os.environ)
        self.env.update({"VIRVELIN": "C:\\", "VUFFEL_DRIVE_C": os.path.join(self.work, "home")})
        self.env.pop("VUFFEL_COM1", None)
        if measure:
            self.env["ASAN_OPTIONS"] = MEASURE_ASAN
        self.stderr_path = os.path.join(self.work, "stderr")

    def _spawn(self, args, line=None, **kw):
        with open(self.stderr_path, "ab") as err:
            self.proc = start(self.door, args, line, self.env, stderr=err, **kw)

    def _open_pipe(self, args):
        self._spawn(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.wfd = self.proc.stdin.fileno()
        self.rfd = self.proc.stdout.fileno()

    def _open_pty(self, args):
        master, slave = pty.openpty()  # line mode, echo on
        self._spawn(args, stdin=slave, stdout=slave, start_new_session=True)
        os.close(slave)
        self.wfd = self.rfd = master

    def _open_device(self, args):
        master, slave = pty.openpty()
        self._spawn(args, line=os.ttyname(slave))
        # Held until the hang-up: with nobody on the device's side yet, the
        # caller's side would read as hung up.
        self.device_end = slave
        self.wfd = self.rfd = master

    def _open_fd(self, args):
        with open(self.stderr_path, "ab") as err:
            self.proc, self.sock = inherited_socket(self.door, args, env=self.env, stderr=err)
        self.wfd = self.rfd = self.sock.fileno()

    def _open_telnet(self, args):
        port = listen_on_free_port(lambda port: self._spawn(args, line="listen:%s:%d" % (HOST, port)),
                                   lambda: self.proc.poll() is not None)
        check(self.proc.poll() is None, "the door ended before a caller came")
        self.sock = socket.create_connection((HOST, port), timeout=10)
        self.sock.settimeout(None)
        # Every write of the caller's is a segment of its own.
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.wfd = self.rfd = self.sock.fileno()
        self.telnet = TelnetReader(self._write)

    # --- The wire ---

    def _read(self):
        while True:
            if self.paused and not self.hanging:
                time.sleep(0.02)
                continue
            # A read that blocks would keep a pty's side open after the
            # caller closed it: the hang-up stops this loop first.
            ready, _, _ = select.select([self.rfd], [], [], 0.02)
            if self.hanging:
                return
            if not ready:
                continue
            try:
                chunk = os.read(self.rfd, 65536)
            except OSError:
                chunk = b""
            now = time.monotonic()
            with self.lock:
                if not chunk:
                    self.closed = True
                    self.lock.notify_all()
                    return
                self.raw += chunk
                self._took(chunk, now)

    def _write(self, b):
        view = memoryview(b)
        while view:
            try:
                n = os.write(self.wfd, view)
            except BlockingIOError:  # while send_while has the line non-blocking
                select.select([], [self.wfd], [], 0.05)
                continue
            view = view[n:]

    def send(self, b, split=()):
        """Sends b, data bytes 255 escaped on telnet, in one write; with
        `split`, in pieces cut at those offsets with a short pause between
        (segments of their own). Returns the time the last write ended."""
        if self.telnet is not None:
            b = b.replace(b"\xff", b"\xff\xff")
        return self.send_wire(b, split)

    def send_while(self, make, seconds):
        """Sends what make() returns, again and again, for `seconds`, as
        fast as the line takes it (a door that stopped reading takes
        nothing more once the buffers are full); never blocks. Returns the
        bytes that went."""
        sent = 0
        end = time.monotonic() + seconds
        was = os.get_blocking(self.wfd)
        os.set_blocking(self.wfd, False)
        try:
            while True:
                left = end - time.monotonic()
                if left <= 0:
                    return sent
                _, ready, _ = select.select([], [self.wfd], [], min(left, 0.2))
                if not ready:
                    continue
                try:
                    sent += os.write(self.wfd, make())
                except BlockingIOError:
                    continue
                except OSError:
                    return sent  # the door has gone
        finally:
            os.set_blocking(self.wfd, was)

    def send_wire(self, b, split=()):
        """As send, the bytes as they go on the wire (telnet commands)."""
        cuts = [0] + [c for c in split if 0 < c < len(b)] + [len(b)]
        for i in range(len(cuts) - 1):
            if i > 0:
                time.sleep(0.02)
            self._write(b[cuts[i]:cuts[i + 1]])
        return time.monotonic()

    def hang_up(self):
        """The caller goes: the connection closed, the pty's other side
        gone. Returns when."""
        self.hanging = True
        self.reader.join()
        if self.sock is not None:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
        elif self.kind == "pipe":
            self.proc.stdin.close()
            self.proc.stdout.close()
        else:
            os.close(self.wfd)
            if self.kind == "device":
                os.close(self.device_end)
        return time.monotonic()

    # --- What came ---

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def check_clean(self):
        check_clean(self.stderr())

    def check_drop_untouched(self):
        self.drop.check_untouched()

    def check_drop_written_back(self):
        self.drop.check_written_back(self.started)

    def check_line_ends(self):
        """On telnet every line end the door sent is CR LF, and it sent no
        CR alone."""
        if self.telnet is None:
            return
        with self.lock:
            bad, bare = list(self.telnet.bad_line_ends), self.telnet.bare_crs
        check(not bad, "line ends on the wire other than CR LF: %r" % bad[:5])
        check(bare == 0, "%d CR NUL on the wire: the door sends no CR alone" % bare)

    def vm_hwm_kb(self):
        return vm_hwm_kb(self.proc.pid)


def longest_answer(answers_txt, name="Anna Berg"):
    """Characters in the dog's longest answer."""
    return max(len(a) for a in answers.answers(name, answers_txt))


# The dog types a character in 150 ms, a slip and its rub-out take 450 ms.
ANSWER_SECONDS_PER_CHAR = 0.45


class Editor:
    """The door's line editor and turns, fed the bytes its driver's ring
    gets: what each byte echoes, and which CR ends a turn (the dog answers).
    XON and XOFF never reach the ring; NUL and ESC are no keys; Backspace
    (BS or DEL) rubs out, across a wrapped row by moving up and to the last
    column; a Tab is the spaces to the next stop; other control bytes than
    BEL and FF are not taken; a character in column 80 is followed by a
    space rubbed out (the terminal's wrap settled); a line holds 255
    characters; every second line ends a turn. A line starts in column 1."""

    def __init__(self):
        self.line = bytearray()
        self.lines_in_turn = 0
        self.after_cr = False

    def _cells(self):
        return sum(1 for b in self.line if b not in (7, 12))

    def _store(self, c):
        if len(self.line) >= 255:
            return b""
        last_column = c not in (7, 12) and self._cells() % 80 == 79
        self.line.append(c)
        return bytes([c]) + (b" \b" if last_column else b"")

    def _rub_out(self):
        c = self.line.pop()
        if c in (7, 12):
            return b""
        return b"\b \b" if self._cells() % 80 != 79 else b"\x1b[A\x1b[79C\x1b[0K"

    def feed(self, c):
        """(echo bytes, whether the byte ends a turn) for one data byte the
        caller sent."""
        # Enter as CR LF or CR NUL is one CR, and LF alone is Enter too.
        if self.after_cr and c in (0, 10):
            self.after_cr = False
            return b"", False
        self.after_cr = c == 13
        if c == 10:
            c = 13
        if c in (8, 127):
            return (self._rub_out() if self.line else b""), False
        if c == 21:
            out = b""
            while self.line:
                out += self._rub_out()
            return out, False
        if c == 23:
            out = b""
            while self.line and self.line[-1] == 32:
                out += self._rub_out()
            while self.line and self.line[-1] != 32:
                out += self._rub_out()
            return out, False
        if c == 9:
            out = b""
            for _ in range(8 - self._cells() % 80 % 8):
                out += self._store(32)
            return out, False
        if c == 13:
            self.line.clear()
            self.lines_in_turn += 1
            if self.lines_in_turn == 2:
                self.lines_in_turn = 0
                return b"\r\n", True
            return b"\r\n", False
        if c < 32 and c not in (7, 12):
            return b"", False
        return self._store(c), False


def echo_of(keys):
    """What the door's line editor echoes for `keys` typed on a new line."""
    editor = Editor()
    return b"".join(editor.feed(c)[0] for c in keys)
