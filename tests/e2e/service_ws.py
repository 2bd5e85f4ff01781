#!/usr/bin/python3
"""The door as a web service: a door a connection under
systemd-socket-activate --inetd --accept (lib/service.py), as callers in
browsers use it.

    service_ws.py DOOR WORK ANSWERS_TXT

The page's requests: GET / gives the installed index.html whole, HEAD / its
headers alone, /favicon.ico a 404; each within a second, and each door that
answered one ends with exit code 0 within a second, no call logged. Then
four WebSocket callers at once, each as a page of the door's own origin:
every one gets the opening, types two turns key by key (each key a
message, as a browser sends them) and sees its own lines echoed and the
dog's answers; three type EXIT and get the door's close 1000, one closes
mid-answer of its first turn, and the others go on undisturbed. Every door
ends with exit code 0; the call log has four calls of the caller's name,
three ended by EXIT and one by the lost carrier; no drop file (nor any
other file) is written. The memory of each door while the four calls run
(its PSS) is printed and bounded.
"""

import asyncio
import os
import re
import socket
import sys
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from caller import Failed, check, fail, run_main  # noqa: E402
import answers  # noqa: E402
from line_caller import ANSWER_END, ANSWER_SECONDS_PER_CHAR, ANSWER_START, opening_end  # noqa: E402
from ports import HOST  # noqa: E402
from service import Service, pss_kib, sanitized  # noqa: E402

NAME = "Anna Berg"
ENTER = b"\r"  # as a browser's terminal sends it
# A page's request is answered, and its door gone, in this time.
PAGE_S = 1.0
# What one door may take while it holds a call (the release build takes about
# a megabyte; the sanitizers far more).
PSS_LIMIT_KIB = {"release": 4 * 1024, "asan": 96 * 1024}


