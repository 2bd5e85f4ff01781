#!/usr/bin/env python3
"""What a hostile or unusual caller sends, against the door itself.

    line_hostile.py CHECK DOOR WORK

flood   a telnet caller sends IAC DO 5 and IAC WILL 5 in a loop and reads
        nothing: the door's peak memory stays within 1 MiB of its figure
        after the opening, and the call ends as a lost carrier (exit code 0,
        DOOR.SYS untouched) within 35 s.
sb      a telnet caller sends IAC SB 24 and no IAC SE, then CR LF EXIT CR LF
        at once: that much is swallowed, but EXIT typed 3 s later ends the
        door with exit code 0 within a second.
lf      a caller whose client sends LF for Enter (nc, socat, plink -raw from
        a cooked terminal), on a raw socket, on telnet, on stdio as pipes and
        as a pty: its line is echoed, and EXIT LF ends the door.
utf8    a caller typing UTF-8 on a code-page-437 line: the door echoes its
        å ä ö as code page 437 and EXIT typed as "exit" in any case ends it;
        bytes typed in code page 437 are echoed as they came.
osc     a terminal's OSC, DCS and APC strings (a title set, a colour
        report) vanish whole: EXIT right after them ends the door.
Exit status 0 means all held.
"""

import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from caller import (  # noqa: E402
    MEASURE_ASAN, SampleDropFile, check, check_clean, listen_on_free_port, run_main, start,
    vm_hwm_kb)
from line_caller import (  # noqa: E402
    ANSWER_SECONDS_PER_CHAR, Call, Failed, longest_answer, opening_end)
from ports import HOST  # noqa: E402

IAC, SB, WILL, DO = b"\xff", b"\xfa", b"\xfb", b"\xfd"
# The bounds a caller is told of: a stalled peer is gone after 30 s, and a
# subnegotiation is given up after 2 s.
STALLED_S = 30.0
ENDED_WITHIN_S = 35.0
MEMORY_SLACK_KB = 1024
# Under the address checker its own bookkeeping grows with the calls made
# (1.5 MiB in 30 s of this flood, where the door as installed grows by a few
# kB): the bound for a door built with it.
ASAN_MEMORY_SLACK_KB = 4096


def instrumented(pid):
    with open("/proc/%d/maps" % pid) as f:
        return "libasan" in f.read()


def ends_with(call, code, within, what):
    got = call.wait_exit(within)
    check(got is not None, "%s: the door still runs %.1f s later" % (what, within))
    check(got == code, "%s: exit code %r, want %d" % (what, got, code))
    call.check_clean()


def check_flood(door, work):
    """The caller of its own socket, which it never reads after the opening."""
    drop = SampleDropFile(os.path.join(work, "home", "NODE1"), 115200)
    env = dict(os.environ, VIRVELIN="C:\\", VUFFEL_DRIVE_C=os.path.join(work, "home"),
               ASAN_OPTIONS=MEASURE_ASAN)
    env.pop("VUFFEL_COM1", None)
    box = []
    err = open(os.path.join(work, "stderr"), "wb")

    def spawn(port):
        box[:] = [start(door, ["/N1"], "listen:%s:%d" % (HOST, port), env, stderr=err)]

    port = listen_on_free_port(spawn, lambda: box[0].poll() is not None)
    proc = box[0]
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A caller's window that fills at once: what the door sends stays in
    # its own socket, as with a client that stopped reading long ago.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect((HOST, port))
    data = bytearray()
    deadline = time.monotonic() + 30
    while opening_end(bytes(data).replace(b"\xff\xff", b"\xff")) is None:
        check(time.monotonic() < deadline, "no opening within 30 s: %r" % bytes(data[-200:]))
        ready, _, _ = select.select([sock], [], [], 0.5)
        if ready:
            chunk = sock.recv(65536)
            check(chunk, "the door hung up during the opening")
            data += chunk
    # A few requests answered and read, so that the idle figure counts the
    # code that answers them; then the door idles for its first line.
    sock.sendall(IAC + DO + b"\x05" + IAC + WILL + b"\x05")
    answers = bytearray()
    while len(answers) < 6:
        ready, _, _ = select.select([sock], [], [], 5.0)
        check(ready, "no answer to IAC DO 5, IAC WILL 5")
        answers += sock.recv(64)
    check(bytes(answers) == IAC + b"\xfc\x05" + IAC + b"\xfe\x05",
          "the answers to DO 5, WILL 5 were %r" % bytes(answers))
    time.sleep(0.5)
    base = vm_hwm_kb(proc.pid)
    slack = ASAN_MEMORY_SLACK_KB if instrumented(proc.pid) else MEMORY_SLACK_KB
    sock.setblocking(False)
    flood = (IAC + DO + b"\x05" + IAC + WILL + b"\x05") * 2000
    started = time.monotonic()
    sent = 0
    peak = base
    while proc.poll() is None:
        elapsed = time.monotonic() - started
        check(elapsed < ENDED_WITHIN_S,
              "the call still runs %.0f s into the flood (%d bytes sent)" % (elapsed, sent))
        try:
            sent += sock.send(flood)
        except BlockingIOError:
            time.sleep(0.01)  # held back: the door reads no more
        except OSError:
            break  # the door hung up
        # The door's own way out (the lost carrier's report, its exit
        # procedures) is no memory the caller made it hold.
        if elapsed < STALLED_S - 1:
            try:
                peak = max(peak, vm_hwm_kb(proc.pid))
            except Exception:  # noqa: BLE001 - the door ended between two looks
                break
    took = time.monotonic() - started
    code = proc.wait(timeout=5)
    sock.close()
    err.close()
    print("line_hostile: flood of %d bytes ended the call after %.1f s; VmHWM %d kB, idle %d kB"
          % (sent, took, peak, base))
    check(code == 0, "exit code %r after the flood, want 0 (a lost carrier)" % code)
    check(took >= STALLED_S - 1, "the call ended after %.1f s, before its bound" % took)
    check(peak - base <= slack,
          "the door's peak memory grew by %d kB during the flood" % (peak - base))
    drop.check_untouched()
    with open(os.path.join(work, "stderr"), "rb") as f:
        check_clean(f.read())


