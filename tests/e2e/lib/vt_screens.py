#!/usr/bin/env python3
"""The caller's screen beside the sysop's, end to end.

    vt_screens.py PORT RENDER REPLIES_CPP TMUX_SOCKET SESSION TMPDIR TURNS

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
import vt_call  # noqa: E402

SETTLE = 15.0  # the sysop's terminal may draw a moment after the line
PC_OF_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def tmux(sock, *args):
    return subprocess.run(["tmux", "-L", sock] + list(args), check=True,
                          capture_output=True, text=True).stdout


def pane_cells(sock, session):
    """Rows of (glyph, PC attribute) as the pane shows them, parsed from the
    SGR that capture-pane -e writes, carried from row to row."""
    text = tmux(sock, "capture-pane", "-p", "-e", "-t", session).split("\n")
    fg, bg, bold, blink = None, None, False, False
    rows = []
    for line in text[:25]:
        row = []
        for m in re.finditer(r"\x1b\[([0-9;:]*)m|(.)", line):
            if m.group(2) is not None:
                f = 7 if fg is None else fg
                if bold:
                    f |= 8
                attr = f | ((0 if bg is None else bg) & 7) << 4 | (0x80 if blink else 0)
                row.append((m.group(2), attr))
                continue
            codes = [int(c) if c else 0 for c in re.split("[;:]", m.group(1))]
            i = 0
            while i < len(codes):
                c = codes[i]
                if c == 0:
                    fg, bg, bold, blink = None, None, False, False
                elif c == 1:
                    bold = True
                elif c == 22:
                    bold = False
                elif c == 5:
                    blink = True
                elif c == 25:
                    blink = False
                elif 30 <= c <= 37:
                    fg = PC_OF_ANSI[c - 30]
                elif 90 <= c <= 97:
                    fg = PC_OF_ANSI[c - 90] | 8
                elif c == 39:
                    fg = None
                elif 40 <= c <= 47:
                    bg = PC_OF_ANSI[c - 40]
                elif 100 <= c <= 107:
                    bg = PC_OF_ANSI[c - 100] | 8
                elif c == 49:
                    bg = None
                elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5 and codes[i + 2] < 16:
                    n = codes[i + 2]
                    v = PC_OF_ANSI[n & 7] | (n & 8)
                    if c == 38:
                        fg = v
                    else:
                        bg = v
                    i += 2
                else:
                    vt_call.fail("the pane shows a rendition these checks do not know: %r" % m.group(0))
                i += 1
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
        vt_call.fail("vterm_render: exit code %d: %s" % (out.returncode, out.stderr.decode()))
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


def compare(stage, render, received, sock, session):
    caller = rendered(render, received)
    if not any(ch != " " for row in caller[0] for ch, _ in row):
        vt_call.fail("%s: the caller's screen is empty" % stage)
    deadline = time.monotonic() + SETTLE
    while True:
        diff = differences(caller, pane_cells(sock, session))
        if not diff:
            print("vt_screens: %s: the two screens agree" % stage)
            return
        if time.monotonic() > deadline:
            sys.stderr.write("--- the sysop's pane:\n" + tmux(sock, "capture-pane", "-p", "-t", session))
            vt_call.fail("%s: %d cells differ, first:\n  %s" % (stage, len(diff), "\n  ".join(diff[:12])))
        time.sleep(0.2)


def main():
    port, render, replies, sock, session, tmp, turns = sys.argv[1:8]
    deadline = time.monotonic() + vt_call.TIMEOUT
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", int(port)), timeout=1.0)
            break
        except OSError:
            if time.monotonic() > deadline:
                vt_call.fail("no door listens on port " + port)
            time.sleep(0.1)
    s.settimeout(None)
    line = vt_call.Line(s.fileno(), False, os.path.join(tmp, "received"))
    row = vt_call.opening(line)
    compare("the opening screen", render, line.buf, sock, session)
    for n in range(1, int(turns) + 1):
        row = vt_call.turn(line, s.sendall, b"\r", replies, row)
        compare("answer %d" % n, render, line.buf, sock, session)
    vt_call.leave(line, s.sendall, b"\r")
    # The door hangs up after EXIT and sends nothing more.
    deadline = time.monotonic() + 10
    while not line.closed and time.monotonic() < deadline:
        line.quiet("after EXIT")
    if not line.closed:
        vt_call.fail("the door did not hang up after EXIT")
    s.close()


if __name__ == "__main__":
    main()
