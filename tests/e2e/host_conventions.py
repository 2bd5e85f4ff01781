"""The real door started as today's BBS hosts start a native door, each
host's way played out:

    socket-raw     the host hands over the caller's connection as a socket
                   handle (%H), its telnet already taken off, and writes
                   DOOR32.SYS with comm type 2 and that handle
    socket-telnet  the same with the caller's own telnet socket: the sysop's
                   door entry adds the line option ,telnet
    pty-local      the host runs the door on a pty on stdio and writes
                   DOOR32.SYS with comm type 0 and handle -1: the sysop's
                   entry names COM1's line as stdio
    pty-telnet     the same host kind writing comm type 2 and handle -1
    tempfolder     the host runs the door on a pty on stdio and writes
                   DOOR.SYS into its node's temp folder, named with the
                   drop-file setting relative to the working directory

Each runs two calls, one with an LF-only drop file and one with CR LF, one
with the file's name upper-case and one lower-case, in the environment such
hosts give (a few variables: no PATH, LANG or TERM), from the host's own
working directory. Each call is two turns and EXIT: the exit code is 0, a
DOOR.SYS gets the minutes left written back and a DOOR32.SYS stays as the
host wrote it, the call log names the caller, node and minutes the file
gave, and the pty the door ran on is in the mode it was in before (stty -g).
The settings are given in the environment: --com1= and --dropfile= are the
same settings on the command line.

Usage: host_conventions.py HOST DOOR TMPDIR ANSWERS_TXT
"""

import fcntl
import os
import re
import socket
import subprocess
import sys
import termios
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from caller import Failed, children, fail, run_main, wait_for  # noqa: E402
from drop_tables import DOOR32_SYS, DOOR_SYS  # noqa: E402
from ports import HOST  # noqa: E402
from vt_call import Line, TelnetLine, leave, opening, turn  # noqa: E402

OLD_MTIME = 946684800  # the drop file is dated so that a rewrite shows
SAMPLE_DOOR_SYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                               "bbs", "NODE1", "DOOR.SYS")


def door32_sys(comm_type, handle, minutes, node, end):
    """A DOOR32.SYS of Anna Berg at 38400 bit/s; lines the door does not
    read hold what hosts put there."""
    lines = [b"1", b"", b"38400", b"Vuffel BBS", b"12", b"", b"anna", b"100", b"", b"1", b""]
    values = {"CommType": comm_type, "Handle": str(handle), "Rate": "38400", "Name": "Anna Berg",
              "Minutes": str(minutes), "Node": str(node)}
    for field, text in values.items():
        lines[DOOR32_SYS.index(field)] = text.encode()
    return end.join(lines) + end