def check_sb(door, work):
    call = Call("telnet", door, work, 38400)
    call.wait_opening()
    size = call.size()
    call.send_wire(IAC + SB + b"\x18" + b"\r\nEXIT\r\n")
    time.sleep(3.0)
    check(call.wait_exit(0) is None, "the door ended on a line inside a subnegotiation")
    check(call.size() == size, "the door echoed what came inside a subnegotiation: %r"
          % call.snapshot()[size:])
    call.send(b"EXIT\r\n")
    ends_with(call, 0, 1.0, "EXIT after an unended subnegotiation")
    call.check_drop_written_back()


def echoed(call, at, want, within, what):
    """The door's data from `at` on starts with `want` within `within` s."""
    deadline = time.monotonic() + within
    call.wait_until(lambda d: len(d) >= at + len(want), deadline, what)
    got = call.snapshot()[at:at + len(want)]
    check(got == want, "%s: the door echoed %r, want %r" % (what, got, want))
    return at + len(want)


def check_lf(door, work):
    """LF for Enter, as nc sends it from a cooked terminal."""
    for kind in ("fd", "telnet", "pipe", "pty"):
        call = Call(kind, door, os.path.join(work, kind), 38400)
        at = call.wait_opening()
        call.send(b"hej\n")
        at = echoed(call, at, b"hej\r\n", 2.0, "%s: hej LF" % kind)
        call.send(b"EXIT\n")
        ends_with(call, 0, 2.0, "%s: EXIT LF" % kind)
        call.check_drop_written_back()


def check_utf8(door, work):
    """UTF-8 typed on a code-page-437 line, then code page 437 itself."""
    answers_txt = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "answers.txt")
    for kind in ("fd", "telnet"):
        call = Call(kind, door, os.path.join(work, kind), 38400)
        at = call.wait_opening()
        call.send("hej åäö ÅÄÖ".encode() + call.enter)
        at = echoed(call, at, b"hej \x86\x84\x94 \x8f\x8e\x99\r\n", 2.0,
                    "%s: UTF-8 on a code-page-437 line" % kind)
        call.send(b"\x86\x84\x94 \xc4" + call.enter)
        echoed(call, at, b"\x86\x84\x94 \xc4\r\n", 2.0, "%s: code page 437 typed" % kind)
        # Typed ahead while the dog answers the two lines: "exit" in any case
        # ends the door once the answer is through.
        call.send(b"exit" + call.enter)
        answer_s = longest_answer(answers_txt) * ANSWER_SECONDS_PER_CHAR + 5.0
        ends_with(call, 0, answer_s, "%s: exit after the answer" % kind)
        call.check_drop_written_back()


def check_osc(door, work):
    """A terminal's strings before EXIT: none of them reaches the line."""
    strings = (b"\x1b]0;Vuffel\x07" b"\x1b]11;rgb:0000/0000/0000\x1b\\" b"\x1bP1$r0m\x1b\\"
               b"\x1b_app\x1b\\")
    for kind in ("fd", "telnet"):
        call = Call(kind, door, os.path.join(work, kind), 38400)
        at = call.wait_opening()
        call.send(strings + b"EXIT" + call.enter)
        ends_with(call, 0, 2.0, "%s: EXIT after OSC, DCS and APC strings" % kind)
        # The door has ended, but the caller's reader may not have read its
        # last bytes yet: they are on the line, so wait for them (or the
        # line's end) rather than look at once.
        try:
            call.wait_until(lambda d: len(d) >= at + 6, time.monotonic() + 2.0,
                            "%s: the echo of EXIT" % kind)
        except Failed:
            pass  # the check below says what came
        got = call.snapshot()[at:]
        check(got.startswith(b"EXIT\r\n"), "%s: the door echoed %r" % (kind, got[:60]))
        call.check_drop_written_back()


def main():
    check(len(sys.argv) == 4, "usage: line_hostile.py CHECK DOOR WORK")
    what, door, work = sys.argv[1:]
    checks = {"flood": check_flood, "sb": check_sb, "lf": check_lf, "utf8": check_utf8,
              "osc": check_osc}
    check(what in checks, "no check %r" % what)
    checks[what](door, work)


if __name__ == "__main__":
    run_main("line_hostile", main)
