#!/usr/bin/env python3
"""Whose DOOR.SYS, whose folder, and a kill in the middle: the real door's
write-back at EXIT, for fault_writeback.sh.

    fault_writeback.py DOOR PROBE modes|in-place|renamed

modes: each row makes node 1's folder and DOOR.SYS with an owner and a
mode, runs the door headless (as root, or through setpriv as the user
nobody) with a caller on a TCP line, sends EXIT and checks the exit code (0
either way), DOOR.SYS (line 19 rewritten, by a new file or in place, or not
at all), its mode, the call log's write-back-failed line where the write was
refused, and that nothing is left beside it. The rows run side by side.

in-place, renamed: the write-back of a large DOOR.SYS (16 MiB, so that it
takes a while) killed with SIGKILL at a random moment, again and again: as
nobody, with the file its own in a folder of root's (rewritten in place),
or as root in its own folder (a new file renamed over the old one). The
kill comes once the write-back has begun (the door has read or written more
than the file, as /proc/PID/io counts it), at a moment drawn from the
write-back's length in a run nobody killed. Every time the file must be the
old one or the new one, byte for byte; a new file the killed door left must
be gone once the next door has started, and nothing is left at the end. The
loop runs PROBE (the door's start and stop, on the real machine's platform,
with no call between) VUFFEL_WRITEBACK_KILLS times (200 unless told; a soak
sets more), four homes side by side, then the installed door itself, eight
at once with a caller on standard input who types EXIT ahead. Exit status 0
means everything held.
"""

import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from drop_tables import DOOR_SYS  # noqa: E402
from headless import Door, Failed, check, check_clean, door_sys  # noqa: E402

USER = 65534  # nobody
# Written back as 60 (or 59 once a minute has turned), so that the file
# changes however soon the caller leaves; in place, in its width: 060.
OLD_MINUTES = "+60"
MINUTES_LINE = DOOR_SYS.index("Minutes")

# name, as the user, file mode, the user's file, folder mode, the user's
# folder, what becomes of the file: "replaced", "in place" or "refused".
ROWS = [
    ("user: read-only file, writable folder", True, 0o444, True, 0o755, True, "refused"),
    ("user: someone else's file, writable folder", True, 0o644, False, 0o777, True, "refused"),
    ("user: writable file, folder of root", True, 0o644, True, 0o755, False, "in place"),
    ("user: writable file and folder", True, 0o640, True, 0o755, True, "replaced"),
    ("root: read-only file", False, 0o444, False, 0o755, False, "replaced"),
    ("root: read-only file, read-only folder", False, 0o444, False, 0o555, False, "replaced"),
]


