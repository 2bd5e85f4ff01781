#!/usr/bin/env python3
"""A DOOR.SYS of a million lines on every way out of the real door.

    dropfile_huge.py DOOR [--lines N] [--line-bytes B]

Each row runs the door headless on a raw TCP line with a DOOR.SYS of N lines
(LF line ends, as Linux BBSes write them) and ends it one way: EXIT, the
caller hanging up, SIGTERM, SIGHUP, the time used up, a fatal error. Every
row must end with its own exit code and no crash or sanitizer report, leave
DOOR.SYS byte for byte as it was (EXIT: all but line 19, which holds the
minutes left), and keep the door's peak memory (VmHWM before the way out,
and the whole run's peak from wait4) within twice the file's size above
what the door holds with a 52-line file. Prints the figures.
"""

import argparse
import os
import re
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from drop_tables import DOOR_SYS  # noqa: E402
from headless import Door, Failed, check, door_sys  # noqa: E402

MINUTES = 45
SMALL_LINES = 52
BOUND = 2.0  # the door may hold this many times the file on top of a small file's run


def write_huge(path, lines, line_bytes, **fields):
    """door_sys for the first 52 lines, then lines of `line_bytes` bytes and
    an LF to make up `lines`, written a batch at a time: the driver's own
    memory must stay small, or the door's whole-run peak would show it."""
    with open(path, "wb") as f:
        f.write(door_sys(min(lines, SMALL_LINES), end=b"\n", **fields))
        pad = b"x" * max(0, line_bytes - 1)
        batch = max(1, (1 << 20) // (line_bytes + 1))  # about a megabyte at a time
        for first in range(SMALL_LINES + 1, lines + 1, batch):
            last = min(lines, first + batch - 1)
            f.write(b"".join(b"%d%s\n" % (n % 10, pad) for n in range(first, last + 1)))
    return os.path.getsize(path)


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 16), fb.read(1 << 16)
            if x != y:
                return False
            if not x:
                return True


def lines_of(path):
    with open(path, "rb") as f:
        for line in f:
            yield line


class Row:
    def __init__(self, name, end, code, written_back=False, fields=None, needs_caller=True):
        self.name, self.end, self.code = name, end, code
        self.written_back, self.fields, self.needs_caller = written_back, fields or {}, needs_caller


def end_exit(d):
    d.caller.send(b"exit\r")


def end_hangup(d):
    d.caller.hang_up()


def end_signal(sig):
    return lambda d: d.signal(sig)


def end_by_itself(d):
    pass


ROWS = [
    Row("exit", end_exit, 0, written_back=True),
    Row("hangup", end_hangup, 0),
    Row("sigterm", end_signal(signal.SIGTERM), 0),
    Row("sighup", end_signal(signal.SIGHUP), 0),
    # No minutes left: the door ends at its first look at the time.
    Row("time-up", end_by_itself, 0, fields={"minutes": "0"}),
    # A rate of 0 opens no port: the fatal report, after the whole file was read.
    Row("fatal", end_by_itself, 99, fields={"rate": "0"}, needs_caller=False),
]


def run(door, work, row, lines, line_bytes):
    """One run; returns the VmHWM before the way out (None when the door
    ends by itself) and the whole run's peak, in kB, and the file's size."""
    home = os.path.join(work, "%s-%d" % (row.name, lines))
    node = os.path.join(home, "NODE1")
    os.makedirs(node)
    fields = {"minutes": str(MINUTES)}
    fields.update(row.fields)
    drop = os.path.join(node, "DOOR.SYS")
    size = write_huge(drop, lines, line_bytes, **fields)
    os.utime(drop, (946684800, 946684800))  # an old time stamp, so that a rewrite shows
    orig = os.path.join(home, "DOOR.SYS.orig")
    shutil.copyfile(drop, orig)
    d = Door(door, home, measure=True)
    try:
        d.start()
        hwm = None
        if row.needs_caller:
            d.connect()
            if row.end is not end_by_itself:
                d.opening_done(120)
                hwm = d.vm_hwm_kb()
                row.end(d)
        d.check_end(row.code, 120)
        if not row.written_back:
            check(same_bytes(drop, orig), "DOOR.SYS changed")
            check(os.stat(drop).st_mtime == 946684800, "DOOR.SYS rewritten")
        else:
            count = 0
            for n, (a, b) in enumerate(zip(lines_of(orig), lines_of(drop)), 1):
                count = n
                if n == DOOR_SYS.lines[DOOR_SYS.write_back]:
                    check(re.fullmatch(rb"[0-9]+\n", b) is not None and MINUTES - 2 <= int(b) <= MINUTES,
                          "line %d is %r" % (n, b[:50]))
                else:
                    check(a == b, "line %d changed: %r -> %r" % (n, a[:50], b[:50]))
            check(count == lines and os.path.getsize(drop) == size,
                  "DOOR.SYS has %d lines of %d, %d bytes" % (count, lines, os.path.getsize(drop)))
        return hwm, d.maxrss_kb, size
    finally:
        d.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("door")
    ap.add_argument("--lines", type=int, default=1000000)
    ap.add_argument("--line-bytes", type=int, default=10)
    args = ap.parse_args()
    args.door = os.path.abspath(args.door)
    work = tempfile.mkdtemp(prefix="vuffel-huge.")
    failures = 0
    try:
        # What the door holds with a file of 52 lines, read where it waits
        # for a key: the base that the huge file's figures are measured from.
        base, _, _ = run(args.door, work, ROWS[0], SMALL_LINES, args.line_bytes)
        print("base: VmHWM %d kB with %d lines" % (base, SMALL_LINES))
        for row in ROWS:
            try:
                hwm, peak, size = run(args.door, work, row, args.lines, args.line_bytes)
                figures = {"peak": peak}
                if hwm is not None:
                    figures["VmHWM before the end"] = hwm
                for what, kb in figures.items():
                    over = (kb - base) * 1024.0 / size
                    print("%s: %s %d kB, %.2f x the file's %d bytes over the base"
                          % (row.name, what, kb, over, size))
                    check(over <= BOUND, "%s %.2f x the file's size over the base" % (what, over))
                print("ok: %s" % row.name)
            except Failed as e:
                failures += 1
                print("FAIL: %s: %s" % (row.name, e))
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
