#!/usr/bin/env python3
"""Calls the real door takes from a drop file other than DOOR.SYS, or from
no drop file at all, for dropfile_calls.sh.

    dropfile_calls.py MODE DOOR TMPDIR ANSWERS_TXT

MODE:
  dorinfo   the caller on COM1 (the host's pty, the door's standard input
            and output) from <home>/NODE2/DORINFO1.DEF beside the node's
            own <home>/NODE2/DORINFO2.DEF, which wins: `vuffel /N2`
  caller    no drop file: `vuffel --com1=stdio --caller=Anna --minutes=5`
            on the host's pty, with a node folder's DOOR.SYS there that
            must stay unread and unwritten, and no home at all
  caller-ws the same on a WebSocket line, `--com1=stdio,ws --no-screen`:
            the connection is handed over, as one door a connection has
            it, and a WebSocket client makes the upgrade on it

Each runs the opening, two turns and EXIT, and checks exit code 0, nothing
on standard error, the pty's modes as before, the call log's start (the
caller's name, COM1, the rate and the minutes the file or the options give)
and end, and every drop file byte for byte as it was, with nothing new in
the home.
"""

import asyncio
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import vt_call  # noqa: E402
from caller import check, colour, fail, run_main, wait_for  # noqa: E402
from drop_tables import DORINFO  # noqa: E402
from host_entries import (  # noqa: E402
    HostPty, host_env, run_mode, stderr_text, two_turns, vt_call_children, wait_exit)
from vt_call import Line  # noqa: E402


def dorinfo_text(port, rate, first, last, minutes, end=b"\r\n"):
    """A DORINFO1.DEF: the values where the door's table has them, every
    other line as an RBBS writes it (a word)."""
    values = {DORINFO.lines["Port"]: port, DORINFO.lines["Rate"]: rate,
              DORINFO.lines["Name"]: first, DORINFO.second["Name"]: last,
              DORINFO.lines["Minutes"]: minutes}
    return b"".join(values.get(n, b"OTHER%d" % n) + end for n in range(1, DORINFO.size() + 2))


def tree(top):
    """Every file under `top` with its bytes."""
    out = {}
    for folder, _, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, top)] = f.read()
    return out


def log_events(path):
    with open(path, "rb") as f:
        return [re.sub(rb"^\S+ \S+ \S+ ", b"", line).decode() for line in f.read().splitlines()]


def chat(door, tmp, answers_txt, args, env, cwd, name):
    """The call on the host's pty: two turns and EXIT, exit code 0, the
    pty as it was, nothing on standard error."""
    host = HostPty()
    err = os.path.join(tmp, "stderr")
    vt_call.NAME = name  # the dog's answers may name the caller
    with open(err, "wb") as e:
        proc = host.start(door, args, env, cwd, e)
    line = Line(host.master, False, os.path.join(tmp, "received"))
    two_turns(line, lambda b: os.write(host.master, b), b"\r", answers_txt)
    wait_exit(proc, name)
    line.quiet("after the door ended")
    check(stderr_text(err) == b"", "standard error: %r" % stderr_text(err)[:500])
    host.check_modes(name)


def check_log(log, start, minutes):
    events = log_events(log)
    check(len(events) == 2, "the call log holds %r, want a start and an end" % events)
    check(events[0] == start, "the call log's start is %r, want %r" % (events[0], start))
    ends = ["%s end exit minutes=%d" % (start.split(" ")[0], m) for m in (minutes, minutes - 1)]
    check(events[1] in ends, "the call log's end is %r, want one of %r" % (events[1], ends))


def dorinfo(door, tmp, answers_txt):
    home = os.path.join(tmp, "bbs")
    os.makedirs(os.path.join(home, "NODE2"))
    files = {"NODE2/DORINFO2.DEF": dorinfo_text(b"COM1", b"19200 BAUD,N,8,1", b"Anna", b"Berg",
                                                b"45"),
             "NODE2/DORINFO1.DEF": dorinfo_text(b"COM0", b"0 BAUD,N,8,1", b"Not", b"This", b"9")}
    for rel, data in files.items():
        with open(os.path.join(home, rel), "wb") as f:
            f.write(data)
    log = os.path.join(tmp, "calls.log")
    chat(door, tmp, answers_txt, ["/N2"], host_env(home, {"VUFFEL_LOG": log}),
         os.path.join(home, "NODE2"), "Anna Berg")
    check_log(log, 'node=2 start name="Anna Berg" port=COM1 rate=19200 minutes=45', 45)
    check(tree(home) == files, "the drop files changed: %r" % sorted(tree(home)))