def run_row(work, door, wrapper, row, failures):
    name, as_user, file_mode, user_file, dir_mode, user_dir, outcome = row
    home = os.path.join(work, "row%d" % ROWS.index(row))
    node = os.path.join(home, "NODE1")
    os.makedirs(node)
    os.chmod(home, 0o755)
    drop = os.path.join(node, "DOOR.SYS")
    before = door_sys(45, minutes=OLD_MINUTES)
    with open(drop, "wb") as f:
        f.write(before)
    log = os.path.join(home, "calls.log")
    open(log, "wb").close()
    os.chmod(log, 0o666)
    os.chown(drop, USER if user_file else 0, USER if user_file else 0)
    os.chmod(drop, file_mode)
    os.chown(node, USER if user_dir else 0, USER if user_dir else 0)
    os.chmod(node, dir_mode)
    inode = os.stat(drop).st_ino
    d = Door(wrapper if as_user else door, home, env={"VUFFEL_LOG": log})
    try:
        d.start()
        c = d.connect()
        d.opening_done()
        c.send(b"exit\r")
        d.check_end(0, 10)
        with open(drop, "rb") as f:
            after = f.read()
        st = os.stat(drop)
        check(stat.S_IMODE(st.st_mode) == file_mode,
              "mode %o after the write-back, was %o" % (stat.S_IMODE(st.st_mode), file_mode))
        with open(log, "rb") as f:
            logged = f.read()
        refused = re.search(rb'write-back-failed reason="create: Permission denied"', logged)
        if outcome == "refused":
            check(after == before, "the file was rewritten: %r" % after[:200])
            check(refused is not None, "no write-back-failed line in the log: %r" % logged)
        else:
            old_lines, new_lines = before.split(b"\r\n"), after.split(b"\r\n")
            check(len(old_lines) == len(new_lines), "lines lost or gained")
            want = rb"0(59|60)" if outcome == "in place" else rb"59|60"
            check(re.fullmatch(want, new_lines[MINUTES_LINE]) is not None,
                  "line 19 is %r" % new_lines[MINUTES_LINE])
            check(all(a == b for i, (a, b) in enumerate(zip(old_lines, new_lines))
                      if i != MINUTES_LINE),
                  "a line besides 19 changed")
            check(refused is None, "a write-back-failed line in the log: %r" % logged)
            same = st.st_ino == inode
            check(same == (outcome == "in place"),
                  "the file was %s" % ("written in place" if same else "replaced"))
        left = sorted(os.listdir(node))
        check(left == ["DOOR.SYS"], "left in the folder: %r" % left)
        print("ok: %s" % name)
    except Failed as e:
        failures.append(name)
        print("FAIL: %s: %s" % (name, e))
    finally:
        d.kill()


# --- Killed in the middle ---

SIZE = 16 << 20
WORKERS = 4
DOORS = 8
TEMP = re.compile(r"\.DOOR\.SYS\.[A-Za-z0-9]{6}")


def big_drop(port):
    """A DOOR.SYS of SIZE bytes (LF line ends), and the files the door may
    leave of it: the old one and the new ones, by the minutes written."""
    head = door_sys(52, port=port, minutes=OLD_MINUTES, end=b"\n")
    pad = b"x" * 99 + b"\n"
    old = head + pad * ((SIZE - len(head)) // len(pad))
    lines = head.split(b"\n")
    news = {}
    for minutes in (b"59", b"60"):
        for how, text in (("in place", b"0" + minutes), ("renamed", minutes)):
            lines[MINUTES_LINE] = text
            news.setdefault(how, []).append(b"\n".join(lines) + old[len(head):])
    return old, news


def io_bytes(pid):
    """What the process has read and written so far (rchar + wchar)."""
    try:
        with open("/proc/%d/io" % pid) as f:
            fields = dict(line.split(": ") for line in f.read().splitlines())
        return int(fields["rchar"]) + int(fields["wchar"])
    except (OSError, KeyError, ValueError):
        return 0


def write_back_begun(p):
    """Waits until process `p` has read or written more than the drop file
    (the read at the start is done, the write-back has begun); False when
    it ended first."""
    while p.poll() is None:
        if io_bytes(p.pid) > SIZE + (64 << 10):
            return True
        time.sleep(0.0005)
    return False


class Home:
    """A BBS home with node 1 for one line of runs: as nobody (the file its
    own, the folder root's) or as root."""

    def __init__(self, work, name, as_user, port):
        self.home = os.path.join(work, name)
        self.node = os.path.join(self.home, "NODE1")
        self.drop = os.path.join(self.node, "DOOR.SYS")
        os.makedirs(self.node)
        os.chmod(self.home, 0o755)
        os.chmod(self.node, 0o755)
        self.as_user = as_user
        self.old, news = big_drop(port)
        self.news = news["in place" if as_user else "renamed"]
        self.reset()

    def reset(self):
        with open(self.drop, "wb") as f:
            f.write(self.old)
        if self.as_user:
            os.chown(self.drop, USER, USER)
            os.chmod(self.drop, 0o644)

    def temps(self):
        """The new files a killed door left; fails on anything else there."""
        names = sorted(os.listdir(self.node))
        check("DOOR.SYS" in names, "DOOR.SYS is gone: %r" % names)
        temps = [n for n in names if TEMP.fullmatch(n)]
        check(len(temps) + 1 == len(names), "left in the folder: %r" % names)
        check(not (self.as_user and temps), "a new file in the folder of root's: %r" % temps)
        return temps

    def state(self):
        """"old" or "new"; fails on anything else."""
        with open(self.drop, "rb") as f:
            now = f.read()
        if now == self.old:
            return "old"
        if now in self.news:
            return "new"
        lines = now[:4096].split(b"\n")
        raise Failed("DOOR.SYS is neither the old file nor the new one: %d bytes (was %d), "
                     "line 19 %r" % (len(now), len(self.old), lines[MINUTES_LINE:MINUTES_LINE + 1]))


def env_of(home):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "VIRVELIN": home, "LANG": "C.UTF-8"}


