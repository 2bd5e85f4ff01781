#!/usr/bin/env python3
"""A seeded random caller for the real door on one kind of line.

    line_random.py KIND DOOR WORK ANSWERS_TXT RATE SEED SECONDS

Calls follow one another for SECONDS. In each the caller types single keys,
bursts, pastes of several lines, lines ahead while the dog answers, holds
the door's output with XOFF and lets it go with XON, sends telnet commands
split across segments (on telnet), and hangs up at a random moment. A model
of the door's line editor says what every byte must echo and which Enter
makes the dog answer. What must hold:
- whenever the door waits for input, everything sent so far is echoed as
  the model says, each byte within the line time of what was still on its
  way plus 100 ms (after the answer before it, or the XON that let the door
  go on); type-ahead stays within what the driver's ring keeps;
- while XOFF holds it, the door sends nothing once the XOFF has had its
  line time;
- every hang-up ends the door within 1 s of what it still had to do (the
  bytes on their way, an answer it was typing: the door watches the carrier
  only while it waits for a key), with exit code 0, DOOR.SYS untouched, no
  sanitizer report;
- on telnet every line end is CR LF;
- the door's peak memory stays flat through a call, from its opening on.
The seed is printed with every failure; exit status 0 means all held.
"""

import bisect
import os
import random
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from caller import DO, IAC, SB, SE, WILL, Failed, check  # noqa: E402
from line_caller import (  # noqa: E402
    ANSWER_END, ANSWER_SECONDS_PER_CHAR, ANSWER_START, XOFF, XON, Call, Editor, longest_answer)

SLACK = 0.1  # what the door may take beyond the line's own time
HANGUP_LIMIT = 1.0
RING_ROOM = 900  # bytes typed ahead at most: the driver's ring holds 1024
MEMORY_GROWTH_KB = 1024

KEYS = b"abcdefghijklmnopqrstuvwxyz     ABCDEFGHIJ0123456789.,!?-" + bytes([132, 134, 148, 9])
# Enter as each kind's clients send it.
ENTERS = {"pipe": [b"\r", b"\r\n"], "pty": [b"\r"], "fd": [b"\r", b"\r\n", b"\r\0"],
          "telnet": [b"\r\n", b"\r\0"], "device": [b"\r"]}
WORDS = [b"hej", b"vuffel", b"vad", b"heter", b"du", b"katt", b"ben", b"skog", b"sol"]


class Item:
    """What one byte the caller sent must bring: its echo, or an answer."""

    def __init__(self, index, echo=b"", answer=False):
        self.index, self.echo, self.answer = index, echo, answer
        self.ready_after = 0.0  # an XON that let the door go on