def no_home(tmp):
    """A folder with a node's DOOR.SYS that a call without a drop file must
    leave unread, and the environment of a service without a BBS: the
    folder, its files, the call log and the environment."""
    home = os.path.join(tmp, "bbs")
    os.makedirs(os.path.join(home, "NODE1"))
    files = {"NODE1/DOOR.SYS": b"COM0:\r\n" * 52}
    with open(os.path.join(home, "NODE1/DOOR.SYS"), "wb") as f:
        f.write(files["NODE1/DOOR.SYS"])
    log = os.path.join(tmp, "calls.log")
    env = host_env(home, {"VUFFEL_LOG": log})
    del env["VIRVELIN"]  # a service without a BBS has no home to give
    return home, files, log, env


def caller(door, tmp, answers_txt):
    home, files, log, env = no_home(tmp)
    chat(door, tmp, answers_txt, ["--com1=stdio", "--caller=Anna", "--minutes=5"], env, home,
         "Anna")
    check_log(log, 'node=1 start name="Anna" port=COM1 rate=115200 minutes=5', 5)
    check(tree(home) == files, "the home changed: %r" % sorted(tree(home)))


def caller_ws(door, tmp, answers_txt):
    import websockets  # Debian's python3-websockets, as the other WebSocket tests use
    home, files, log, env = no_home(tmp)
    ours, theirs = socket.socketpair()
    err = os.path.join(tmp, "stderr")
    with open(err, "wb") as e:
        proc = subprocess.Popen([door, "--com1=stdio,ws", "--caller=Anna", "--minutes=5",
                                 "--no-screen"], stdin=theirs, stdout=theirs, stderr=e,
                                env=env, cwd=home)
    vt_call_children.append(proc)
    theirs.close()
    got = bytearray()
    loop = asyncio.new_event_loop()

    async def until(want, what, timeout=15.0):
        deadline = time.monotonic() + timeout
        while want not in got:
            left = deadline - time.monotonic()
            if left <= 0:
                fail("%s: not received within %.0f s; the last bytes: %r"
                     % (what, timeout, bytes(got[-200:])))
            try:
                got.extend(await asyncio.wait_for(ws.recv(), left))
            except asyncio.TimeoutError:
                pass
        at = got.index(want) + len(want)
        del got[:at]

    async def call():
        nonlocal ws
        ws = await websockets.connect("ws://127.0.0.1/", sock=ours, subprotocols=["binary"],
                                      ping_interval=None, open_timeout=10)
        check(ws.subprotocol == "binary",
              "the door chose %r, binary was asked for" % ws.subprotocol)
        # The greeting is typed as the answers are, typos and all.
        await until("för en pratstund:".encode("cp437") + b"\r\n\r\n" + colour(9), "the opening")
        await until(b"\r\n\r\n" + colour(7), "the end of the greeting")
        for n in (1, 2):
            await ws.send(b"hej vuffel\r")
            await until(b"hej vuffel\r\n", "turn %d: the echo of the first line" % n)
            await ws.send(b"hur mar du?\r")
            await until(b"hur mar du?\r\n" + colour(9),
                        "turn %d: the second line and the answer" % n)
            await until(b"\r\n\r\n" + colour(7), "turn %d: the end of the answer" % n)
        await ws.send(b"EXIT\r")
        await until(b"EXIT\r\n", "the echo of EXIT")
        # The door ends the call with its close.
        await asyncio.wait_for(ws.wait_closed(), 10)

    ws = None
    loop.run_until_complete(call())
    wait_for(lambda: proc.poll() is not None, "the door to end after EXIT", timeout=10.0)
    check(proc.returncode == 0, "exit code %r after EXIT, want 0" % proc.returncode)
    loop.close()
    ours.close()
    check(stderr_text(err) == b"", "standard error: %r" % stderr_text(err)[:500])
    check_log(log, 'node=1 start name="Anna" port=COM1 rate=115200 minutes=5', 5)
    check(tree(home) == files, "the home changed: %r" % sorted(tree(home)))


def main():
    mode, door, tmp, answers_txt = sys.argv[1:]
    door = os.path.abspath(door)
    modes = {"dorinfo": dorinfo, "caller": caller, "caller-ws": caller_ws}
    run_mode("dropfile_calls", modes, mode, door, tmp, answers_txt)


if __name__ == "__main__":
    run_main("dropfile_calls", main)
