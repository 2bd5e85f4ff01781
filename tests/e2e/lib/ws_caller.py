"""A caller on the door's WebSocket line, with Debian's WebSocket client
(python3-websockets, run by Debian's own python3).

    call = WsCall(protocol, door, work_dir, rate)   # listen:PORT,ws
    call = WsCall(protocol, door, work_dir, rate, handed=True)   # fd:N,ws
    call.connect()                # the upgrade, with `protocol` asked for
    call.send(b"hej\\r")           # one message, as a browser sends a key or a paste
    call.snapshot()               # the door's bytes, code page 437, telnet taken apart
    call.close()                  # the caller's close frame

PROTOCOLS: binary, telnet (telnet inside the frames), plain (text frames,
the bytes as UTF-8) and none (no subprotocol asked for: binary). The door
runs in WORK/home on a DOOR.SYS for the sample caller on COM1: at the
given rate; every message keeps its arrival time.
"""

import asyncio
import os
import socket
import sys
import threading
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller import (  # noqa: E402
    SampleDropFile, TelnetReader, check, check_clean, listen_on_free_port, start)
from line_caller import Received, char_seconds  # noqa: E402

PROTOCOLS = ("binary", "telnet", "plain", "none")
ALLOWED_ORIGINS = "http://bbs.example.org, https://web.example.net"


def http(port, request, timeout=5.0):
    """One request on a connection of its own; the whole answer, up to the
    door's close."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return got
            got += chunk


class WsCall(Received):
    def __init__(self, protocol, door, work, rate, handed=False):
        check(protocol in PROTOCOLS, "no subprotocol %r" % protocol)
        self.protocol, self.door, self.work, self.rate = protocol, door, work, rate
        self.char_s = char_seconds(rate)
        self.lock = threading.Condition()
        self.data = bytearray()
        self.marks = []
        self.closed = False
        self.close_code = None
        self.ws = None
        self.telnet = TelnetReader(self._reply) if protocol == "telnet" else None
        self.drop = SampleDropFile(os.path.join(work, "home", "NODE1"), rate)
        env = dict(os.environ)
        env.update({"VIRVELIN": "C:\\", "VUFFEL_DRIVE_C": os.path.join(work, "home")})
        env.pop("VUFFEL_COM1", None)
        # Pages of these origins may open the line besides the door's own.
        env["VUFFEL_WS_ORIGINS"] = ALLOWED_ORIGINS
        self.stderr_path = os.path.join(work, "stderr")
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=self.loop.run_forever, daemon=True).start()
        self.sock = None
        with open(self.stderr_path, "ab") as err:
            if handed:
                ours, theirs = socket.socketpair()
                self.proc = start(door, ["/N1"], "fd:%d,ws" % theirs.fileno(), env,
                                  pass_fds=[theirs.fileno()], stderr=err)
                theirs.close()
                self.sock, self.port = ours, None
            else:
                box = []

                def spawn(port):
                    box[:] = [start(door, ["/N1"], "listen:%d,ws" % port, env, stderr=err)]

                self.port = listen_on_free_port(spawn, lambda: box[0].poll() is not None, host="127.0.0.1")
                self.proc = box[0]
        check(self.proc.poll() is None, "the door ended with %r before a caller came"
              % self.proc.poll())
        self.started = time.monotonic()

    def _run(self, coro, timeout=10.0):
        return asyncio.run_coroutine_threadsafe(coro, self.loop).result(timeout)

    def connect(self, origin=None):
        """The upgrade, as a page of `origin` (None: as a client that is no
        browser, with no Origin) makes it."""
        protocols = None if self.protocol == "none" else [self.protocol]
        uri = "ws://127.0.0.1:%d/" % (self.port or 80)

        async def go():
            kw = {"sock": self.sock} if self.sock is not None else {}
            self.ws = await websockets.connect(uri, subprotocols=protocols, max_size=None,
                                               ping_interval=None, origin=origin,
                                               open_timeout=10, **kw)
            self.loop.create_task(self._read())

        self._run(go())
        want = None if self.protocol == "none" else self.protocol
        check(self.ws.subprotocol == want, "the door chose %r, %r was asked for"
              % (self.ws.subprotocol, want))

    async def _read(self):
        try:
            async for message in self.ws:
                now = time.monotonic()
                if isinstance(message, str):
                    check(self.protocol == "plain", "a text frame on %s" % self.protocol)
                    chunk = message.encode("cp437")
                else:
                    check(self.protocol != "plain", "a binary frame on plain")
                    chunk = message
                with self.lock:
                    self._took(chunk, now)
        except websockets.ConnectionClosed:
            pass
        finally:
            with self.lock:
                self.closed = True
                self.close_code = self.ws.close_code
                self.lock.notify_all()

    def _reply(self, b):
        # Called on the loop's thread, from _read.
        self.loop.create_task(self.ws.send(b))

    def send(self, b):
        """b (code page 437) as one message; returns when it was sent."""
        if self.protocol == "plain":
            message = b.decode("cp437")
        elif self.protocol == "telnet":
            message = b.replace(b"\xff", b"\xff\xff")
        else:
            message = b
        self._run(self.ws.send(message))
        return time.monotonic()

    def ping(self):
        """A ping, answered within a second."""
        async def go():
            waiter = await self.ws.ping(b"vuffel?")
            await asyncio.wait_for(waiter, 1.0)

        self._run(go())

    def close(self):
        """The caller's close frame; returns when it was sent."""
        t = time.monotonic()
        self._run(self.ws.close(), timeout=5.0)
        return t

    def wait_closed(self, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not self.closed:
                left = deadline - time.monotonic()
                check(left > 0, "the door's close did not come")
                self.lock.wait(left)
        return self.close_code

    def check_clean(self):
        with open(self.stderr_path, "rb") as f:
            check_clean(f.read())
