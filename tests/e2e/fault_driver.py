#!/usr/bin/env python3
"""The real door under faults, for the fault_*.sh scripts.

    fault_driver.py DOOR SAMPLE_DOOR_SYS ROW...

Each ROW runs the door in an 80 x 25 tmux pane (the sysop's terminal) with
the caller on a TCP line (listen:), does one thing to it and checks how it
ended: the exit code, the terminal back in canonical mode with echo, off
the alternate screen, its cursor shown and its keypad and cursor keys in
normal mode, no sanitizer report, DOOR.SYS untouched unless the
way out was EXIT (then line 19 holds the minutes left and nothing else
changed), and the call log's start line and its end line naming the way out.
Every wait is bounded; exit status 0 means every row held.
"""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from caller import (  # noqa: E402
    INTERRUPTION, MEASURE_ASAN, TITLE, Caller, SampleDropFile, check, check_clean,
    listen_on_free_port, vm_hwm_kb, wait_for)
from caller import Failed as RowFailed  # noqa: E402
from ports import HOST  # noqa: E402

failures = []


class Door:
    def __init__(self, tmux, work, name, door, sample, line="raw", rate=None, measure=False,
                 log_end=None):
        self.tmux, self.name, self.door = tmux, name, door
        self.log_end = log_end  # the end line's event
        self.dir = os.path.join(work, name)
        self.node = os.path.join(self.dir, "home", "NODE1")
        os.makedirs(self.node)
        self.drop = SampleDropFile(self.node, rate, sample)
        self.line = line
        self.measure = measure
        self.caller = None
        self.pid = None

    def path(self, leaf):
        return os.path.join(self.dir, leaf)

    def start(self):
        self.port = listen_on_free_port(self._spawn, lambda: os.path.exists(self.path("exit")),
                                        self._port_taken)
        if os.path.exists(self.path("exit")):
            raise RowFailed("the door ended before a caller came: %r" % self._stderr()[:500])
        self.started = time.monotonic()

    def _spawn(self, port):
        run = self.path("run.sh")
        env = {
            "VIRVELIN": "C:\\",
            "VUFFEL_DRIVE_C": os.path.join(self.dir, "home"),
            "VUFFEL_COM1": "listen:%s:%d,%s" % (HOST, port, self.line),
            "LANG": "C.UTF-8",
            "VUFFEL_LOG": os.path.join(self.dir, "calls.log"),
        }
        if self.measure:
            env["ASAN_OPTIONS"] = MEASURE_ASAN
        assigns = " ".join("%s='%s'" % kv for kv in env.items())
        with open(run, "w") as f:
            f.write(
                "cd '%s'\n"
                "rm -f pid exit\n"
                "stty -g > modes.before\n"
                "env %s sh -c 'echo $$ > pid.tmp; mv pid.tmp pid; exec \"$0\" /N1' "
                "'%s' 2>stderr\n"
                "code=$?\n"
                "stty -g > modes.after\n"
                "stty -a > modes.tmp; mv modes.tmp modes\n"
                "echo $code > exit.tmp; mv exit.tmp exit\n"
                "exec sleep 600\n" % (self.dir, assigns, self.door))
        self.tmux("new-session", "-d", "-s", self.name, "-x", "80", "-y", "25", "sh '%s'" % run)
        wait_for(lambda: os.path.exists(self.path("pid")), "the door to start", 20)
        with open(self.path("pid")) as f:
            self.pid = int(f.read())

    def _stderr(self):
        with open(self.path("stderr"), "rb") as f:
            return f.read()

    def _port_taken(self):
        """The door ended: on a port another test took, its session goes
        for the next try."""
        if b"listen" not in self._stderr():
            return False
        self.tmux("kill-session", "-t", self.name)
        return True

    def connect(self):
        self.caller = Caller(self.port)
        return self.caller

    def opening_done(self):
        """The opening screen is through and the door waits for a key."""
        self.caller.wait_contains(TITLE, "the title", 20)
        self.caller.wait_contains(INTERRUPTION, "the interruption lines", 30)
        self.caller.wait_quiet(1.0, "the door to wait after the greeting", 30)

    def signal(self, sig):
        os.kill(self.pid, sig)

    def ended_within(self, timeout):
        """Seconds until the door's process has ended (gone, or a zombie
        its shell has yet to reap), looked at every millisecond; None if it
        still runs after `timeout`."""
        started = time.monotonic()
        while time.monotonic() - started < timeout:
            try:
                with open("/proc/%d/stat" % self.pid) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except (FileNotFoundError, ProcessLookupError, IndexError):
                state = "Z"
            if state in ("Z", "X"):
                return time.monotonic() - started
            time.sleep(0.001)
        return None

    def exit_code(self, timeout):
        wait_for(lambda: os.path.exists(self.path("exit")), "the door to end", timeout)
        with open(self.path("exit")) as f:
            return int(f.read())

    def vm_hwm_kb(self):
        return vm_hwm_kb(self.pid)

    def check_end(self, want_code, timeout, written_back=False):
        code = self.exit_code(timeout)
        err = self._stderr()
        check_clean(err)
        check(code == want_code, "exit code %d, want %d (stderr %r)" % (code, want_code, err[:500]))
        with open(self.path("modes")) as f:
            modes = f.read().split()
        check("icanon" in modes, "terminal not back in icanon")
        check("echo" in modes, "terminal not back in echo")
        with open(self.path("modes.before")) as f, open(self.path("modes.after")) as g:
            before, after = f.read().strip(), g.read().strip()
        check(before == after, "terminal modes %s after the door, %s before" % (after, before))
        alt, keypad, cursor_keys, cursor = self.tmux(
            "display", "-p", "-t", self.name,
            "#{alternate_on} #{keypad_flag} #{keypad_cursor_flag} #{cursor_flag}").split()
        check(alt == "0", "terminal left on the alternate screen")
        # The keys a shell reads next: cursor and keypad keys as they came.
        check(keypad == "0", "terminal left in keypad application mode")
        check(cursor_keys == "0", "terminal left in cursor key application mode")
        check(cursor == "1", "terminal left with the cursor hidden")
        with open(self.path("calls.log"), "rb") as f:
            log = [line.split(b" ", 3)[3] for line in f.read().splitlines()]
        check(len(log) == 2 and log[0].startswith(b'node=1 start name="Anna Berg" port=COM1 ')
              and re.fullmatch(b"node=1 end " + self.log_end, log[1]) is not None,
              "the call log holds %r" % log)
        if written_back:
            self.drop.check_written_back(self.started)
        else:
            self.drop.check_untouched()


