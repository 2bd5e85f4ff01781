"""The door as a service, as examples/systemd/ runs it: systemd's socket
activation (systemd-socket-activate --inetd --accept, as a socket unit with
Accept=yes) listens on a port of the test's loopback address and starts a
door for each connection, the connection its standard input and output:

    vuffel --com1=stdio,ws --caller=NAME --no-screen --log=WORK/calls.log

The doors run in WORK/home, an empty folder that is also their VIRVELIN, so
that any file a door writes there (a drop file) shows. systemd-socket-activate
says on standard error which door it spawned and how each ended; doors()
reads that back.
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller import check, fail, start  # noqa: E402
from ports import HOST, free_port, listening  # noqa: E402

SPAWNED = re.compile(rb"^Spawned .* as PID ([0-9]+)\.$", re.M)
DIED = re.compile(rb"^Child ([0-9]+) died with code ([0-9]+)$", re.M)


class Service:
    def __init__(self, door, work, caller="Anna Berg", env=None):
        self.work = work
        self.home = os.path.join(work, "home")
        os.makedirs(self.home, exist_ok=True)
        self.log = os.path.join(work, "calls.log")
        self.err_path = os.path.join(work, "activate.err")
        # systemd-socket-activate gives a door no environment but what -E
        # names, as a unit gives it none but its Environment=.
        self.env = dict(env or {})
        ambient = dict(os.environ)
        self.command = [door, "--com1=stdio,ws", "--caller=" + caller, "--no-screen", "--log=" + self.log]
        for _ in range(3):
            port = free_port()
            with open(self.err_path, "ab") as err:
                self.proc = start("systemd-socket-activate",
                                  ["--inetd", "--accept", "--listen=%s:%d" % (HOST, port)] +
                                  ["--setenv=%s=%s" % kv for kv in sorted(self.env.items())] + self.command,
                                  env=ambient, cwd=self.home, stderr=err)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and self.proc.poll() is None and not listening(port):
                time.sleep(0.01)
            if listening(port):
                self.port = port
                self.origin = "http://%s:%d" % (HOST, port)
                return
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait()
        fail("systemd-socket-activate never listened on a free port: %r" % self.said()[-500:])

    def said(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def doors(self):
        """{pid: exit code, or None while the door runs} of every door
        spawned so far."""
        text = self.said()
        out = {int(pid): None for pid in SPAWNED.findall(text)}
        for pid, code in DIED.findall(text):
            out[int(pid)] = int(code)
        return out

    def running(self):
        return [pid for pid, code in self.doors().items() if code is None]

    def wait_doors_ended(self, timeout, what):
        """Every door spawned has ended within `timeout`; their codes."""
        deadline = time.monotonic() + timeout
        while self.running():
            check(time.monotonic() < deadline, "%s: doors %s still run after %.1f s"
                  % (what, self.running(), timeout))
            time.sleep(0.01)
        return self.doors()

    def call_log(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def files_left(self):
        """Every file under WORK but the call log and this harness's own."""
        out = []
        for top, _, files in os.walk(self.work):
            for name in files:
                path = os.path.join(top, name)
                if path not in (self.log, self.err_path):
                    out.append(os.path.relpath(path, self.work))
        return out

    def stop(self):
        """systemd-socket-activate ended, and any door still running."""
        for pid in self.running():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def pss_kib(pid):
    """A process's proportional share of resident memory, as the bench
    measures it (smaps_rollup's Pss)."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def sanitized(pid):
    """The process runs with the address sanitizer's runtime (an asan
    build), whose memory is not the door's own."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return "libasan" in f.read()
    except OSError:
        return False