class Session:
    def __init__(self, call, rng, answer_s, log):
        self.call, self.rng, self.answer_s, self.log = call, rng, answer_s, log
        self.editor = Editor()
        self.sent_times = []  # when each data byte was sent
        self.items = []
        self.next_item = 0
        self.pos = 0  # the door's data matched so far
        self.partial = 0  # bytes of the next item's echo matched
        self.seen = [(0.0, -1)]  # (time, last data byte whose effect had shown)
        self.last_answer_end = 0.0
        self.answer_started_at = None
        self.held_since = None  # XOFF sent, no byte after it yet

    # --- Sending ---

    def send(self, data, split=()):
        """Sends data bytes in one write (or split), feeding the model."""
        for c in data:
            echo, answer = self.editor.feed(c)
            if echo:
                self.items.append(Item(len(self.sent_times), echo))
            if answer:
                self.items.append(Item(len(self.sent_times), answer=True))
            self.sent_times.append(None)
        t = self.call.send(bytes(data), split)
        for i in range(len(self.sent_times) - len(data), len(self.sent_times)):
            self.sent_times[i] = t
        # Any byte the driver gets but XOFF lets held output go on.
        if data and data[-1] != XOFF:
            self.release(t)
        self.log.append((round(t - self.call.started, 3), bytes(data)))
        return t

    def release(self, t):
        """A byte other than XOFF lets held output go on from t."""
        if self.held_since is None:
            return
        self.held_since = None
        for item in self.items[self.next_item:]:
            item.ready_after = max(item.ready_after, t)

    def typed_ahead(self):
        """Data bytes sent after the first Enter the dog has not answered."""
        for item in self.items[self.next_item:]:
            if item.answer:
                return len(self.sent_times) - item.index - 1
        return 0

    def pending(self):
        return len(self.sent_times) - 1 - self.seen[-1][1]

    def answers_due(self):
        return sum(1 for item in self.items[self.next_item:] if item.answer)

    # --- Matching what came ---

    def deadline(self, item):
        """When the item's echo (or its answer's start) must be there."""
        sent = self.sent_times[item.index]
        ready = max(sent, self.last_answer_end, item.ready_after)
        i = bisect.bisect_right(self.seen, (ready, float("inf"))) - 1
        on_way = item.index - self.seen[i][1]
        return ready + on_way * self.call.char_s + SLACK

    def advance(self):
        """Matches what came against the items; False when the next item is
        not all there yet."""
        data = self.call.snapshot()
        while self.next_item < len(self.items):
            item = self.items[self.next_item]
            if item.answer:
                if self.answer_started_at is None:
                    have = data[self.pos:self.pos + len(ANSWER_START)]
                    check(ANSWER_START.startswith(have),
                          "an answer goes here, got %r" % data[self.pos:self.pos + 60])
                    if len(have) < len(ANSWER_START):
                        return False
                    self.answer_started_at = self.call.arrival(self.pos + len(ANSWER_START))
                    self.check_time(item, self.answer_started_at, "the answer's start")
                    self.seen.append((self.answer_started_at, item.index))
                end = data.find(ANSWER_END, self.pos + len(ANSWER_START))
                if end < 0:
                    return False
                self.pos = end + len(ANSWER_END)
                self.last_answer_end = self.call.arrival(self.pos)
                self.answer_started_at = None
            else:
                want = item.echo[self.partial:]
                have = data[self.pos:self.pos + len(want)]
                check(want.startswith(have), "the echo of byte %d: want %r, got %r"
                      % (item.index, item.echo, data[self.pos - self.partial:self.pos + 40]))
                self.pos += len(have)
                self.partial += len(have)
                if self.partial < len(item.echo):
                    return False
                at = self.call.arrival(self.pos)
                self.check_time(item, at, "the echo %r" % item.echo)
                self.seen.append((at, item.index))
                self.partial = 0
            self.next_item += 1
        check(len(data) == self.pos or self.held_since is not None,
              "unexpected bytes %r" % data[self.pos:self.pos + 60])
        return True

    def check_time(self, item, at, what):
        limit = self.deadline(item)
        check(at <= limit, "%s came %.3f s late (%d bytes were on their way)"
              % (what, at - limit, item.index - self.seen[-1][1]))

    def settle(self):
        """Waits until the door has done all it was given: it waits for
        input again."""
        while not self.advance():
            item = self.items[self.next_item]
            if item.answer and self.answer_started_at is not None:
                limit = self.answer_started_at + self.answer_s
            else:
                limit = self.deadline(item) + 0.001
            if time.monotonic() > limit:
                self.advance()  # what came in the meantime
                raise Failed("waiting for %s: nothing came in time; got %r" % (
                    "an answer's end" if item.answer else "the echo %r" % item.echo,
                    self.call.snapshot()[self.pos:self.pos + 60]))
            self.call.wait_growth(self.call.size(), min(limit, time.monotonic() + 0.05))

    def answering(self, after):
        """Makes the dog answer and lets it type for `after` seconds."""
        self.settle()
        while not self.answers_due():
            self.send(self.enter())
        self.settle_until_answer()
        time.sleep(after)
        self.advance()

    def settle_until_answer(self):
        """Waits until the next answer has started (a silent one may be
        over already)."""
        target = next(i for i in range(self.next_item, len(self.items)) if self.items[i].answer)
        while True:
            self.advance()
            if self.answer_started_at is not None or self.next_item > target:
                return
            item = self.items[self.next_item]
            if time.monotonic() > self.deadline(item) + 0.001:
                self.advance()
                raise Failed("the answer did not start in time; got %r"
                             % self.call.snapshot()[self.pos:self.pos + 60])
            self.call.wait_growth(self.call.size(), time.monotonic() + 0.05)

    # --- The caller's moves ---

    def text(self, n):
        out = bytearray(self.rng.choice(KEYS) for _ in range(n))
        if self.rng.random() < 0.05:
            out[self.rng.randrange(n)] = 255  # sent as IAC IAC on telnet
        return out

    def enter(self):
        # The caller never says EXIT: the call ends by a hang-up.
        prefix = b"x" if bytes(self.editor.line).upper() == b"EXIT" else b""
        return prefix + self.rng.choice(ENTERS[self.call.kind])

    def key(self):
        c = self.rng.random()
        if c < 0.1 and self.editor.line:
            return self.send(b"\b")
        if c < 0.2:
            return self.send(self.enter())
        return self.send(self.text(1))

    def burst(self):
        data = bytearray()
        for _ in range(self.rng.randrange(2, 20)):
            data += self.text(1) if self.rng.random() < 0.85 else b"\b"
        return self.send(data)

    def paste(self):
        """Lines of words in one write (none of them is EXIT)."""
        data = bytearray()
        for _ in range(self.rng.randrange(1, 4)):
            data += b" ".join(self.rng.choice(WORDS) for _ in range(self.rng.randrange(1, 12)))
            data += self.rng.choice(ENTERS[self.call.kind])
        return self.send(data)

    def xoff(self):
        """XOFF, a pause, XON; the door sends nothing while held."""
        t = self.send(bytes([XOFF]))
        self.held_since = t
        pause = self.rng.uniform(0.1, 0.6)
        on_way = self.pending() + 1
        quiet_from = t + on_way * self.call.char_s + SLACK
        time.sleep(max(0.0, quiet_from - time.monotonic()))
        size = self.call.size()
        time.sleep(max(0.0, t + pause - time.monotonic()))
        grew = self.call.size() - size
        check(grew == 0, "the door sent %d bytes while XOFF held it" % grew)
        if self.rng.random() < 0.7:
            self.send(bytes([XON]))
        else:
            self.key()  # any other byte lets it go on too

    def telnet_command(self):
        """A telnet command or subnegotiation, split across segments; or an
        escaped data 255 split between its two IACs."""
        kind = self.rng.randrange(4)
        if kind == 0:
            cmd = bytes([IAC, WILL, 31])  # NAWS: the door says DONT
        elif kind == 1:
            cmd = bytes([IAC, DO, 3])  # SUPPRESS-GO-AHEAD, which the door has on
        elif kind == 2:
            cmd = bytes([IAC, SB, 31, 0, 80, 0, 25, IAC, SE])
        else:
            return self.send(b"\xff", split=(1,))  # IAC IAC on the wire, cut in two
        cuts = sorted(self.rng.sample(range(1, len(cmd)), min(2, len(cmd) - 1)))
        return self.call.send_wire(cmd, split=cuts)


