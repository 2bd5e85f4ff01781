#!/usr/bin/env python3
"""What the caller sees is what the door shows, against the real door.

    line_screens.py CHECK DOOR SCREEN_TOOL VTERM_RENDER WORK ANSWERS_TXT

keys       on a raw listen: line, a table of keys and key runs (Tab, Ctrl-Z
           and other control bytes, Ctrl-U, Ctrl-W, DEL, a long line rubbed
           back across its wrap, a line typed ahead while the dog answers):
           after each run and each answer, the bytes the caller got rendered
           by a VT terminal (libvterm, 80 x 25, auto-wrap, tab stops every 8)
           and by the door's own screen (vuffel-screen) agree row for row,
           colours and cursor included; the line shown is the one the table
           says; "EXIT " (a Tab rubbed back too little) does not end the
           door, and EXIT reached through Ctrl-U, Ctrl-Z, Tab and Backspace
           does, with exit code 0 and DOOR.SYS written back.
rlogin     ,rlogin on listen:, fd: and stdio: the caller's handshake is
           answered with one zero byte before the opening; none of its
           fields is in anything the door sends, shows or says; a window-size
           message inside a line leaves the line as typed; two turns and EXIT
           end the door with 0. A handshake cut short ends the call within
           its bound, one too long or not rlogin at once, each with the error
           byte and a line; the door ends with exit code 0 and DOOR.SYS
           untouched.
rawtelnet  a raw line whose caller opens with IAC DO ECHO, IAC WILL SGA is
           answered as a telnet line and echoes none of it; a caller who
           types first gets a later 255 echoed as a byte.
utf8       on a ,utf8 line, a code-page-437 caller's letters and a UTF-8
           caller's arrive alike and are echoed as UTF-8.
Exit status 0 means all held.
"""

import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from caller import (  # noqa: E402
    DO, IAC, SB, SE, WILL, Caller, SampleDropFile, TelnetReader, check, fail, listen_door,
    run_main, start, wait_for)
from line_caller import (  # noqa: E402
    ANSWER_END, ANSWER_SECONDS_PER_CHAR, longest_answer, opening_end)

ROWS, COLS = 25, 80
# The echo of a run comes within milliseconds; a run's bytes are all there
# once nothing more comes for this long.
QUIET_S = 0.3
ECHO_S = 3.0
OPENING_S = 40.0
ENDS_S = 2.0
# The rlogin handshake's bound, and what the door may take beyond it.
HANDSHAKE_S = 5.0
SLACK_S = 1.5
FIELDS = (b"hemlig42", b"kalle99", b"syncterm/115200")
HANDSHAKE = b"\0" + b"\0".join(FIELDS) + b"\0"
WINDOW = b"\xff\xffss\x00\x19\x00\x50\x00\x00\x00\x00"


