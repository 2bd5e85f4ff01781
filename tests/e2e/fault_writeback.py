#!/usr/bin/env python3
"""Whose DOOR.SYS, whose folder: the real door's write-back at EXIT as root
and as an ordinary user, for fault_writeback.sh.

    fault_writeback.py DOOR

Each row makes node 1's folder and DOOR.SYS with an owner and a mode, runs
the door headless (as root, or through setpriv as the user nobody) with a
caller on a TCP line, sends EXIT and checks the exit code (0 either way),
DOOR.SYS (line 19 rewritten, by a new file or in place, or not at all), its
mode, the call log's write-back-failed line where the write was refused,
and that nothing is left beside it. The rows run side by side. Exit status
0 means every row held.
"""

import os
import re
import shutil
import stat
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from headless import Door, Failed, check, door_sys  # noqa: E402

USER = 65534  # nobody
OLD_MINUTES = "032767"  # 32767 minutes, which the write-back always writes otherwise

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
            check(re.fullmatch(rb"3276[0-7]", new_lines[18]) is not None,
                  "line 19 is %r" % new_lines[18])
            check(all(a == b for i, (a, b) in enumerate(zip(old_lines, new_lines)) if i != 18),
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


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: fault_writeback.py DOOR")
    if os.geteuid() != 0:
        print("note: the rows need root, to be root and to become another user; skipped")
        return
    door = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vuffel-writeback.")
    os.chmod(work, 0o755)
    wrapper = os.path.join(work, "as-user.sh")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec setpriv --reuid=%d --regid=%d --clear-groups '%s' \"$@\"\n"
                % (USER, USER, door))
    os.chmod(wrapper, 0o755)
    failures = []
    try:
        threads = [threading.Thread(target=run_row, args=(work, door, wrapper, row, failures))
                   for row in ROWS]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