def typing_started(caller, chars=2, span=0.1):
    """Sends turns until the dog is seen typing an answer: `chars` bursts
    at least `span` seconds apart, as a person types (each answer has five
    characters or more, 150 ms apart); a silent answer just takes another
    turn. Returns where in what the caller got the answer began."""
    for turn in range(8):
        caller.send(b"hej %d\r" % turn)
        caller.wait_contains(b"hej %d" % turn, "the echo of a line", 10)
        caller.send(b"vad heter du?\r")
        mark = len(caller.received())
        caller.wait_contains(b"vad heter du?\r\n", "the echo of the second line", 10, mark - 40)
        mark = caller.received().rindex(b"vad heter du?\r\n") + len(b"vad heter du?\r\n")
        times = []
        deadline = time.monotonic() + 3.0
        seen = len(caller.received())
        while time.monotonic() < deadline:
            now = len(caller.received())
            if now > seen:
                times.append(time.monotonic())
                seen = now
                if len(times) >= chars and times[-1] - times[0] >= span:
                    return mark
            time.sleep(0.002)
    raise RowFailed("the dog never typed an answer")


def on_signal_typing(sig, code):
    """The host's order while the dog types: the door ends within 0.1 s,
    before the answer is through, as the man page says."""
    def row(d):
        c = d.connect()
        d.opening_done()
        mark = typing_started(c)
        d.signal(sig)
        took = d.ended_within(5.0)
        check(took is not None, "the door still ran 5 s after the signal")
        sys.stderr.write("ended %.4f s after the signal\n" % took)
        check(took < 0.1, "the door took %.3f s to end after the signal" % took)
        d.check_end(code, 10)
        check(b"\r\n\r\n" not in c.received()[mark:],
              "the dog's answer was typed to its end before the door ended: %r"
              % c.received()[mark:])
    return row