# --- The hostile caller --------------------------------------------------
#
# A call of garbage: negotiation floods and subnegotiations that never end
# (telnet), XOFF while the dog types and no XON after it, random bytes, and
# a caller who stops reading while it sends. There is no model of the echo;
# what must hold is that the door's memory stays flat and that the call
# ends within its bound, whichever way: EXIT typed after the garbage, or a
# hang-up. The bound is the line time of all that the caller sent (the door
# takes at most a byte a character time), the time the caller did not read
# (a door may stop reading from a caller who does not take its answers),
# and, while the door's output may be held (XOFF, a connection that takes
# nothing), its 30 seconds on a line that takes nothing.

STALL_LIMIT = 30.0  # the door's bound on a line that takes nothing
SB_LIMIT = 5.0  # a subnegotiation without its end is dropped within this
EXIT_EVERY = 2.0  # EXIT said again, for what a dropped one swallowed


def garbage(rng, n):
    """Random bytes with no line end (nothing for the dog to answer)."""
    return bytes(b for b in rng.randbytes(n) if b not in (0, 10, 13))


class Hostile:
    def __init__(self, call, rng, log):
        self.call, self.rng, self.log = call, rng, log
        self.finish = time.monotonic()  # when the door can have taken it all
        self.held = False  # the door's output may be held up
        self.moves_made = []

    def sent(self, what, n, since, data=True):
        """n bytes went from `since` on: the line time of them after what
        was on its way (telnet commands take none: the door acts on them as
        they come, they never queue for the line editor)."""
        now = time.monotonic()
        self.finish = max(self.finish, since) + (n * self.call.char_s if data else 0.0)
        self.log.append((round(now - self.call.started, 3), b"<%s: %d bytes>" % (what.encode(), n)))
        self.moves_made.append(what)

    def not_reading(self, seconds, make, what, data=True):
        """The caller does not read while it sends for `seconds`."""
        self.call.paused = True
        since = time.monotonic()
        n = self.call.send_while(make, seconds)
        self.finish += time.monotonic() - since  # the door may have waited for the caller
        self.held = True
        self.sent(what, n, since, data)

    def on_way(self):
        """Seconds until the door can have done all it was given."""
        return max(0.0, self.finish - time.monotonic()) + (STALL_LIMIT if self.held else 0.0)

    def send(self, what, data):
        since = time.monotonic()
        self.call.send_wire(data)
        if data and data[-1] != XOFF:
            self.held = self.call.paused
        self.sent(what, len(data), since)

    # --- The moves ---

    def negotiation_flood(self):
        """IAC DO, WILL, DONT or WONT, mostly for one option the door does
        not have, as fast as the door takes them, its answers not read."""
        def some():
            out = bytearray()
            for _ in range(64):
                option = 5 if self.rng.random() < 0.7 else self.rng.randrange(256)
                out += bytes([IAC, self.rng.choice([251, 252, 253, 254]), option])
            return bytes(out)
        self.not_reading(self.rng.uniform(1.0, 5.0), some, "negotiation flood", data=False)

    def sb_without_se(self):
        body = garbage(self.rng, self.rng.randrange(1, 3000)).replace(b"\xff", b"")
        self.send("SB without SE", bytes([IAC, SB, self.rng.choice([24, 31, 39, 200])]) + body)

    def xoff_while_typing(self):
        """Two lines, so that the dog answers one; XOFF as it starts typing,
        and no XON after it."""
        self.call.paused = False
        mark = self.call.size()
        self.send("two lines", b"\b" * 255 + b"hej" + self.call.enter + b"du" + self.call.enter)
        deadline = time.monotonic() + self.on_way() + 5.0
        try:
            self.call.wait_until(lambda d: ANSWER_START in d[mark:], deadline, "an answer")
        except Failed:
            pass  # the door is still busy with what came before: XOFF all the same
        self.send("XOFF", bytes([XOFF]))
        self.held = True

    def noise(self):
        self.send("garbage", garbage(self.rng, self.rng.randrange(16, 2048)))

    def stop_reading(self):
        """The caller types on without reading the echo."""
        self.not_reading(self.rng.uniform(0.5, 4.0),
                         lambda: bytes(self.rng.choice(KEYS) for _ in range(64)),
                         "typing, not reading")

    def moves(self):
        out = [self.noise, self.noise, self.xoff_while_typing, self.stop_reading]
        if self.call.kind == "telnet":
            out += [self.negotiation_flood, self.negotiation_flood, self.sb_without_se]
        return out


