#!/usr/bin/env python3
"""The call log of the real door (VUFFEL_LOG), for call_log.sh.

    call_log.py DOOR

Each row runs the door headless, ends it one way and checks the log: one
start line (caller's name, port, rate, minutes left) and one end line with
the way out, every line whole, valid UTF-8 and stamped with the local time.
Then two nodes log into one file at once, a name full of control bytes
cannot forge a line, and logs that cannot be written (a missing directory,
a directory, a FIFO nobody reads, a full FIFO, a symbolic link) leave the
door running as ever: EXIT still ends it with exit code 0 and writes the
minutes back, as quickly as without a log. Exit status 0 means every row
held.
"""

import datetime
import os
import re
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from drop_tables import DOOR_SYS  # noqa: E402
from headless import Door, Failed, check, door_sys, wait_for  # noqa: E402

LINE = re.compile(rb"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}) (.*)\n")
START_REMOTE = b'node=1 start name="Anna Berg" port=COM1 rate=38400 minutes=45'
START_LOCAL = b'node=1 start name="Anna Berg" port=local rate=38400 minutes=45'


def events(path):
    """The log's events, each line checked whole, UTF-8 and stamped now."""
    with open(path, "rb") as f:
        data = f.read()
    check(data.endswith(b"\n"), "the log does not end with a line end: %r" % data[-80:])
    out = []
    for raw in data.splitlines(keepends=True):
        m = LINE.fullmatch(raw)
        check(m is not None, "a line out of shape: %r" % raw)
        raw.decode("utf-8")  # raises on a byte that is no UTF-8
        stamp = datetime.datetime.strptime(m.group(1).decode(), "%Y-%m-%d %H:%M:%S %z")
        check(abs(stamp.timestamp() - time.time()) < 300, "a stamp far from now: %r" % m.group(1))
        out.append(m.group(2))
    return out


class Node:
    """A BBS home with one node's DOOR.SYS, and the log beside it."""

    def __init__(self, work, folder, node=1, **fields):
        self.home = os.path.join(work, folder)
        self.log = os.path.join(self.home, "calls.log")
        self.nodes = {}
        os.makedirs(self.home)
        self.add(node, **fields)

    def add(self, node, **fields):
        d = os.path.join(self.home, "NODE%d" % node)
        os.makedirs(d)
        path = os.path.join(d, "DOOR.SYS")
        if fields.get("missing"):
            return
        fields = {"minutes": "45", **fields}
        with open(path, "wb") as f:
            f.write(door_sys(52, **fields))
        self.nodes[node] = path

    def minutes_left(self, node=1):
        with open(self.nodes[node], "rb") as f:
            return f.read().split(b"\r\n")[DOOR_SYS.index("Minutes")]


started = []  # every door of the row, killed after it if still running


def door(args, node, n=1, remote=True, log=None):
    env = {"VUFFEL_LOG": log if log is not None else node.log}
    d = Door(args.door, node.home, node=n, remote=remote, env=env)
    started.append(d)
    return d


def wait_for_start(node, timeout=30):
    wait_for(lambda: os.path.exists(node.log) and b" start " in open(node.log, "rb").read(),
             "the start line", timeout)


# --- The rows: each returns the events it expects ------------------------------

def row_exit(args, work):
    node = Node(work, "exit")
    d = door(args, node).start()
    d.connect()
    d.opening_done()
    d.caller.send(b"exit\r")
    d.check_end(0, 10)
    got = events(node.log)
    check(len(got) == 2 and got[0] == START_REMOTE and re.fullmatch(rb"node=1 end exit minutes=4[45]", got[1]),
          "events %r" % got)
    check(got[1].endswith(b"=" + node.minutes_left()), "the log says %r, the drop file %r" % (got[1], node.minutes_left()))


def ends_remote(how, want):
    def row(args, work):
        node = Node(work, "remote-" + how)
        d = door(args, node).start()
        d.connect()
        d.opening_done()
        if how == "hang-up":
            d.caller.hang_up()
        else:
            d.signal(getattr(signal, how.upper()))
        d.check_end(0, 10)
        check(events(node.log) == [START_REMOTE, want], "events %r" % events(node.log))
    return row


def ends_local(sig, code, want, **fields):
    def row(args, work):
        node = Node(work, "local-%s" % (sig or "self"), port="COM0:", **fields)
        d = door(args, node, remote=False).start()
        if sig is not None:
            wait_for_start(node)
            d.signal(sig)
        d.check_end(code, 20)
        start = START_LOCAL.replace(b"minutes=45", b"minutes=" + fields.get("minutes", "45").encode())
        check(events(node.log) == [start, want], "events %r" % events(node.log))
    return row


def row_fatal(args, work):
    node = Node(work, "fatal", missing=True)
    d = door(args, node, remote=False).start()
    d.check_end(99, 20)
    want = b'node=1 end fatal message="Can\'t read: C:\\\\NODE1\\\\DOOR.SYS"'
    check(events(node.log) == [want], "events %r" % events(node.log))


def row_name(args, work):
    """Control bytes cannot end the line or the quoted name early; code page
    437 comes out as UTF-8. (A DOOR.SYS line can hold no CR or LF.)"""
    name = b'\x8fsa "Eve" \\ \x1b[2J\x07\x7f\x0c\x0b\x00\x99'
    node = Node(work, "name", port="COM0:", name=name)
    d = door(args, node, remote=False).start()
    wait_for_start(node)
    d.signal(signal.SIGTERM)
    d.check_end(0, 20)
    want = ('node=1 start name="\u00c5sa \\"Eve\\" \\\\ \\x1B[2J\\x07\\x7F\\x0C\\x0B\\x00\u00d6" '
            "port=local rate=38400 minutes=45").encode()
    got = events(node.log)
    check(got == [want, b"node=1 end sigterm"], "events %r, want %r" % (got, want))