def flood_bytes(total, rng):
    """`total` random bytes (no CR: the dog answers at its own pace,
    which is not what this measures), XOFF storms and telnet garbage: option
    commands, subnegotiations cut off or too long, escaped 255s."""
    out = bytearray()
    while len(out) < total:
        kind = rng.randrange(10)
        if kind < 6:
            out += bytes(b for b in rng.randbytes(4096) if b != 13)
        elif kind == 6:
            out += b"\x13" * rng.randrange(1, 2000)
        elif kind == 7:
            for _ in range(rng.randrange(1, 200)):
                out += bytes([255, rng.choice([251, 252, 253, 254]), rng.randrange(256)])
        elif kind == 8:
            body = bytes(b for b in rng.randbytes(rng.randrange(1, 1500)) if b != 13)
            out += b"\xff\xfa" + body + (b"\xff\xf0" if rng.randrange(2) else b"")
        else:
            out += b"\xff\xff" * rng.randrange(1, 100) + b"\xff\xf1\xff\xf9"
    return bytes(out[:total])


# --- The rows ----------------------------------------------------------------


def row_carrier_opening(d):
    c = d.connect()
    c.wait_contains(TITLE, "the title", 20)
    check(INTERRUPTION not in c.received(), "the opening screen was through too soon")
    c.hang_up()
    d.check_end(0, 30)


def row_carrier_reply(d):
    c = d.connect()
    d.opening_done()
    typing_started(c, 3, 0.25)
    c.hang_up()
    d.check_end(0, 60)


def row_carrier_waiting(d):
    c = d.connect()
    d.opening_done()
    started = time.monotonic()
    c.hang_up()
    d.check_end(0, 10)
    took = time.monotonic() - started
    check(took < 3.0, "the door took %.1f s to see the lost carrier" % took)


def on_signal(sig, code):
    def row(d):
        d.connect()
        d.opening_done()
        d.signal(sig)
        d.check_end(code, 10)
    return row


def row_ignored_signal(sig):
    """A signal that the door ignores: it keeps the call, and EXIT still
    ends it as usual."""
    def row(d):
        c = d.connect()
        d.opening_done()
        d.signal(sig)
        mark = len(c.received())
        c.send(b"x")
        c.wait_contains(b"x", "the echo of a key after the signal", 5, mark)
        c.send(b"\b\rexit\r")
        d.check_end(0, 10, written_back=True)
    return row


def row_ctrl_c_key(d):
    d.connect()
    d.opening_done()
    d.tmux("send-keys", "-t", d.name, "C-c")
    d.check_end(255, 10)


def row_exit(d):
    c = d.connect()
    d.opening_done()
    c.send(b"exit\r")
    d.check_end(0, 10, written_back=True)


def row_flood(d):
    c = d.connect()
    d.opening_done()
    base = d.vm_hwm_kb()
    rng = random.Random(1996)
    data = flood_bytes(1 << 18, rng)
    started = time.monotonic()
    mid = None
    for i in range(0, len(data), 8192):
        if mid is None and i >= len(data) // 2:
            mid = d.vm_hwm_kb()
        c.send(data[i:i + 8192])
        check(not os.path.exists(d.path("exit")), "the door ended during the flood")
    # The door eats what is still on its way; a fresh line and a word no
    # flood would type show when it is through. The line keeps its rate and
    # the door's ring drops what it cannot hold, as a UART's does: a door
    # that fell behind on a busy machine may lose a byte of the word, so the
    # caller rubs the line out and says it again until it comes whole.
    mark = len(c.received())
    deadline = time.monotonic() + 240
    say = b"\x11\rvuffelmarker"
    while True:
        c.send(say)
        say = b"\x11" + b"\b" * 255 + b"vuffelmarker"
        try:
            c.wait_contains(b"vuffelmarker", "the door to take in the flood", 10, mark)
            break
        except RowFailed:
            check(time.monotonic() < deadline, "the door never took in the flood")
    c.wait_quiet(1.0, "the door to wait after the flood", 60)
    flood_s = time.monotonic() - started
    mark = len(c.received())
    sent = time.monotonic()
    c.send(b"Q")
    c.wait_contains(b"Q", "the echo of a key after the flood", 5, mark)
    echo_s = time.monotonic() - sent
    check(echo_s < 1.0, "the echo after the flood took %.2f s" % echo_s)
    peak = d.vm_hwm_kb()
    sys.stderr.write("flood: %.0f s to take in, echo %.3f s, VmHWM %d kB -> %d kB -> %d kB\n"
                     % (flood_s, echo_s, base, mid, peak))
    check(peak - base < 8 * 1024, "peak memory grew from %d kB to %d kB" % (base, peak))
    # A fresh line either way, then EXIT.
    c.send(b"\rEXIT\r")
    d.check_end(0, 60, written_back=True)