def memory_slack_kb(door):
    """What a hostile call may add to the door's peak: an instrumented
    program's allocator maps a region for each size of block as it first
    comes up, and garbage brings up sizes an ordinary call does not."""
    with open(door, "rb") as f:
        return 8 * 1024 if b"__asan_init" in f.read() else MEMORY_GROWTH_KB


def hostile_call(kind, door, work, rate, rng, answer_s, log):
    call = Call(kind, door, work, rate, measure=True)
    try:
        if call.sock is not None:
            # What the caller has sent but the door not yet taken stays
            # within the door's own buffers and a small one here, as a
            # modem's would.
            call.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 16384)
        h = Hostile(call, rng, log)
        call.wait_opening()
        call.wait_quiet(0.3, time.monotonic() + 10, "after the opening")
        memory = call.vm_hwm_kb()
        for _ in range(rng.randrange(1, 6)):
            rng.choice(h.moves())()
        peak = call.vm_hwm_kb()
        if rng.random() < 0.35:
            what = "after a hang-up"
            limit = HANGUP_LIMIT + h.on_way() + answer_s
            started = call.hang_up()
            code = call.wait_exit(limit)
        else:
            # Reading again, the output let go, the garbage line rubbed out,
            # and EXIT, said again until the door ends: bytes of it may go
            # into a subnegotiation that is being dropped.
            what = "after EXIT"
            call.paused = False
            h.held = False
            started = time.monotonic()
            limit = h.on_way() + SB_LIMIT + EXIT_EVERY + answer_s
            code = None
            while code is None and time.monotonic() - started < limit:
                call.send(bytes([XON]) + b"\b" * 255 + b"EXIT" + call.enter)
                code = call.wait_exit(min(EXIT_EVERY, limit - (time.monotonic() - started)))
        took = time.monotonic() - started
        check(code is not None, "the door still ran %.1f s %s (limit %.1f s)" % (took, what, limit))
        check(code == 0, "exit code %r %s" % (code, what))
        check(peak - memory <= memory_slack_kb(door),
              "peak memory grew from %d kB to %d kB in a hostile call" % (memory, peak))
        if what == "after EXIT":
            call.check_drop_written_back()
        else:
            call.check_drop_untouched()
        call.check_clean()
        print("line_random: hostile call (%s); the door ended %.2f s %s (limit %.1f s)"
              % (", ".join(h.moves_made), took, what, limit))
    finally:
        call.kill()


