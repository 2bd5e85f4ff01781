#!/usr/bin/env python3
"""A whole call to the real door on one kind of POSIX line.

    vt_call.py MODE DOOR TMPDIR ANSWERS_TXT [ARGS...]

MODE is device (a pty pair by socat, the door on one end as a device
path), device-utf8 (the same with ,utf8), stdio (the door on a pty under
socat, the caller on socat's other side), pipe (stdio on pipes), fd (a
connected socket the door inherits as fd:N), telnet (listen: with Debian's
telnet client on a pty) or telnet-socket (listen: with a caller speaking
telnet itself on a plain socket). The door runs with ARGS, VIRVELIN and the
drive mapping from the environment.

MODE device-speed:RATE checks only that the tty runs at RATE once the port
is open; device-speed:refused:RATE that the door refuses the rate at start.

With "keys-" before MODE the caller types as terminals do: Backspace as BS
and as DEL, cursor and function keys, on telnet-socket an over-long
subnegotiation inside a line, and leaves with EXITT, DEL, Enter.

The caller checks every byte it receives: the opening screen exactly (the
greeting may carry the dog's slips, each rubbed out in place), the echo of
two typed lines, the dog's answer (bright blue, typed at row 14 with slips
rubbed out, one of its known answers or the silent one, then the line ends
and grey), then the echo of EXIT, and that nothing else arrives; the door
must end with exit code 0. Every wait is bounded; exit status 0 means all
held. The bytes received are kept in TMPDIR/received.
"""

import codecs
import fcntl
import os
import select
import socket
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import answers  # noqa: E402
from ports import HOST  # noqa: E402
from caller import (  # noqa: E402
    TELNET_BANNER, StdioCall, TelnetReader, colour, end_client, fail, goto, inherited_socket,
    listen_door, loopback_server, pty_pair, run_main, start, telnet_client, wait_for)

TIMEOUT = 15.0
QUIET = 0.5
NAME = "Anna Berg"
INTRO1 = "Skriv EXIT för att sluta! Observera att Vuffel är i sin egna lilla".encode("cp437")
INTRO2 = "lilla värld ibland. Så går det när man överdoserar Milkinis! :) ".encode("cp437")
# Keys a slip may hit instead of the right one: a neighbour on a Swedish
# keyboard, or the key itself.
SLIP_KEYS = set(b"abcdefghijklmnopqrstuvwxyz-") | {132, 134, 148}

