#!/usr/bin/env python3
"""The caller's screen beside the sysop's, end to end.

    vt_screens.py PORT RENDER ANSWERS_TXT TMUX_SOCKET SESSION TMPDIR TURNS

The door runs in tmux pane SESSION (80 x 25) with COM1 on listen:PORT,raw.
This caller connects, checks every byte as vt_call.py does, and renders all
it received with RENDER (vterm_render: libvterm, fed UTF-8 made here from
code page 437 by Python's own codec). After the opening screen and after the
dog's answer of each of TURNS turns (the fourth answer starts on a cleared
screen), the rendered screen must equal the pane: every glyph, the colours
of every glyph, the background of every blank, and the cursor. Then it types
EXIT and the door must hang up. Exit status 0 means all held; the differences are printed otherwise.
"""

import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pane  # noqa: E402
import vt_call  # noqa: E402
from caller import fail, run_main  # noqa: E402
from ports import HOST  # noqa: E402

SETTLE = 15.0  # the sysop's terminal may draw a moment after the line


def tmux(sock, *args):
    return subprocess.run(["tmux", "-L", sock] + list(args), check=True,
                          capture_output=True, text=True).stdout


def pane_cells(sock, session):
    """Rows of (glyph, PC attribute) as the pane shows them."""
    text = tmux(sock, "capture-pane", "-p", "-e", "-t", session)
    try:
        parsed = pane.parse_escaped(text, strict=True)
    except pane.UnknownRendition as e:
        fail("the pane shows a rendition these checks do not know: %r" % str(e))
    rows = []
    for line in parsed[:25]:
        row = [(ch, sgr.pc()) for ch, sgr in line]
        # tmux leaves out the blanks at the end of a row that show no colour.
        row += [(" ", 0x07)] * (80 - len(row))
        rows.append(row[:80])
    while len(rows) < 25:
        rows.append([(" ", 0x07)] * 80)
    x, y = tmux(sock, "display", "-p", "-t", session, "#{cursor_x} #{cursor_y}").split()
    return rows, (int(x) + 1, int(y) + 1)


def rendered(render, received):
    utf8 = "".join(chr(b) if b < 128 else bytes([b]).decode("cp437") for b in received).encode()
    out = subprocess.run([render], input=utf8, capture_output=True, check=False)
    if out.returncode != 0:
        fail("vterm_render: exit code %d: %s" % (out.returncode, out.stderr.decode()))
    lines = out.stdout.decode().split("\n")
    rows = []
    for y in range(25):
        glyphs, attrs = lines[y], lines[25 + y]
        rows.append([(glyphs[x], int(attrs[2 * x:2 * x + 2], 16)) for x in range(80)])
    _, cx, cy = lines[50].split()
    return rows, (int(cx), int(cy))


def differences(caller, sysop):
    out = []
    for y in range(25):
        for x in range(80):
            (cc, ca), (sc, sa) = caller[0][y][x], sysop[0][y][x]
            blank = cc == " " and sc == " "
            same = cc == sc and ((ca & 0x70) == (sa & 0x70) if blank else ca == sa)
            if not same:
                out.append("column %d, row %d: caller %r %02Xh, sysop %r %02Xh" %
                           (x + 1, y + 1, cc, ca, sc, sa))
    if caller[1] != sysop[1]:
        out.append("cursor: caller %r, sysop %r" % (caller[1], sysop[1]))
    return out


def text_since_clear(received):
    """Whether anything printable came since the last clear of the screen
    (or since the start): then the caller's screen cannot be blank. After
    a clear, the dog's silent answer leaves it blank, as it should."""
    tail = received[max(0, received.rfind(b"\x1b[2J")):]
    tail = re.sub(rb"\x1b\[[0-9;?]*[@-~]", b"", tail)
    return any(b > 0x20 and b != 0x7F for b in tail)


def compare(stage, render, received, sock, session):
    caller = rendered(render, received)
    if text_since_clear(received) and not any(ch != " " for row in caller[0] for ch, _ in row):
        fail("%s: the caller's screen is empty" % stage)
    deadline = time.monotonic() + SETTLE
    while True:
        diff = differences(caller, pane_cells(sock, session))
        if not diff:
            print("vt_screens: %s: the two screens agree" % stage)
            return
        if time.monotonic() > deadline:
            sys.stderr.write("--- the sysop's pane:\n" + tmux(sock, "capture-pane", "-p", "-t", session))
            fail("%s: %d cells differ, first:\n  %s" % (stage, len(diff), "\n  ".join(diff[:12])))
        time.sleep(0.2)


def main():
    port, render, answers_txt, sock, session, tmp, turns = sys.argv[1:8]
    deadline = time.monotonic() + vt_call.TIMEOUT
    while True:
        try:
            s = socket.create_connection((HOST, int(port)), timeout=1.0)
            break
        except OSError:
            if time.monotonic() > deadline:
                fail("no door listens on port " + port)
            time.sleep(0.1)
    s.settimeout(None)
    line = vt_call.Line(s.fileno(), False, os.path.join(tmp, "received"))
    row = vt_call.opening(line)
    compare("the opening screen", render, line.buf, sock, session)
    for n in range(1, int(turns) + 1):
        row = vt_call.turn(line, s.sendall, b"\r", answers_txt, row)
        compare("answer %d" % n, render, line.buf, sock, session)
    vt_call.leave(line, s.sendall, b"\r")
    # The door hangs up after EXIT and sends nothing more.
    deadline = time.monotonic() + 10
    while not line.closed and time.monotonic() < deadline:
        line.quiet("after EXIT")
    if not line.closed:
        fail("the door did not hang up after EXIT")
    s.close()


if __name__ == "__main__":
    run_main("vt_screens", main)