def start_probe(probe, home):
    argv = [probe, "/N1"]
    if home.as_user:
        argv = ["setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups"] + argv
    err = open(os.path.join(home.home, "stderr"), "wb")
    p = subprocess.Popen(argv, env=env_of(home.home), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=err, cwd=home.home)
    err.close()
    return p


def stderr_of(home):
    with open(os.path.join(home.home, "stderr"), "rb") as f:
        return f.read()


def killed_or_ended(p, home, delay):
    """Kills `p` `delay` seconds into its write-back; what became of it."""
    begun = write_back_begun(p)
    if begun:
        time.sleep(delay)
        p.send_signal(signal.SIGKILL)
    code = p.wait(30)
    check_clean(stderr_of(home))
    check(code in (0, -signal.SIGKILL), "exit code %d (stderr %r)" % (code, stderr_of(home)[-500:]))
    return "killed" if code == -signal.SIGKILL else "ended"


def write_back_length(start, home):
    """How long a write-back nobody kills takes, from its beginning."""
    p = start(home)
    check(write_back_begun(p), "the write-back was never seen to begin")
    begun = time.monotonic()
    code = p.wait(60)
    length = time.monotonic() - begun
    check(code == 0, "a run nobody killed ended with %d (stderr %r)" % (code, stderr_of(home)[-500:]))
    check(home.state() == "new", "a run nobody killed did not write the file back")
    check(home.temps() == [], "a run nobody killed left %r" % home.temps())
    return length


def probe_loop(probe, home, kills, window, tally, failures, rng):
    try:
        left = []
        for _ in range(kills):
            home.reset()
            p = start_probe(probe, home)
            if write_back_begun(p):
                # The door's start is behind it: what the kill before left is gone.
                still = [t for t in left if os.path.exists(os.path.join(home.node, t))]
                check(still == [], "left by a kill and still there after the next start: %r" % still)
                time.sleep(rng.uniform(0, window))
                p.send_signal(signal.SIGKILL)
            code = p.wait(30)
            check_clean(stderr_of(home))
            check(code in (0, -signal.SIGKILL), "exit code %d (stderr %r)" % (code, stderr_of(home)[-500:]))
            outcome = ("killed" if code else "ended") + ", " + home.state()
            left = home.temps()
            if left:
                outcome += ", new file left"
            with tally_lock:
                tally[outcome] = tally.get(outcome, 0) + 1
        # The next call after the last kill.
        p = start_probe(probe, home)
        check(p.wait(30) == 0, "the call after the last kill failed: %r" % stderr_of(home)[-500:])
        check(home.state() == "new", "the call after the last kill did not write the file back")
        check(home.temps() == [], "left after the call that followed the kills: %r" % home.temps())
    except Failed as e:
        failures.append(str(e))


tally_lock = threading.Lock()


def start_door(door, home):
    """The installed door with its caller on standard input, EXIT typed
    ahead; standard input stays open until the door ends."""
    argv = [door, "/N1"]
    if home.as_user:
        argv = ["setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups"] + argv
    err = open(os.path.join(home.home, "stderr"), "wb")
    p = subprocess.Popen(argv, env=env_of(home.home), stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=err, cwd=home.home)
    err.close()
    p.stdin.write(b"exit\r")
    p.stdin.flush()
    return p