class Line:
    """What the caller received, read on demand. A UTF-8 line is decoded back
    to code page 437 as it comes, so the checks speak one language; bytes
    that are not UTF-8 fail. On a telnet line CR NUL is a bare CR, as a
    telnet client takes it."""

    def __init__(self, fd, utf8, log_path, telnet=False):
        self.fd = fd
        self.telnet = telnet
        self.after_cr = False
        self.buf = b""
        self.pos = 0
        self.raw = b""
        self.log_path = log_path
        self.decoder = codecs.getincrementaldecoder("utf-8")("strict") if utf8 else None
        self.closed = False

    def _take(self, chunk):
        self.raw += chunk
        with open(self.log_path, "wb") as f:
            f.write(self.raw)
        if self.telnet:
            # A telnet client takes CR NUL as a bare CR.
            kept = bytearray()
            for b in chunk:
                if b != 0 or not self.after_cr:
                    kept.append(b)
                self.after_cr = b == 13
            chunk = bytes(kept)
        if self.decoder is None:
            self.buf += chunk
            return
        try:
            text = self.decoder.decode(chunk)
        except UnicodeDecodeError as e:
            fail("the caller received bytes that are not UTF-8: %s" % e)
        for ch in text:
            if ord(ch) < 128:
                self.buf += ch.encode()
            else:
                try:
                    self.buf += ch.encode("cp437")
                except UnicodeEncodeError:
                    fail("the caller received %r, which code page 437 does not hold" % ch)

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self._take(chunk)
        return True

    def need(self, n, what):
        deadline = time.monotonic() + TIMEOUT
        while len(self.buf) - self.pos < n:
            left = deadline - time.monotonic()
            if left <= 0 or self.closed or (not self._read(left) and self.closed):
                fail("%s: line %s; received so far %r" %
                     (what, "closed" if self.closed else "silent", self.buf[self.pos:]))

    def peek(self, n, what):
        self.need(n, what)
        return self.buf[self.pos:self.pos + n]

    def starts(self, want, what):
        """True when the next bytes are `want`; waits only as long as they may be."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            have = self.buf[self.pos:self.pos + len(want)]
            if not want.startswith(have):
                return False
            if len(have) == len(want):
                return True
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                fail("%s: got %r" % (what, have))
            self._read(left)

    def expect(self, want, what):
        got = self.peek(len(want), what)
        if got != want:
            at = next(i for i in range(len(want)) if got[i] != want[i])
            fail("%s: byte %d: expected %r, got %r" % (what, at, want[at:at + 40], got[at:at + 40]))
        self.pos += len(want)

    def until(self, end, what, limit=300):
        start = self.pos
        while True:
            if self.starts(end, what):
                text = self.buf[start:self.pos]
                self.pos += len(end)
                return text
            self.pos += 1
            if self.pos - start > limit:
                fail("%s: no %r within %d bytes" % (what, end, limit))

    def quiet(self, what, allowed_tail=b""):
        """Nothing more arrives for a while (or only `allowed_tail`)."""
        while self._read(QUIET):
            pass
        rest = self.buf[self.pos:]
        if rest and rest != allowed_tail:
            fail("%s: unexpected bytes %r" % (what, rest))
        self.pos = len(self.buf)


class TelnetLine(Line):
    """What a telnet client would show of the door's bytes: commands taken
    out, IAC IAC as one 255, CR NUL as a CR."""

    def __init__(self, fd, log_path):
        super().__init__(fd, False, log_path)
        self.reader = TelnetReader()

    def _take(self, chunk):
        data = bytearray()
        self.reader.feed(chunk, data)
        super()._take(bytes(data))


def typed(line, x, y, what, text=None):
    """The dog's typing at column x of row y: each character either as it
    is, or a slip, rubbed out in place (the slip, back, a space, back, then
    the right one). With `text`, exactly those characters; without, until
    the line ends. Returns the characters typed."""
    out = b""
    while text is None or len(out) < len(text):
        if text is None and line.starts(b"\r\n", what):
            break
        c = line.peek(1, what)[0]
        if c < 32 or c == 127:
            fail("%s: control byte %d at column %d" % (what, c, x))
        line.pos += 1
        back = goto(x, y)
        if line.starts(back, what):
            slip = c
            line.expect(back + b" " + back, what + " (a slip rubbed out)")
            c = line.peek(1, what)[0]
            line.pos += 1
            # A key with no neighbours in the dog's table slips onto itself.
            if slip != c and (slip not in SLIP_KEYS or c not in SLIP_KEYS - {ord("-")}):
                fail("%s: %r is no slip the dog makes for %r" % (what, bytes([slip]), bytes([c])))
        if text is not None and c != text[len(out)]:
            fail("%s: typed %r where %r goes" % (what, bytes([c]), bytes([text[len(out)]])))
        out += bytes([c])
        x += 1
    return out


def sweep(title):
    """The title swept once right and back: each letter in white, then red."""
    out = b""
    steps = list(range(len(title))) + [None] + list(reversed(range(len(title))))
    for i in steps:
        if i is None:
            out += goto(len(title) + 1, 1)
            continue
        ch = title[i:i + 1]
        out += goto(i + 1, 1) + colour(15) + ch + goto(i + 1, 1) + colour(12) + ch
    return out


def opening(line):
    """The opening screen, exactly; the cursor then stands on row 12."""
    line.expect(b"\x1b[2J\x1b[H" + colour(12), "the clear and the title's colour")
    title = line.until(b"\r\n", "the title")
    if len(title) != 42 or b"Vuffel" not in title:
        fail("title %r: want 42 characters naming Vuffel" % title)
    line.expect(colour(7) + b"\r\n" + INTRO1 + b"\r\n" + INTRO2 + b"\r\n\r\n" + goto(1, 1),
                "the intro")
    line.expect(colour(12) + title + sweep(title), "the title sweep")
    line.expect(goto(1, 7) + colour(4) + b"Vuffel avbryter\r\n" + "för en pratstund:".encode("cp437")
                + b"\r\n\r\n" + colour(9), "the interruption")
    typed(line, 1, 10, "the greeting", b"Hejsan hej!")
    line.expect(b"\r\n\r\n" + colour(7), "the end of the opening")
    line.quiet("after the opening")
    return 12


# Two lines a turn, the second with code-page-437 letters.
TURN_LINES = [b"hej Vuffel", "vad gör du på lördag?".encode("cp437")]


def turn(line, write, enter, answers_txt, row, lines=None):
    """One turn from cursor row `row`: the two lines echoed, then the dog's
    answer (on a cleared screen when the lines end below row 23). Returns
    the row the cursor then stands on. `lines`, when given, are the two
    lines as (the writes that type one, Enter included; its echo)."""
    if lines is None:
        lines = [([text + enter], text) for text in TURN_LINES]
    for writes, echo in lines:
        for w in writes:
            write(w)
        line.expect(echo + b"\r\n", "the echo of %r" % echo)
        row = min(row + 1, 25)  # the bottom row scrolls
    line.expect(colour(9), "the answer's colour")
    if row > 23:
        line.expect(b"\x1b[2J\x1b[H", "the clear before an answer from row %d" % row)
        row = 1
    answer = typed(line, 1, row, "the dog's answer").decode("cp437").rstrip(" ")
    line.expect(b"\r\n\r\n" + colour(7), "the end of the answer")
    if answer and answer not in answers.answers(NAME, answers_txt):
        fail("the answer %r is none of the dog's" % answer)
    line.quiet("after the answer")
    print("vt_call: answer %r" % (answer or "(silent)"))
    return row + 2


def leave(line, write, enter):
    write(b"EXIT" + enter)
    line.expect(b"EXIT\r\n", "the echo of EXIT")


def call(line, write, enter, answers_txt):
    row = opening(line)
    turn(line, write, enter, answers_txt, row)
    leave(line, write, enter)


# Keys as terminals send them.
BS = b"\x08"
DEL = b"\x7f"
RUBOUT = b"\x08 \x08"  # the door's echo of a Backspace
KEYS = {"up": b"\x1b[A", "left": b"\x1b[D", "ctrl-right": b"\x1b[1;5C", "home": b"\x1b[1~",
        "F1": b"\x1bOP", "F1 as CSI": b"\x1b[11~", "app up": b"\x1bOA"}
IAC_SB_TTYPE = b"\xff\xfa\x18"
IAC_SE = b"\xff\xf0"


def keys_call(line, write, enter, answers_txt):
    """A call typed with Backspace as BS and as DEL and with cursor and
    function keys, a key at a time and whole lines in one write; it ends
    with EXITT, DEL, Enter, so the door must have rubbed the T out of what
    it stores and kept nothing of the arrow typed before it."""
    row = opening(line)
    by_key = [bytes([c]) for c in b"hejx"] + [BS] + [bytes([c]) for c in b" du"] + [enter]
    in_one = b"ab" + KEYS["up"] + b"c" + b"".join(KEYS.values()) + b"dX" + DEL
    writes = [in_one + enter]
    if isinstance(line, TelnetLine):
        # 5000 bytes of terminal type, in pieces, inside the line: none of it is data.
        body = IAC_SB_TTYPE + b"A" * 5000 + IAC_SE
        writes = [in_one[:2]] + [body[i:i + 1500] for i in range(0, len(body), 1500)]
        writes.append(in_one[2:] + enter)
    turn(line, write, enter, answers_txt, row,
         [(by_key, b"hejx" + RUBOUT + b" du"), (writes, b"abcdX" + RUBOUT)])
    for key in [b"E", b"X", b"I", KEYS["left"], b"T", b"T", DEL, enter]:
        write(key)
    line.expect(b"EXITT" + RUBOUT + b"\r\n", "the echo of EXITT, DEL")


def expect_exit(exited, code, what):
    wait_for(exited, "the door to end after EXIT", timeout=10.0)
    if code() != 0:
        fail("%s: exit code %r after EXIT, wanted 0" % (what, code()))


def device(door, tmp, args, answers_txt, utf8=False):
    _, door_end, fd = pty_pair(tmp, TIMEOUT)
    proc = start(door, args, door_end + (",utf8" if utf8 else ""))
    line = Line(fd, utf8, os.path.join(tmp, "received"))
    # A UTF-8 caller types UTF-8.
    def write(b):
        os.write(fd, b.decode("cp437").encode() if utf8 else b)
    call(line, write, b"\r", answers_txt)
    expect_exit(lambda: proc.poll() is not None, lambda: proc.returncode, "device")
    line.quiet("after the door ended")


def tty_rates(path):
    """The tty's input and output rates in bit/s as the kernel holds them
    (TCGETS2's struct termios2: four flag words, the line discipline, 19
    control characters, then the two rates)."""
    tcgets2 = 0x802C542A
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        raw = fcntl.ioctl(fd, tcgets2, bytes(44))
    finally:
        os.close(fd)
    return struct.unpack_from("=II", raw, 36)


def tty_settings(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


def device_speed(door, tmp, args, want):
    """The door on a pty device, its DOOR.SYS asking for some rate: the tty
    runs at `want` bit/s once the port is open (and a hang-up ends the door
    with exit code 0). With `want` a rate given as "refused:RATE", the door
    refuses it at start: exit code 99, its report and the line's reason on
    standard error, the tty as it was."""
    socat, door_end, fd = pty_pair(tmp, TIMEOUT)
    before = tty_settings(door_end)
    if want.startswith("refused:"):
        rate = int(want[len("refused:"):])
        proc = start(door, args, door_end, stderr=subprocess.PIPE)
        wait_for(lambda: proc.poll() is not None, "the door to refuse %d bit/s" % rate, timeout=5.0)
        err = proc.stderr.read().decode("utf-8", "replace")
        if proc.returncode != 99:
            fail("exit code %r at %d bit/s, wanted 99; standard error: %r" % (proc.returncode, rate, err))
        for text in ["Can't open com port: 1",
                     "VUFFEL_COM1: %s: no tty speed for %d bit/s" % (door_end, rate)]:
            if text not in err:
                fail("%r is not on standard error: %r" % (text, err))
        if tty_settings(door_end) != before:
            fail("the tty's settings changed: %r -> %r" % (before, tty_settings(door_end)))
        return
    speed = getattr(termios, "B%d" % int(want), None)  # none: a rate of its own
    proc = start(door, args, door_end)
    line = Line(fd, False, os.path.join(tmp, "received"))
    line.expect(b"\x1b[2J", "the opening's first bytes")
    settings = tty_settings(door_end)
    if speed is not None and (settings[4] != speed or settings[5] != speed):
        fail("the tty runs at speed codes %r/%r, wanted B%s" % (settings[4], settings[5], want))
    rates = tty_rates(door_end)
    if rates != (int(want), int(want)):
        fail("the tty runs at %r bit/s (in, out), wanted %s both ways" % (rates, want))
    socat.terminate()
    wait_for(lambda: proc.poll() is not None, "the door to end after the hang-up", timeout=5.0)
    if proc.returncode != 0:
        fail("exit code %r after the hang-up, wanted 0" % proc.returncode)


def stdio(door, tmp, args, answers_txt):
    call_ = StdioCall(door, tmp, args, timeout=TIMEOUT)
    s = call_.sock
    line = Line(s.fileno(), False, os.path.join(tmp, "received"))
    # A terminal's Enter is CR; the line drops an LF after it.
    call(line, s.sendall, b"\r\n", answers_txt)
    expect_exit(call_.ended, call_.code, "stdio")
    line.quiet("after the door ended")
    call_.close(TIMEOUT)


def pipe(door, tmp, args, answers_txt):
    """stdio on pipes: the caller writes the door's standard input and reads
    its standard output."""
    proc = start(door, args, "stdio", stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = Line(proc.stdout.fileno(), False, os.path.join(tmp, "received"))

    def write(b):
        proc.stdin.write(b)
        proc.stdin.flush()
    call(line, write, b"\r\n", answers_txt)
    expect_exit(lambda: proc.poll() is not None, lambda: proc.returncode, "pipe")
    line.quiet("after the door ended")
    proc.stdin.close()


def inherited(door, tmp, args, answers_txt):
    """fd:N: a connected socket the door inherits, as a BBS hands one over."""
    proc, ours = inherited_socket(door, args)
    line = Line(ours.fileno(), False, os.path.join(tmp, "received"))
    socket_call(ours, line, proc, "fd", answers_txt)


def socket_call(sock, line, proc, what, answers_txt):
    """The call on a socket; the door closes it as it ends."""
    call(line, sock.sendall, b"\r\n", answers_txt)
    expect_exit(lambda: proc.poll() is not None, lambda: proc.returncode, what)
    line.quiet("after the door ended")
    if not line.closed:
        fail("the socket is still open after the door ended")
    sock.close()


def telnet(door, tmp, args, answers_txt):
    proc, port = listen_door(door, args, timeout=TIMEOUT)
    pid, fd = telnet_client(port, eight_bit=True)
    line = Line(fd, False, os.path.join(tmp, "received"))
    # The client's own words before the door's bytes.
    line.until(TELNET_BANNER, "the telnet client's banner", limit=400)
    call(line, lambda b: os.write(fd, b), b"\r", answers_txt)
    expect_exit(lambda: proc.poll() is not None, lambda: proc.returncode, "telnet")
    # The client says the door hung up; the door sends nothing more.
    line.quiet("after the door ended", b"Connection closed by foreign host.\r\n")
    end_client(pid)


def telnet_socket(door, tmp, args, answers_txt):
    """listen: with a caller that speaks telnet itself on a plain socket, so
    that it can send what a client would not."""
    proc, port = listen_door(door, args, timeout=TIMEOUT)
    s = socket.create_connection((HOST, port))
    line = TelnetLine(s.fileno(), os.path.join(tmp, "received"))
    socket_call(s, line, proc, "telnet-socket", answers_txt)


def connect_host(door, tmp, args, answers_txt, ipv6=False, telnet=False):
    """connect:: the caller's side is a BBS host listening on a loopback port
    of its own, which the door connects to."""
    server, host, port = loopback_server(ipv6)
    setting = "connect:%s:%d%s" % (host, port, ",telnet" if telnet else "")
    proc = start(door, args, setting)
    ready, _, _ = select.select([server], [], [], TIMEOUT)
    if not ready:
        fail("the door did not connect to %s (exit code %r)" % (setting, proc.poll()))
    conn, _ = server.accept()
    server.close()
    line = Line(conn.fileno(), False, os.path.join(tmp, "received"), telnet)
    if telnet:
        line.expect(b"\xff\xfb\x01\xff\xfb\x03", "the telnet offer")
    # Enter as CR on one line and as CR LF on the other.
    call(line, conn.sendall, b"\r\n" if telnet else b"\r", answers_txt)
    expect_exit(lambda: proc.poll() is not None, lambda: proc.returncode, setting)
    line.quiet("after the door ended")
    if not line.closed:
        fail("the connection is still open after the door ended")
    conn.close()


def main():
    if len(sys.argv) < 5:
        fail("usage: vt_call.py [keys-]device|device-utf8|stdio|pipe|fd|telnet|telnet-socket"
             "|connect|connect6-telnet|device-speed:[refused:]RATE DOOR TMPDIR ANSWERS_TXT [ARGS...]")
    mode, door, tmp, answers_txt, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
    if mode.startswith("keys-"):
        global call
        call = keys_call
        mode = mode[len("keys-"):]
    modes = {
        "device": device,
        "device-utf8": lambda d, t, a, r: device(d, t, a, r, utf8=True),
        "stdio": stdio,
        "pipe": pipe,
        "fd": inherited,
        "telnet": telnet,
        "telnet-socket": telnet_socket,
        "connect": connect_host,
        "connect6-telnet": lambda d, t, a, r: connect_host(d, t, a, r, ipv6=True, telnet=True),
    }
    if mode.startswith("device-speed:"):
        want = mode[len("device-speed:"):]
        modes[mode] = lambda d, t, a, r: device_speed(d, t, a, want)
    if mode not in modes:
        fail("unknown mode " + mode)
    modes[mode](door, tmp, args, answers_txt)


if __name__ == "__main__":
    run_main("vt_call", main)