ROWS = {
    "carrier-opening": (row_carrier_opening, {"log_end": b"carrier-lost"}),
    "carrier-reply": (row_carrier_reply, {"log_end": b"carrier-lost"}),
    "carrier-waiting": (row_carrier_waiting, {"log_end": b"carrier-lost"}),
    "sighup": (on_signal(signal.SIGHUP, 0), {"log_end": b"sighup"}),
    "sigterm": (on_signal(signal.SIGTERM, 0), {"log_end": b"sigterm"}),
    "sigint": (on_signal(signal.SIGINT, 255), {"log_end": b"ctrl-break"}),
    "sighup-typing": (on_signal_typing(signal.SIGHUP, 0), {"log_end": b"sighup"}),
    "sigterm-typing": (on_signal_typing(signal.SIGTERM, 0), {"log_end": b"sigterm"}),
    "sigint-typing": (on_signal_typing(signal.SIGINT, 255), {"log_end": b"ctrl-break"}),
    "sigsegv": (on_signal(signal.SIGSEGV, 128 + signal.SIGSEGV), {"log_end": b"crash signal=SIGSEGV"}),
    "ctrl-c-key": (row_ctrl_c_key, {"log_end": b"ctrl-break"}),
    "sigpipe": (row_ignored_signal(signal.SIGPIPE), {"log_end": b"exit minutes=[0-9]+"}),
    "sigxfsz": (row_ignored_signal(signal.SIGXFSZ), {"log_end": b"exit minutes=[0-9]+"}),
    "exit": (row_exit, {"log_end": b"exit minutes=[0-9]+"}),
    "flood": (row_flood, {"line": "telnet", "rate": 115200, "measure": True,
                          "log_end": b"exit minutes=[0-9]+"}),
}

# Every other signal whose default ends the process ends the door by that
# signal, after the terminal and the port are given back and the log has
# its line: the same row as SIGSEGV's.
for _sig, _name in [(signal.SIGBUS, "SIGBUS"), (signal.SIGFPE, "SIGFPE"),
                    (signal.SIGILL, "SIGILL"), (signal.SIGABRT, "SIGABRT"),
                    (signal.SIGTRAP, "SIGTRAP"), (signal.SIGSYS, "SIGSYS"),
                    (signal.SIGQUIT, "SIGQUIT"), (signal.SIGUSR1, "SIGUSR1"),
                    (signal.SIGUSR2, "SIGUSR2"), (signal.SIGALRM, "SIGALRM"),
                    (signal.SIGVTALRM, "SIGVTALRM"), (signal.SIGPROF, "SIGPROF"),
                    (signal.SIGIO, "SIGIO"), (signal.SIGSTKFLT, "SIGSTKFLT"),
                    (signal.SIGPWR, "SIGPWR"), (signal.SIGXCPU, "SIGXCPU"),
                    (signal.SIGRTMIN, "SIGRTMIN"), (signal.SIGRTMIN + 5, "SIGRTMIN+5"),
                    (signal.SIGRTMAX, "SIGRTMIN+%d" % (signal.SIGRTMAX - signal.SIGRTMIN))]:
    ROWS["sigrtmax" if _sig == signal.SIGRTMAX else _name.lower().replace("+", "-")] = (
        on_signal(_sig, 128 + _sig),
        {"log_end": b"crash signal=" + re.escape(_name).encode()})


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: fault_driver.py DOOR SAMPLE_DOOR_SYS ROW...")
    door, sample, rows = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    work = tempfile.mkdtemp(prefix="vuffel-fault.")
    sock = os.path.join(work, "tmux")

    def tmux(*args):
        return subprocess.run(["tmux", "-f", "/dev/null", "-S", sock] + list(args),
                              check=False, capture_output=True, text=True).stdout

    os.environ.pop("TMUX", None)  # a private server, even when run inside tmux
    try:
        for name in rows:
            fn, kw = ROWS[name]
            d = Door(tmux, work, name, door, sample, **kw)
            try:
                d.start()
                fn(d)
                print("ok: %s" % name)
            except RowFailed as e:
                failures.append(name)
                print("FAIL: %s: %s" % (name, e))
                pane = tmux("capture-pane", "-p", "-t", name)
                sys.stderr.write("--- pane of %s:\n%s\n" % (name, pane))
            finally:
                if d.caller is not None and not d.caller.closed:
                    d.caller.hang_up()
                if not os.path.exists(d.path("exit")) and d.pid:
                    try:
                        os.kill(d.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                tmux("kill-session", "-t", name)
    finally:
        tmux("kill-server")
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