def kill_loop(door, probe, how, work):
    as_user = how == "in-place"
    failures = []
    rng = random.Random(os.environ.get("VUFFEL_WRITEBACK_SEED") or None)
    kills = int(os.environ.get("VUFFEL_WRITEBACK_KILLS", "200"))

    # The door's start and stop, killed in the write-back, four homes at once.
    homes = [Home(work, "probe%d" % i, as_user, "COM0:") for i in range(WORKERS)]
    window = write_back_length(lambda h: start_probe(probe, h), homes[0]) * 1.2
    homes[0].reset()
    tally = {}
    threads = [threading.Thread(target=probe_loop,
                                args=(probe, h, -(-kills // WORKERS), window, tally, failures,
                                      random.Random(rng.random())))
               for h in homes]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("%s, %d kills of the start and stop, within %.0f ms of the write-back's beginning: %s"
          % (how, -(-kills // WORKERS) * WORKERS, window * 1000,
             ", ".join("%s %d" % kv for kv in sorted(tally.items()))))
    if failures:
        raise Failed("; ".join(failures[:5]))
    landed = sum(n for k, n in tally.items() if k.startswith("killed"))
    check(landed >= kills // 4, "only %d of the kills came before the write-back ended" % landed)
    if how == "renamed":
        check(any("new file left" in k for k in tally), "no kill came while the new file was written")

    # The installed door, a caller on each, eight at once.
    doors = [Home(work, "door%d" % i, as_user, "COM1:") for i in range(DOORS + 1)]
    window = write_back_length(lambda h: start_door(door, h), doors[0]) * 1.2
    runs = [(h, start_door(door, h)) for h in doors[1:]]
    outcomes = {}
    lock = threading.Lock()

    def one(h, p, delay):
        try:
            outcome = killed_or_ended(p, h, delay) + ", " + h.state()
            with lock:
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
        except Failed as e:
            failures.append(str(e))

    threads = [threading.Thread(target=one, args=(h, p, rng.uniform(0, window))) for h, p in runs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("%s, %d kills of the installed door in its write-back (%.0f ms long): %s"
          % (how, DOORS, window * 1000, ", ".join("%s %d" % kv for kv in sorted(outcomes.items()))))
    if failures:
        raise Failed("; ".join(failures[:5]))
    # The next call on each: nothing left, the file written back.
    nexts = [(h, start_door(door, h)) for h, _ in runs]
    for h, p in nexts:
        check(p.wait(60) == 0, "the call after the kill failed: %r" % stderr_of(h)[-500:])
        check(h.state() == "new", "the call after the kill did not write the file back")
        check(h.temps() == [], "left after the call that followed the kill: %r" % h.temps())


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("modes", "in-place", "renamed"):
        sys.exit("usage: fault_writeback.py DOOR PROBE modes|in-place|renamed")
    if os.geteuid() != 0:
        print("note: the rows need root, to be root and to become another user; skipped")
        return
    door = os.path.abspath(sys.argv[1])
    probe = os.path.abspath(sys.argv[2])
    part = sys.argv[3]
    work = tempfile.mkdtemp(prefix="vuffel-writeback.")
    os.chmod(work, 0o755)
    failures = []
    try:
        if part == "modes":
            modes(work, door, failures)
        else:
            try:
                kill_loop(door, probe, part, work)
                print("ok: every kill left the old file or the new one, and the next call "
                      "took away what it left")
            except Failed as e:
                failures.append(part)
                print("FAIL: %s: %s" % (part, e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


def modes(work, door, failures):
    wrapper = os.path.join(work, "as-user.sh")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec setpriv --reuid=%d --regid=%d --clear-groups '%s' \"$@\"\n"
                % (USER, USER, door))
    os.chmod(wrapper, 0o755)
    threads = [threading.Thread(target=run_row, args=(work, door, wrapper, row, failures))
               for row in ROWS]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


if __name__ == "__main__":
    main()
