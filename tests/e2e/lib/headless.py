"""The real door run headless, as a BBS runs it: standard input and output
are /dev/null, the caller (if any) on a raw TCP line the door listens on.
Shared by the end-to-end drivers that need no sysop terminal."""

import os
import signal
import subprocess
import time

from caller import (  # noqa: F401
    INTERRUPTION, MEASURE_ASAN, Caller, Failed, check, check_clean, listen_on_free_port, vm_hwm_kb,
    wait_for)
from drop_tables import DOOR_SYS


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
            env["VUFFEL_COM1"] = "listen:%d,raw" % port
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
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([self.door, "/N%d" % self.node], env=self._env(port),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err, cwd=self.home)
        self.started = time.monotonic()

    def ended(self):
        """True once the door has ended (and been reaped)."""
        if self.code is not None:
            return True
        pid, status, ru = os.wait4(self.proc.pid, os.WNOHANG)
        if pid == 0:
            return False
        self.code = os.waitstatus_to_exitcode(status)
        self.proc.returncode = self.code
        # The peak of the whole run; it may include what this process held
        # when it forked the door.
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
        self.proc.send_signal(sig)

    def vm_hwm_kb(self):
        return vm_hwm_kb(self.proc.pid)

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
            os.kill(self.proc.pid, signal.SIGKILL)
            self.reap(10)
