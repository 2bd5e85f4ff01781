"""Asks the terminal on TTY whether DEC private mode MODE is set (DECRQM)
and prints its answer: 1 set, 2 reset, 0 not known, 3 or 4 permanently set
or reset; nothing and exit status 1 when no answer came within SECS.

    decrqm.py TTY MODE [SECS]

The terminal's modes are set so that the answer is read at once and not
echoed, and put back as they were.
"""
import os
import re
import select
import sys
import termios
import time


def main(tty, mode, secs="2"):
    fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
    saved = termios.tcgetattr(fd)
    raw = termios.tcgetattr(fd)
    raw[3] &= ~(termios.ICANON | termios.ECHO)
    raw[6][termios.VMIN] = 0
    raw[6][termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, raw)
    try:
        os.write(fd, f"\x1b[?{mode}$p".encode())
        got = b""
        give_up = time.monotonic() + float(secs)
        answer = re.compile(rb"\x1b\[\?" + mode.encode() + rb";(\d)\$y")
        while time.monotonic() < give_up:
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                got += os.read(fd, 64)
            m = answer.search(got)
            if m:
                print(m.group(1).decode())
                return 0
        return 1
    finally:
        termios.tcsetattr(fd, termios.TCSANOW, saved)
        os.close(fd)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