def request(port, text, timeout=PAGE_S):
    """One HTTP request on a connection of its own: (status line, headers
    {lower name: value}, body, seconds to the door's close)."""
    t = time.monotonic()
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(text)
        got = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        except (socket.timeout, ConnectionResetError):
            fail("%r: no whole answer within %.1f s, only %r" % (text.split(b"\r\n")[0], timeout, got[:200]))
    took = time.monotonic() - t
    head, _, body = got.partition(b"\r\n\r\n")
    lines = head.decode("latin1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers, body, took


def page_requests(service, page):
    port = service.port
    host = b"Host: %s:%d\r\n" % (HOST.encode(), port)
    status, headers, body, took = request(port, b"GET / HTTP/1.1\r\n" + host + b"\r\n")
    check(status == "HTTP/1.1 200 OK", "GET /: %s" % status)
    check(headers.get("content-type", "").startswith("text/html"), "GET /: Content-Type %r"
          % headers.get("content-type"))
    check(body == page, "GET / did not give the installed page (%d bytes, the page %d): %r"
          % (len(body), len(page), body[:120]))
    check(headers.get("content-length") == str(len(page)), "GET /: Content-Length %r for %d bytes"
          % (headers.get("content-length"), len(page)))
    print("service_ws: GET / gave the page (%d bytes) in %.3f s" % (len(body), took))
    status, headers, body, took = request(port, b"HEAD / HTTP/1.1\r\n" + host + b"\r\n")
    check(status == "HTTP/1.1 200 OK", "HEAD /: %s" % status)
    check(headers.get("content-length") == str(len(page)), "HEAD /: Content-Length %r, the page is %d"
          % (headers.get("content-length"), len(page)))
    check(body == b"", "HEAD / came with a body: %r" % body[:80])
    status, headers, body, took = request(port, b"GET /favicon.ico HTTP/1.1\r\n" + host + b"\r\n")
    check(status.startswith("HTTP/1.1 404 "), "/favicon.ico: %s" % status)
    print("service_ws: /favicon.ico answered %r in %.3f s" % (status, took))
    codes = service.wait_doors_ended(PAGE_S, "after the page's requests")
    check(len(codes) == 3, "%d doors for three requests: %r" % (len(codes), codes))
    check(all(c == 0 for c in codes.values()), "the page's doors ended with %r" % codes)
    check(service.call_log() == [], "the page's requests were logged: %r" % service.call_log())


class Caller:
    """One caller's WebSocket, what the door sent it, and its turns."""

    def __init__(self, k, service, answer_s):
        self.k, self.service, self.answer_s = k, service, answer_s
        self.data = bytearray()
        self.grew = asyncio.Event()
        self.ws = None
        self.closed = asyncio.Event()

    async def read(self):
        try:
            async for message in self.ws:
                check(isinstance(message, bytes), "caller %d: a text frame on binary" % self.k)
                self.data += message
                self.grew.set()
        except websockets.ConnectionClosed:
            pass
        self.closed.set()
        self.grew.set()

    async def until(self, pred, timeout, what):
        deadline = time.monotonic() + timeout
        while not pred(bytes(self.data)):
            left = deadline - time.monotonic()
            if left <= 0 or self.closed.is_set():
                fail("caller %d: %s: %s; the last bytes %r" % (
                    self.k, what, "closed" if self.closed.is_set() else "not within %.0f s" % timeout,
                    bytes(self.data[-200:])))
            self.grew.clear()
            try:
                await asyncio.wait_for(self.grew.wait(), min(left, 0.5))
            except asyncio.TimeoutError:
                pass

    async def connect(self):
        self.ws = await websockets.connect("ws://%s:%d/" % (HOST, self.service.port), subprotocols=["binary"],
                                           origin=self.service.origin, max_size=None, ping_interval=None,
                                           open_timeout=3)
        check(self.ws.subprotocol == "binary", "caller %d: the door chose %r" % (self.k, self.ws.subprotocol))
        self.reader = asyncio.ensure_future(self.read())
        await self.until(lambda d: opening_end(d) is not None, 30, "the opening")
        return opening_end(bytes(self.data))

    async def type(self, text):
        for c in text + ENTER:
            await self.ws.send(bytes([c]))

    async def turn(self, at, lines, wait_answer=True):
        """Two lines typed; their echo, then the dog's answer. Returns the
        offset after it."""
        for line in lines:
            await self.type(line)
        echo = b"".join(line + b"\r\n" for line in lines)
        await self.until(lambda d: len(d) >= at + len(echo), self.answer_s, "the echo of its lines")
        got = bytes(self.data[at:at + len(echo)])
        check(got == echo, "caller %d: the echo %r, not its own lines %r" % (self.k, got, echo))
        at += len(echo)
        await self.until(lambda d: d.find(ANSWER_START, at) >= 0, self.answer_s, "the dog's answer to start")
        if not wait_answer:
            return at
        await self.until(lambda d: d.find(ANSWER_END, at) >= 0, self.answer_s, "the dog's answer")
        # The dog's slips: a key, the cursor back, a space, the cursor back.
        answer = re.sub(rb"[^\x1b]\x1b\[([0-9]+;[0-9]+)H \x1b\[\1H", b"",
                        bytes(self.data[at + len(ANSWER_START):self.data.find(ANSWER_END, at)]))
        check(answer.decode("cp437").rstrip(" ") in self.said or answer == b"",
              "caller %d: %r is none of the dog's answers" % (self.k, answer))
        return self.data.find(ANSWER_END, at) + len(ANSWER_END)

    async def call(self, leaves, said):
        self.said = said
        at = await self.connect()
        at = await self.turn(at, [b"Hej Vuffel, jag \x84r nummer %d" % self.k, b"vad g\x94r du?"],
                             wait_answer=not leaves)
        if leaves:
            # The caller closes its tab while the dog answers.
            t = time.monotonic()
            await asyncio.wait_for(self.ws.close(), 1.0)
            check(time.monotonic() - t < 1.0, "caller %d: the close took %.1f s" % (self.k, time.monotonic() - t))
            return
        at = await self.turn(at, [b"Jag heter %s" % NAME.encode(), b"\x86\x84\x94 nummer %d" % self.k])
        await self.type(b"EXIT")
        try:
            await asyncio.wait_for(self.closed.wait(), 5)
        except asyncio.TimeoutError:
            fail("caller %d: no close within 5 s of EXIT" % self.k)
        check(self.ws.close_code == 1000, "caller %d: the door's close was %r" % (self.k, self.ws.close_code))


async def four_callers(service, answer_s, said):
    callers = [Caller(k, service, answer_s) for k in range(1, 5)]
    leaver = callers[1]
    tasks = [asyncio.ensure_future(c.call(c is leaver, said)) for c in callers]
    # While all four are in their calls: one door each, and its memory.
    while not all(opening_end(bytes(c.data)) is not None for c in callers):
        if any(t.done() for t in tasks):
            break
        await asyncio.sleep(0.05)
    live = service.running()
    pss = [p for p in (pss_kib(pid) for pid in live) if p is not None]
    build = "asan" if any(sanitized(pid) for pid in live) else "release"
    try:
        await asyncio.gather(*tasks)
    finally:
        for t in tasks:
            t.cancel()
    check(len(live) == 4, "%d doors ran the four calls: %r" % (len(live), live))
    return pss, build


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: service_ws.py DOOR WORK ANSWERS_TXT")
    door, work, answers_txt = sys.argv[1:]
    said = answers.answers(NAME, answers_txt)
    answer_s = max(len(a) for a in said) * ANSWER_SECONDS_PER_CHAR + 5.0
    page_path = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(door))), "share", "vuffel", "web",
                             "index.html")
    with open(page_path, "rb") as f:
        page = f.read()
    service = Service(door, work, NAME)
    try:
        page_requests(service, page)
        pss, build = asyncio.run(four_callers(service, answer_s, said))
        codes = service.wait_doors_ended(answer_s, "after the four calls")
        check(len(codes) == 7 and all(c == 0 for c in codes.values()),
              "the doors' exit codes: %r (three page requests and four calls, all 0)" % codes)
        log = service.call_log()
        starts = [line for line in log if re.search(r' node=1 start name="%s" ' % NAME, line)]
        check(len(starts) == 4, "%d calls started in the log, not 4:\n%s" % (len(starts), "\n".join(log)))
        ends = [re.search(r" end (\S+)", line).group(1) for line in log if " end " in line]
        check(sorted(ends) == ["carrier-lost", "exit", "exit", "exit"],
              "the calls' ends in the log: %r\n%s" % (ends, "\n".join(log)))
        check(len(log) == 8, "the log has more than the four calls:\n%s" % "\n".join(log))
        check(service.files_left() == [], "files written: %r" % service.files_left())
        check(len(pss) == 4, "the PSS of %d doors, not 4" % len(pss))
        print("service_ws: PSS of each door in its call (KiB): %s (%s build)" % (", ".join(map(str, pss)), build))
        check(max(pss) <= PSS_LIMIT_KIB[build], "a door took %d KiB (PSS), over %d"
              % (max(pss), PSS_LIMIT_KIB[build]))
        said = service.said()
        check(b"Sanitizer" not in said and b"runtime error" not in said, "sanitizer report: %r" % said[:3000])
    except Failed:
        sys.stderr.write("--- systemd-socket-activate and the doors said:\n%s\n"
                         % service.said().decode("utf-8", "replace")[-3000:])
        raise
    finally:
        service.stop()
    print("service_ws: 1 passed, 0 failed")


if __name__ == "__main__":
    run_main("service_ws", main)