def one_call(kind, door, work, rate, rng, answer_s, end_at, log):
    call = Call(kind, door, work, rate, measure=True)
    try:
        s = Session(call, rng, answer_s, log)
        # Now and then the caller hangs up while the opening is still typed.
        if rng.random() < 0.08:
            time.sleep(rng.uniform(0.2, 3.0))
            hung = call.hang_up()
            return finish(call, s, hung, 10.0, "during the opening")
        s.pos = call.wait_opening()
        s.pos = call.wait_quiet(0.3, time.monotonic() + 10, "after the opening")
        memory = call.vm_hwm_kb()
        moves = [s.key] * 6 + [s.burst] * 3 + [s.paste] + [s.xoff]
        if kind == "telnet":
            moves += [s.telnet_command] * 2
        for _ in range(rng.randrange(3, 30)):
            if time.monotonic() > end_at:
                break
            move = rng.choice(moves)
            if s.typed_ahead() > RING_ROOM - 400:
                s.settle()
            move()
            # Often the caller waits for the door; else it types on, ahead
            # of an answer.
            if rng.random() < 0.5 or not s.answers_due():
                s.settle()
            time.sleep(rng.choice([0, 0, 0.01, 0.05, 0.2]))
        when = rng.random()
        if when < 0.4:
            s.settle()
            what, limit = "while the door waits", HANGUP_LIMIT
        else:
            if when < 0.7:
                s.answering(rng.uniform(0, 3))
            what = "with %d bytes on their way and %d answers due" % (s.pending(), s.answers_due())
            limit = HANGUP_LIMIT + s.pending() * call.char_s + s.answers_due() * answer_s
        peak = call.vm_hwm_kb()
        check(peak - memory <= MEMORY_GROWTH_KB,
              "peak memory grew from %d kB to %d kB in one call" % (memory, peak))
        hung = call.hang_up()
        return finish(call, s, hung, limit, what)
    finally:
        call.kill()


def finish(call, s, hung, limit, what):
    code = call.wait_exit(hung + limit + 5.0 - time.monotonic())
    took = time.monotonic() - hung
    check(code is not None, "the door still ran %.1f s after a hang-up %s" % (took, what))
    # The wait for the exit looks every 50 ms at most.
    check(took <= limit + 0.05, "the door ended %.2f s after a hang-up %s (limit %.2f s)"
          % (took, what, limit))
    check(code == 0, "exit code %r after a hang-up %s" % (code, what))
    call.check_drop_untouched()
    call.check_clean()
    call.check_line_ends()
    answers = sum(1 for item in s.items[:s.next_item] if item.answer)
    print("line_random: %d bytes typed, %d answers; hang-up %s: the door ended in %.2f s"
          % (len(s.sent_times), answers, what, took))


def main():
    if len(sys.argv) not in (8, 9) or sys.argv[8:] not in ([], ["hostile"]):
        sys.exit("usage: line_random.py KIND DOOR WORK ANSWERS_TXT RATE SEED SECONDS [hostile]")
    kind, door, work, answers_txt, rate, seed, seconds = sys.argv[1:8]
    hostile = sys.argv[8:] == ["hostile"]
    rng = random.Random(int(seed))
    answer_s = longest_answer(answers_txt) * ANSWER_SECONDS_PER_CHAR + 2.0
    end_at = time.monotonic() + float(seconds)
    calls = 0
    log = []
    try:
        while time.monotonic() < end_at:
            calls += 1
            log.clear()
            call_dir = os.path.join(work, "call%d" % calls)
            os.makedirs(call_dir)
            if hostile and rng.random() < 0.5:
                hostile_call(kind, door, call_dir, int(rate), rng, answer_s, log)
            else:
                one_call(kind, door, call_dir, int(rate), rng, answer_s, end_at, log)
    except Failed as e:
        print("FAIL: %s seed %s, call %d: %s" % (kind, seed, calls, e))
        print("the caller's writes (seconds since the door started, bytes):")
        for t, b in log[-40:]:
            print("  %8.3f %r" % (t, b))
        sys.exit(1)
    print("ok: %s seed %s: %d calls" % (kind, seed, calls))


if __name__ == "__main__":
    main()
