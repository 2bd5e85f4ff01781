"""The real door run headless, as a BBS runs it: standard input and output
are /dev/null, the caller (if any) on a raw TCP line the door listens on.
Shared by the end-to-end drivers that need no sysop terminal."""

import ctypes
import os
import signal
import subprocess
import time

from caller import (  # noqa: F401
    INTERRUPTION, MEASURE_ASAN, Caller, Failed, check, check_clean, listen_on_free_port, vm_hwm_kb,
    wait_for)
from drop_tables import DOOR_SYS
from ports import HOST


def door_sys(lines, port="COM1:", rate="38400", name="Anna Berg", minutes="45", end=b"\r\n"):
    """The bytes of a DOOR.SYS: `lines` lines "line N", with the port, rate,
    name and minutes in their lines."""
    given = {"Port": port, "Rate": rate, "Name": name, "Minutes": minutes}
    fields = {DOOR_SYS.lines[field]: text for field, text in given.items()}
    out = bytearray()
    for n in range(1, lines + 1):
        text = fields.get(n)
        out += (text.encode("latin-1") if isinstance(text, str) else text or b"line %d" % n) + end
    return bytes(out)


def make_subreaper():
    """Orphaned descendants of this process come back to it, not to init."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


class Door:
    """One run of the door on node `node` of the BBS home `home` (reached as
    drive C:). With `remote`, COM1 is a raw TCP line the door listens on."""

    def __init__(self, door, home, node=1, remote=True, env=None, measure=False):
        self.door, self.home, self.node, self.remote = door, home, node, remote
        self.extra = dict(env or {})
        self.measure = measure
        self.proc = None
        self.caller = None
        self.code = None
        self.maxrss_kb = None

    def _env(self, port):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "VIRVELIN": "C:\\",
            "VUFFEL_DRIVE_C": self.home,
            "LANG": "C.UTF-8",
        }
        if self.remote:
            env["VUFFEL_COM1"] = "listen:%s:%d,raw" % (HOST, port)
        if self.measure:
            env["ASAN_OPTIONS"] = MEASURE_ASAN
        env.update(self.extra)
        return env

    def start(self):
        self.err_path = os.path.join(self.home, "stderr.%d" % self.node)
        if not self.remote:
            self._spawn(None)
            return self
        self.port = listen_on_free_port(self._spawn, self.ended, lambda: b"listen" in self.stderr(), 30)
        return self

    def _spawn(self, port):
        self.port = port
        self.code = None
        argv = [self.door, "/N%d" % self.node]
        pid_path = os.path.join(self.home, "pid.%d" % self.node)
        if self.measure:
            # The kernel counts into a process's peak the memory of the one
            # that started it (at its exec), so that this driver's own would
            # stand for the door's. The door is started by a small process
            # of its own instead (setsid forks, its first process ends), and
            # comes back to this one to be reaped.
            make_subreaper()
            if os.path.exists(pid_path):
                os.unlink(pid_path)
            argv = ["setsid", "--fork", "sh", "-c", 'echo $$ >"$0.tmp" && mv "$0.tmp" "$0" && exec "$@"',
                    pid_path] + argv
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(argv, env=self._env(port), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err, cwd=self.home)
        self.pid = self.proc.pid
        if self.measure:
            check(self.proc.wait(10) == 0, "setsid did not start the door")
            wait_for(lambda: os.path.exists(pid_path), "the door's process id", 5)
            with open(pid_path) as f:
                self.pid = int(f.read())
        self.started = time.monotonic()

    def ended(self):
        """True once the door has ended (and been reaped)."""
        if self.code is not None:
            return True
        pid, status, ru = os.wait4(self.pid, os.WNOHANG)
        if pid == 0:
            return False
        self.code = os.waitstatus_to_exitcode(status)
        if pid == self.proc.pid:
            self.proc.returncode = self.code
        # The peak of the whole run.
        self.maxrss_kb = ru.ru_maxrss
        return True

    def connect(self):
        self.caller = Caller(self.port)
        return self.caller

    def opening_done(self, timeout=60):
        """The opening screen is through and the door waits for a key."""
        self.caller.wait_contains(INTERRUPTION, "the opening screen", timeout)
        self.caller.wait_quiet(1.0, "the door to wait", timeout)

    def signal(self, sig):
        os.kill(self.pid, sig)

    def vm_hwm_kb(self):
        return vm_hwm_kb(self.pid)

    def reap(self, timeout):
        """Waits for the end; the exit code (negative: killed by that signal)."""
        deadline = time.monotonic() + timeout
        while not self.ended():
            if time.monotonic() > deadline:
                raise Failed("the door did not end within %.0f s" % timeout)
            time.sleep(0.02)
        return self.code

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def check_end(self, want_code, timeout):
        code = self.reap(timeout)
        err = self.stderr()
        check_clean(err)
        check(code == want_code, "exit code %d, want %d (stderr %r)" % (code, want_code, err[-500:]))

    def kill(self):
        if self.caller is not None and not self.caller.closed:
            self.caller.hang_up()
        if self.proc is not None and not self.ended():
            os.kill(self.pid, signal.SIGKILL)
            self.reap(10)
