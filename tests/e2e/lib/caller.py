"""The caller's end of a loopback line, and the waits the end-to-end drivers
share: every wait is bounded and fails with Failed."""

import socket
import threading
import time

TITLE = b"Vuffel 1.0"
# The end of the interruption lines; the greeting after them is typed, slips
# and rub-outs included, so it is known by the quiet that follows it.
INTERRUPTION = b"pratstund:"


class Failed(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failed(message)


def wait_for(predicate, what, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise Failed("timed out after %.0f s waiting for %s" % (timeout, what))


class Caller:
    """The caller's end of the TCP line; a thread keeps reading, so the door
    never waits on a caller that does not take its bytes."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.settimeout(None)
        self.lock = threading.Lock()
        self.data = bytearray()
        self.last_at = time.monotonic()
        self.closed = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                return
            with self.lock:
                self.data += chunk
                self.last_at = time.monotonic()

    def received(self):
        with self.lock:
            return bytes(self.data)

    def send(self, b):
        self.sock.sendall(b)

    def wait_contains(self, needle, what, timeout, start=0):
        wait_for(lambda: needle in self.received()[start:], what, timeout)

    def wait_quiet(self, quiet, what, timeout):
        """Until nothing has come for `quiet` seconds."""
        wait_for(lambda: time.monotonic() - self.last_at >= quiet, what, timeout)

    def hang_up(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