def door_sys(minutes, end):
    """The sample caller's DOOR.SYS on COM1: with `minutes` left."""
    with open(SAMPLE_DOOR_SYS, "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[DOOR_SYS.index("Port")] = b"COM1:"
    lines[DOOR_SYS.index("Minutes")] = str(minutes).encode()
    return end.join(lines)


class DropFile:
    """A drop file as the host wrote it, and the checks of what the door
    did to it."""

    def __init__(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.path, self.before = path, text
        with open(path, "wb") as f:
            f.write(text)
        os.utime(path, (OLD_MTIME, OLD_MTIME))

    def check_untouched(self, what):
        with open(self.path, "rb") as f:
            if f.read() != self.before:
                fail("%s: the DOOR32.SYS was rewritten" % what)
        if os.stat(self.path).st_mtime != OLD_MTIME:
            fail("%s: the DOOR32.SYS was replaced" % what)
        strays = [n for n in os.listdir(os.path.dirname(self.path))
                  if n != os.path.basename(self.path)]
        if strays:
            fail("%s: the door left %r beside the drop file" % (what, strays))

    def check_written_back(self, what, minutes, end):
        with open(self.path, "rb") as f:
            new = f.read().split(end)
        old = self.before.split(end)
        at = DOOR_SYS.index(DOOR_SYS.write_back)
        if len(new) != len(old):
            fail("%s: DOOR.SYS has %d lines after EXIT, %d before" % (what, len(new), len(old)))
        # A call of well under a minute, or one across a minute's turn.
        if new[at] not in (str(minutes).encode(), str(minutes - 1).encode()):
            fail("%s: line %d is %r after EXIT" % (what, at + 1, new[at]))
        for i, (a, b) in enumerate(zip(old, new)):
            if i != at and a != b:
                fail("%s: line %d changed at EXIT: %r -> %r" % (what, i + 1, a, b))


def stty(fd):
    got = subprocess.run(["stty", "-g"], stdin=fd, capture_output=True, check=True)
    return got.stdout.strip()


def take_ctty():
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Pty:
    """A pty in the mode hosts hand it over in (line mode, echo on), the
    door's standard input, output and error."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.mode = stty(self.slave)
        self.reader = None

    def check_mode(self, what):
        after = stty(self.slave)
        if after != self.mode:
            fail("%s: the terminal is left as %s, was %s" % (what, after, self.mode))

    def drain(self, keep):
        """Reads what the door shows on it (its sysop screen) meanwhile,
        into the file `keep`, for a look after a failure."""
        def run():
            with open(keep, "wb") as f:
                while True:
                    try:
                        chunk = os.read(self.master, 4096)
                    except OSError:
                        return
                    if not chunk:
                        return
                    f.write(chunk)
        self.reader = threading.Thread(target=run, daemon=True)
        self.reader.start()

    def close(self):
        # With the door gone and the last slave closed the master reads as
        # ended: the reader stops before the master's number can be reused.
        os.close(self.slave)
        if self.reader is not None:
            self.reader.join(5.0)
            if self.reader.is_alive():
                fail("the pty's reader did not end")
        os.close(self.master)


def start_door(door, args, env, cwd, pty, pass_fds=()):
    proc = subprocess.Popen([door] + args, env=env, cwd=cwd, stdin=pty.slave, stdout=pty.slave,
                            stderr=pty.slave, start_new_session=True, preexec_fn=take_ctty,
                            pass_fds=pass_fds)
    children.append(proc)
    return proc


def two_turns_and_exit(line, write, enter, answers_txt):
    row = opening(line)
    row = turn(line, write, enter, answers_txt, row)
    turn(line, write, enter, answers_txt, row)
    leave(line, write, enter)


def ended(proc, what):
    wait_for(lambda: proc.poll() is not None, "%s: the door to end after EXIT" % what, 10.0)
    if proc.returncode != 0:
        fail("%s: exit code %r after EXIT, wanted 0" % (what, proc.returncode))


def check_log(log, what, node, minutes):
    with open(log, "rb") as f:
        lines = f.read().decode("utf-8").splitlines()
    starts = [x for x in lines if " start " in x]
    want = 'node=%d start name="Anna Berg" port=COM1 rate=38400 minutes=%d' % (node, minutes)
    if len(starts) != 1 or not starts[0].endswith(want):
        fail("%s: the log's start line is %r, wanted one ending %r" % (what, starts, want))
    if not re.search(r"node=%d end exit minutes=-?[0-9]+$" % node, lines[-1]):
        fail("%s: the log ends %r" % (what, lines[-1]))


# --- The hosts ------------------------------------------------------------------
# Each call: (its name, the drop file's line end, where the file goes
# relative to the host's folder, whether the drop-file setting names it, the
# minutes the host writes, the node).

def socket_host(door, tmp, answers_txt, telnet):
    calls = [("lf-lower-named", b"\n", "node2/door32.sys", True, 546, 2),
             ("crlf-upper-folder", b"\r\n", "bbs/NODE1/DOOR32.SYS", False, 32719, 1)]
    for i, (name, end, rel, named, minutes, node) in enumerate(calls):
        what = "%s %s" % ("socket-telnet" if telnet else "socket-raw", name)
        host = os.path.join(tmp, "c%d" % i)  # a home within the door's 63 characters
        log = os.path.join(host, "calls.log")
        if telnet:
            server = socket.create_server((HOST, 0))
            ours = socket.create_connection(server.getsockname())
            theirs, _ = server.accept()
            server.close()
        else:
            ours, theirs = socket.socketpair()
        handle = os.dup(theirs.fileno())  # the number the host hands over, %H
        theirs.close()
        drop = DropFile(os.path.join(host, rel), door32_sys("2", handle, minutes, node, end))
        os.makedirs(os.path.join(host, "bbs"), exist_ok=True)
        env = {"VIRVELIN": os.path.join(host, "bbs"), "VUFFEL_LOG": log}
        if named:
            env["VUFFEL_DROPFILE"] = drop.path  # as --dropfile=%P/door32.sys
        if telnet:
            env["VUFFEL_COM1"] = ",telnet"  # as --com1=,telnet
        args = [] if named else ["/N%d" % node]
        pty = Pty()
        pty.drain(os.path.join(host, "screen"))  # the door draws its sysop screen there
        proc = start_door(door, args, env, host, pty, pass_fds=[handle])
        os.close(handle)
        received = os.path.join(host, "received")
        line = TelnetLine(ours.fileno(), received) if telnet else Line(ours.fileno(), False,
                                                                        received)
        try:
            two_turns_and_exit(line, ours.sendall, b"\r\n" if telnet else b"\r", answers_txt)
        except Failed as e:
            # What the door showed the sysop says why it went.
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            pty.close()
            with open(os.path.join(host, "screen"), "rb") as f:
                raise Failed("%s: %s; the door's screen ends %r" % (what, e, f.read()[-300:]))
        ended(proc, what)
        line.quiet("%s: after the door ended" % what)
        if not line.closed:
            fail("%s: the socket is still open after the door ended" % what)
        ours.close()
        drop.check_untouched(what)
        check_log(log, what, node, minutes)
        pty.check_mode(what)
        pty.close()
        print("ok: %s" % what)


def pty_host(door, tmp, answers_txt, comm_type):
    calls = [("lf-lower-folder", b"\n", "bbs/node1/door32.sys", False, 546),
             ("crlf-upper-named", b"\r\n", "temp1/DOOR32.SYS", True, 99999)]
    for i, (name, end, rel, named, minutes) in enumerate(calls):
        what = "pty-%s %s" % ("local" if comm_type == "0" else "telnet", name)
        host = os.path.join(tmp, "c%d" % i)
        log = os.path.join(host, "calls.log")
        drop = DropFile(os.path.join(host, rel), door32_sys(comm_type, -1, minutes, 1, end))
        os.makedirs(os.path.join(host, "bbs"), exist_ok=True)
        env = {"VIRVELIN": os.path.join(host, "bbs"), "VUFFEL_LOG": log}
        if named:
            env["VUFFEL_DROPFILE"] = rel  # relative to the working directory, as --dropfile=
        if comm_type == "0":
            env["VUFFEL_COM1"] = "stdio"  # the door entry's --com1=stdio
        pty = Pty()
        proc = start_door(door, [] if named else ["/N1"], env, host, pty)
        line = Line(pty.master, False, os.path.join(host, "received"))
        two_turns_and_exit(line, lambda b: os.write(pty.master, b), b"\r", answers_txt)
        ended(proc, what)
        line.quiet("%s: after the door ended" % what)
        drop.check_untouched(what)
        check_log(log, what, 1, min(minutes, 32767))
        pty.check_mode(what)
        pty.close()
        print("ok: %s" % what)


def tempfolder_host(door, tmp, answers_txt):
    calls = [("lf-lower", b"\n", "temp1/door.sys"), ("crlf-upper", b"\r\n", "TEMP3/DOOR.SYS")]
    for i, (name, end, rel) in enumerate(calls):
        what = "tempfolder %s" % name
        host = os.path.join(tmp, "c%d" % i)
        log = os.path.join(host, "calls.log")
        drop = DropFile(os.path.join(host, rel), door_sys(45, end))
        # The home has no node folder: the drop file is the host's alone.
        os.makedirs(os.path.join(host, "bbs"), exist_ok=True)
        env = {"VIRVELIN": os.path.join(host, "bbs"), "VUFFEL_LOG": log,
               "VUFFEL_DROPFILE": rel}  # as --dropfile=temp1/door.sys
        pty = Pty()
        proc = start_door(door, ["/N1"], env, host, pty)
        line = Line(pty.master, False, os.path.join(host, "received"))
        two_turns_and_exit(line, lambda b: os.write(pty.master, b), b"\r", answers_txt)
        ended(proc, what)
        line.quiet("%s: after the door ended" % what)
        drop.check_written_back(what, 45, end)
        if os.listdir(os.path.join(host, "bbs")):
            fail("%s: the door wrote into the home: %r" % (what, os.listdir(host + "/bbs")))
        check_log(log, what, 1, 45)
        pty.check_mode(what)
        pty.close()
        print("ok: %s" % what)


def main():
    if len(sys.argv) != 5:
        fail("usage: host_conventions.py socket-raw|socket-telnet|pty-local|pty-telnet|tempfolder"
             " DOOR TMPDIR ANSWERS_TXT")
    host, door, tmp, answers_txt = sys.argv[1:]
    hosts = {
        "socket-raw": lambda: socket_host(door, tmp, answers_txt, telnet=False),
        "socket-telnet": lambda: socket_host(door, tmp, answers_txt, telnet=True),
        "pty-local": lambda: pty_host(door, tmp, answers_txt, "0"),
        "pty-telnet": lambda: pty_host(door, tmp, answers_txt, "2"),
        "tempfolder": lambda: tempfolder_host(door, tmp, answers_txt),
    }
    if host not in hosts:
        fail("unknown host " + host)
    hosts[host]()


if __name__ == "__main__":
    run_main("host_conventions", main)