class Door:
    """The door on one line, for the sample caller in WORK/home."""

    def __init__(self, door, work, line_suffix, kind="listen"):
        os.makedirs(work, exist_ok=True)
        self.drop = SampleDropFile(os.path.join(work, "home", "NODE1"))
        self.env = dict(os.environ)
        self.env.update({"VIRVELIN": "C:\\", "VUFFEL_DRIVE_C": os.path.join(work, "home")})
        self.env.pop("VUFFEL_COM1", None)
        self.err_path = os.path.join(work, "stderr")
        self.started = time.monotonic()
        with open(self.err_path, "wb") as err:
            if kind == "listen":
                self.proc, port = listen_door(door, ["/N1"], line_suffix, env=self.env, stderr=err)
                self.caller = Caller(port)
                self.caller.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            elif kind == "fd":
                ours, theirs = socket.socketpair()
                self.proc = start(door, ["/N1"], "fd:%d%s" % (theirs.fileno(), line_suffix),
                                  env=self.env, stderr=err, pass_fds=[theirs.fileno()])
                theirs.close()
                self.caller = SocketCaller(ours)
            else:
                self.proc = start(door, ["/N1"], "stdio" + line_suffix, env=self.env, stderr=err,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                self.caller = PipeCaller(self.proc)

    def data(self):
        return self.caller.received()

    def send(self, b):
        self.caller.send(b)

    def quiet(self, what):
        self.caller.wait_quiet(QUIET_S, what, ECHO_S)

    def opening(self, start=0):
        wait_for(lambda: opening_end(self.data()[start:]) is not None, "the opening", OPENING_S)
        return start + opening_end(self.data()[start:])

    def ends(self, code, within, what):
        try:
            got = self.proc.wait(timeout=within)
        except subprocess.TimeoutExpired:
            fail("%s: the door did not end within %.1f s" % (what, within))
        check(got == code, "%s: exit code %r, want %r" % (what, got, code))

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read()


class SocketCaller(Caller):
    """Caller on a socket of our own (fd:N)."""

    def __init__(self, sock):  # pylint: disable=super-init-not-called
        self.sock = sock
        self._start_reading()


class PipeCaller(SocketCaller):
    """Caller on the door's standard input and output (stdio as pipes)."""

    def __init__(self, proc):  # pylint: disable=super-init-not-called
        self.proc = proc
        self._start_reading()

    def _recv(self):
        return os.read(self.proc.stdout.fileno(), 65536)

    def send(self, b):
        self.proc.stdin.write(b)
        self.proc.stdin.flush()


# --- The two screens -------------------------------------------------------------


def screen(program, data, utf8_in):
    """(rows, attribute rows, (x, y)) of a renderer fed `data`."""
    args = [program] + ([] if utf8_in else ["--attrs"])
    fed = data.decode("cp437").encode("utf-8") if utf8_in else data
    done = subprocess.run(args, input=fed, capture_output=True, timeout=10)
    check(done.returncode in (0, 2), "%s failed: %r" % (program, done.stderr[-200:]))
    lines = done.stdout.decode("utf-8").split("\n")
    rows, attrs = lines[:ROWS], lines[ROWS:2 * ROWS]
    cursor = lines[2 * ROWS].split()
    check(cursor[0] == "cursor", "%s printed no cursor line" % program)
    return rows, attrs, (int(cursor[1]), int(cursor[2]))


class Screens:
    def __init__(self, tool, render):
        self.tool, self.render = tool, render

    def alike(self, data, when):
        """The caller's terminal and the door's screen for `data`: they must
        agree cell for cell (a blank by its background) and in the cursor.
        Returns the terminal's rows and cursor."""
        vt_rows, vt_attrs, vt_cursor = screen(self.render, data, True)
        door_rows, door_attrs, door_cursor = screen(self.tool, data, False)
        for y in range(ROWS):
            check(vt_rows[y] == door_rows[y],
                  "%s: row %d differs:\n  caller %r\n  door   %r" % (when, y + 1, vt_rows[y],
                                                                   door_rows[y]))
            for x in range(COLS):
                a = int(vt_attrs[y][2 * x:2 * x + 2], 16)
                b = int(door_attrs[y][2 * x:2 * x + 2], 16)
                if vt_rows[y][x] == " ":
                    a, b = a & 0x70, b & 0x70
                check(a == b, "%s: column %d, row %d: caller's colour %02x, door's %02x"
                      % (when, x + 1, y + 1, a, b))
        check(vt_cursor == door_cursor, "%s: the caller's cursor is at %r, the door's at %r"
              % (when, vt_cursor, door_cursor))
        return vt_rows, vt_cursor


def shows_line(rows, cursor, line, when):
    """The line, begun in column 1, ends just before the cursor."""
    text = line.decode("cp437")
    x, y = cursor
    first = y - 1 - len(text) // COLS
    check(first >= 0, "%s: the line %r does not fit above the cursor" % (when, text))
    shown = "".join(rows[first:y])
    check(shown[:len(text)] == text and x == len(text) % COLS + 1,
          "%s: the caller sees %r (cursor %r), the line holds %r" % (when, shown.rstrip(), cursor,
                                                                   text))


# --- keys ---------------------------------------------------------------------

# Each line: its name, the runs sent (one write each), the line it leaves.
# Every second line ends a turn, and the dog answers.
KEY_LINES = [
    ("Tab to the stops", [b"ab\tcd\tef"], b"ab      cd      ef"),
    ("Ctrl-Z and other control bytes", [b"a\x1ab\x01\x02", b"c\x1c\x1f\x0b"], b"abc"),
    ("Ctrl-U", [b"hello", b"\x15", b"bye"], b"bye"),
    ("Ctrl-W", [b"one two  ", b"\x17", b"three"], b"one three"),
    ("DEL", [b"abcd", b"\x7f\x7f", b"x"], b"abx"),
    ("Backspace back across the wrap", [b"x" * 83, b"\b" * 5, b"y"], b"x" * 78 + b"y"),
    ("a row and a half rubbed back key by key", [b"r" * 120] + [b"\b"] * 45 + [b"z"],
     b"r" * 75 + b"z"),
    ("Tab at the last columns", [b"t" * 78, b"\t", b"z"], b"t" * 78 + b"  z"),
]
# Typed while the dog answers the line before: a Tab rubbed back too little
# leaves "EXIT ", which must not end the door.
AHEAD = ("typed ahead: EXIT, Tab, three Backspaces", [b"EXIT\t", b"\b\b\b"], b"EXIT ")
# EXIT through Ctrl-U, Ctrl-Z and a Tab rubbed back whole.
LAST = [b"nej\x15", b"EXI\x1aT\t", b"\b\b\b\b", b"\r"]


def check_keys(door, tool, render, work, answers_txt):
    screens = Screens(tool, render)
    answer_s = longest_answer(answers_txt) * ANSWER_SECONDS_PER_CHAR + 5.0
    d = Door(door, os.path.join(work, "keys"), ",raw")
    at = d.opening()
    d.quiet("the opening")
    screens.alike(d.data(), "the opening")
    for i, (name, runs, line) in enumerate(KEY_LINES):
        for run in runs:
            d.send(run)
            time.sleep(0.02)
        d.quiet(name)
        rows, cursor = screens.alike(d.data(), name)
        shows_line(rows, cursor, line, name)
        if i == len(KEY_LINES) - 1:
            # The answer starts with the Enter; the next line goes while the
            # dog types it.
            d.send(b"\r")
            time.sleep(0.3)
            for run in AHEAD[1]:
                d.send(run)
                time.sleep(0.02)
        else:
            d.send(b"\r")
        if i % 2 == 1:
            wait_for(lambda: ANSWER_END in d.data()[at:], "the answer after %s" % name, answer_s)
            at = d.data().index(ANSWER_END, at) + len(ANSWER_END)
            d.quiet("the answer after %s" % name)
            screens.alike(d.data(), "the answer after %s" % name)
        check(d.proc.poll() is None, "the door ended after %s" % name)
    rows, cursor = screens.alike(d.data(), AHEAD[0])
    shows_line(rows, cursor, AHEAD[2], AHEAD[0])
    d.send(b"\r")
    time.sleep(0.5)
    check(d.proc.poll() is None, "the door ended on %r" % AHEAD[2])
    for run in LAST:
        d.send(run)
        time.sleep(0.02)
    d.ends(0, ENDS_S, "EXIT through Ctrl-U, Ctrl-Z, Tab and Backspace")
    screens.alike(d.data(), "the end")
    d.drop.check_written_back(d.started)


# --- rlogin ---------------------------------------------------------------------


def no_fields(d, tool, what):
    data = d.data()
    shown = "\n".join(screen(tool, data, False)[0]).encode("utf-8")
    for field in FIELDS:
        for name, text in (("sent", data), ("shown", shown), ("said", d.stderr())):
            check(field not in text, "%s: the handshake's %r is in what the door %s" % (
                what, field, name))


def check_rlogin(door, tool, render, work, answers_txt):
    answer_s = longest_answer(answers_txt) * ANSWER_SECONDS_PER_CHAR + 5.0
    d = Door(door, os.path.join(work, "rlogin"), ",rlogin")
    time.sleep(0.3)
    check(d.data() == b"", "the door spoke before the handshake: %r" % d.data()[:40])
    d.send(HANDSHAKE)
    at = d.opening()
    check(d.data()[:1] == b"\0", "the answer to the handshake is %r" % d.data()[:8])
    check(d.data()[1:2] != b"\0", "more than one zero byte answers the handshake")
    # A window-size message inside a line is no part of it.
    turns = [(b"hej" + WINDOW, b"\r", b"hej\r\n"), (b"du", b"\r", None),
             (b"vad" + WINDOW[:5], WINDOW[5:] + b"\r", b"vad\r\n"), (b"heter", b"\r", None)]
    for first, rest, echo in turns:
        d.send(first)
        time.sleep(0.05)
        d.send(rest)
        if echo is not None:
            wait_for(lambda: len(d.data()) >= at + len(echo), "the echo of %r" % echo, ECHO_S)
            got = d.data()[at:at + len(echo)]
            check(got == echo, "a line with a window-size message echoed %r" % got)
        else:
            wait_for(lambda: ANSWER_END in d.data()[at:], "the answer", answer_s)
            at = d.data().index(ANSWER_END, at) + len(ANSWER_END)
            d.caller.wait_quiet(QUIET_S, "the answer", ECHO_S)
            at = len(d.data())
            continue
        at += len(echo)
    d.send(b"EXIT\r")
    d.ends(0, ENDS_S, "rlogin: EXIT")
    d.drop.check_written_back(d.started)
    no_fields(d, tool, "rlogin")
    Screens(tool, render).alike(d.data()[1:], "rlogin: the end")

    # The same line handed over by a host: fd:N and stdio.
    for kind in ("fd", "stdio"):
        d = Door(door, os.path.join(work, "rlogin-" + kind), ",rlogin", kind)
        d.send(HANDSHAKE)
        d.opening()
        check(d.data()[:1] == b"\0", "%s,rlogin: the answer is %r" % (kind, d.data()[:8]))
        d.send(b"EXIT\r")
        d.ends(0, ENDS_S, "%s,rlogin: EXIT" % kind)
        d.drop.check_written_back(d.started)
        no_fields(d, tool, "%s,rlogin" % kind)

    # Handshakes refused: cut short (its time runs out), too long (at once),
    # not rlogin at all.
    refused = [("cut short", b"\0kalle99\0", HANDSHAKE_S + SLACK_S,
                b"\x01rlogin: no handshake in time.\r\n"),
               ("too long", b"\0" + b"a" * 300, SLACK_S, b"\x01rlogin: the handshake is too long.\r\n"),
               ("no zero byte", b"hej\r", SLACK_S,
                b"\x01rlogin: the connection does not start with a zero byte.\r\n")]
    # The call ends at once; the door itself sees the carrier gone when it
    # next waits for a key, after the opening it types regardless.
    doors = []
    for name, sent, within, answer in refused:
        d = Door(door, os.path.join(work, "rlogin-" + name.replace(" ", "-")), ",rlogin")
        d.send(sent)
        doors.append((d, name, within, answer, time.monotonic()))
    for d, name, within, answer, sent_at in doors:
        wait_for(lambda: d.caller.closed, "rlogin, a handshake %s: the call's end" % name,
                 max(0.1, sent_at + within - time.monotonic()))
        check(d.data() == answer, "rlogin, a handshake %s: the caller got %r" % (name, d.data()))
    for d, name, within, answer, sent_at in doors:
        d.ends(0, OPENING_S, "rlogin, a handshake %s" % name)
        d.drop.check_untouched()


# --- rawtelnet --------------------------------------------------------------------


def check_rawtelnet(door, tool, render, work, answers_txt):
    d = Door(door, os.path.join(work, "rawtelnet"), ",raw")
    d.send(bytes([IAC, DO, 1, IAC, WILL, 3]))
    at = d.opening()
    wire = d.data()
    for want in (bytes([IAC, WILL, 1]), bytes([IAC, WILL, 3]), bytes([IAC, DO, 3])):
        check(want in wire[:at], "the door did not answer as telnet: %r missing" % want)
    data = bytearray()
    TelnetReader().feed(wire, data)
    check(b"\xfd\x01" not in data and b"\xfb\x03" not in data and 255 not in data,
          "the caller's negotiation came back as text: %r" % bytes(data[:80]))
    d.send(b"hej\xff\xff\r\n")
    wait_for(lambda: b"hej\xff\xff\r\n" in d.data()[at:], "the echo of hej and a 255", ECHO_S)
    d.send(b"EXIT\r\n")
    d.ends(0, ENDS_S, "raw line answered as telnet: EXIT")
    d.drop.check_written_back(d.started)

    # A caller who types first: a later 255 is a byte, and nothing answers.
    d = Door(door, os.path.join(work, "rawbytes"), ",raw")
    at = d.opening()
    d.send(b"x")
    d.quiet("x")
    d.send(bytes([IAC, DO, 1]) + b"\r")
    wait_for(lambda: len(d.data()) >= at + 5, "the echo of x, 255, 253", ECHO_S)
    check(d.data()[at:at + 5] == b"x\xff\xfd\r\n", "a raw line echoed %r" % d.data()[at:at + 8])
    d.send(b"EXIT\r")
    d.ends(0, ENDS_S, "raw line: EXIT")
    check(bytes([IAC, WILL]) not in d.data(), "a raw line answered a late IAC")
    Screens(tool, render).alike(d.data(), "raw line: the end")


# --- utf8 -------------------------------------------------------------------------


def check_utf8(door, tool, render, work, answers_txt):
    d = Door(door, os.path.join(work, "utf8"), ",raw,utf8")
    wait_for(lambda: "pratstund:".encode() in d.data(), "the opening", OPENING_S)
    d.caller.wait_quiet(1.0, "the opening", OPENING_S)
    at = len(d.data())
    cases = [(b"\x8f\x99 " + "ÅÖ".encode() + b"\r", "ÅÖ ÅÖ\r\n".encode()),
             (b"jag heter s\x86 " + "å".encode() + b"\r", "jag heter så å\r\n".encode())]
    for sent, echo in cases:
        d.send(sent)
        wait_for(lambda: len(d.data()) >= at + len(echo), "the echo of %r" % sent, ECHO_S)
        got = d.data()[at:at + len(echo)]
        check(got == echo, "utf8 line: %r echoed as %r, want %r" % (sent, got, echo))
        at += len(echo)
    answer_s = longest_answer(answers_txt) * ANSWER_SECONDS_PER_CHAR + 5.0
    wait_for(lambda: ANSWER_END in d.data()[at:], "the answer", answer_s)
    d.send(b"EXIT\r")
    d.ends(0, answer_s, "utf8 line: EXIT")
    d.drop.check_written_back(d.started)


def main():
    check(len(sys.argv) == 7, "usage: line_screens.py CHECK DOOR SCREEN_TOOL VTERM_RENDER WORK "
          "ANSWERS_TXT")
    what = sys.argv[1]
    checks = {"keys": check_keys, "rlogin": check_rlogin, "rawtelnet": check_rawtelnet,
              "utf8": check_utf8}
    check(what in checks, "no check %r" % what)
    checks[what](*sys.argv[2:])


if __name__ == "__main__":
    run_main("line_screens", main)