def row_two_nodes(args, work):
    node = Node(work, "two-nodes")
    node.add(2)
    doors = [door(args, node, n=n).start() for n in (1, 2)]
    for d in doors:
        d.connect()
    for d in doors:
        d.opening_done()
    for d in doors:  # both leave at once
        d.caller.send(b"exit\r")
    for d in doors:
        d.check_end(0, 10)
    got = events(node.log)
    check(len(got) == 4, "events %r" % got)
    for n in (1, 2):
        mine = [e for e in got if e.startswith(b"node=%d " % n)]
        check(len(mine) == 2 and mine[0] == START_REMOTE.replace(b"node=1", b"node=%d" % n)
              and re.fullmatch(rb"node=%d end exit minutes=4[45]" % n, mine[1]) is not None,
              "node %d's events %r" % (n, mine))


def unwritable(kind):
    """EXIT with a log that cannot be written: the door runs and ends as
    ever, and no sooner or later than the EXIT needs."""
    def row(args, work):
        node = Node(work, "unwritable-" + kind)
        log = node.log
        reader = None
        if kind == "missing-directory":
            log = os.path.join(node.home, "no", "such", "calls.log")
        elif kind == "directory":
            os.makedirs(log)
        elif kind == "fifo":
            os.mkfifo(log)
        elif kind == "full-fifo":
            os.mkfifo(log)
            reader = os.open(log, os.O_RDONLY | os.O_NONBLOCK)
            filler = os.open(log, os.O_WRONLY | os.O_NONBLOCK)
            try:
                while True:
                    os.write(filler, b"f" * 4096)
            except BlockingIOError:
                pass
            os.close(filler)
        elif kind == "symlink":
            target = os.path.join(work, "not-the-log")
            with open(target, "wb") as f:
                f.write(b"untouched\n")
            os.symlink(target, log)
        try:
            d = door(args, node, log=log).start()
            d.connect()
            d.opening_done()
            sent = time.monotonic()
            d.caller.send(b"exit\r")
            d.check_end(0, 10)
            took = time.monotonic() - sent
            check(took < 2.0, "EXIT took %.1f s to end the door" % took)
            check(re.fullmatch(rb"4[45]", node.minutes_left()) is not None, "the minutes left are %r" % node.minutes_left())
            if kind == "symlink":
                with open(target, "rb") as f:
                    check(f.read() == b"untouched\n", "the log's link was followed")
            if reader is not None:
                data = b""
                try:
                    while True:
                        chunk = os.read(reader, 65536)
                        if not chunk:
                            break
                        data += chunk
                except BlockingIOError:
                    pass
                check(set(data) == {ord("f")}, "a line went into the full FIFO")
        finally:
            if reader is not None:
                os.close(reader)
    return row


ROWS = [
    ("exit", row_exit),
    ("carrier-lost", ends_remote("hang-up", b"node=1 end carrier-lost")),
    ("sighup-remote", ends_remote("sighup", b"node=1 end sighup")),
    ("sigterm-remote", ends_remote("sigterm", b"node=1 end sigterm")),
    ("sighup-local", ends_local(signal.SIGHUP, 0, b"node=1 end sighup")),
    ("sigterm-local", ends_local(signal.SIGTERM, 0, b"node=1 end sigterm")),
    ("sigint", ends_local(signal.SIGINT, 255, b"node=1 end ctrl-break")),
    ("sigsegv", ends_local(signal.SIGSEGV, -signal.SIGSEGV, b"node=1 end crash signal=SIGSEGV")),
    ("time-up", ends_local(None, 0, b"node=1 end time-up", minutes="0")),
    ("fatal", row_fatal),
    ("name", row_name),
    ("two-nodes", row_two_nodes),
] + [("unwritable-" + k, unwritable(k))
     for k in ("missing-directory", "directory", "fifo", "full-fifo", "symlink")]


# The rows in groups, so that each group can run as a test of its own.
GROUPS = {
    "remote": ("exit", "carrier-lost", "sighup-remote", "sigterm-remote"),
    "local": ("sighup-local", "sigterm-local", "sigint", "sigsegv", "time-up"),
    "nodes": ("fatal", "name", "two-nodes"),
    "unwritable": tuple(name for name, _ in ROWS if name.startswith("unwritable-")),
}
assert sorted(sum(GROUPS.values(), ())) == sorted(name for name, _ in ROWS), "a row in no group"


def main():
    """call_log.py DOOR [GROUP...]: the rows of the groups given, or all."""
    class Args:
        door = os.path.abspath(sys.argv[1])
    unknown = [g for g in sys.argv[2:] if g not in GROUPS]
    if unknown:
        sys.exit("unknown group %s (groups: %s)" % (unknown[0], " ".join(GROUPS)))
    wanted = set(sum((GROUPS[g] for g in sys.argv[2:]), ())) or set(name for name, _ in ROWS)
    work = tempfile.mkdtemp(prefix="vuffel-log.")
    failures = 0
    try:
        for name, fn in ROWS:
            if name not in wanted:
                continue
            try:
                fn(Args, work)
                print("ok: %s" % name)
            except Failed as e:
                failures += 1
                print("FAIL: %s: %s" % (name, e))
            finally:
                for d in started:
                    d.kill()
                started.clear()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
