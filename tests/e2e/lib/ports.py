"""Loopback ports for the end-to-end callers (and, run as a program, for
scripts in shell).

Each test has a loopback address of its own, E2E_LOOPBACK (127.X.Y.Z, set by
own_loopback.sh from the test's process id): the whole of 127.0.0.0/8 is the
loopback, and a port bound on one address is free on every other, so tests
that run at once never take each other's ports. Run by hand, without it, a
test uses 127.0.0.1."""

import os
import socket

HOST = os.environ.get("E2E_LOOPBACK") or "127.0.0.1"


def _hex_address(host, port):
    """host:port as /proc/net/tcp writes it (the address in the kernel's
    byte order)."""
    return "%08X:%04X" % (int.from_bytes(socket.inet_aton(host), "little"), port)


def _in_state(host, port, field, state):
    """A TCP socket of this machine whose address in `field` (1 local, 2
    remote) is host:port and whose state is `state`, read from /proc so that
    looking does not touch the port."""
    want = _hex_address(host, port)
    try:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[field] == want and fields[3] == state:
                    return True
    except OSError:
        pass
    return False


def listening(port, host=None):
    """Something listens on host:port (this test's address unless given),
    without taking the one call the door waits for."""
    return _in_state(host or HOST, port, 1, "0A")


def dialling(port, host=None):
    """Something here is connecting to host:port and has no answer yet
    (SYN_SENT)."""
    return _in_state(host or HOST, port, 2, "02")


def free_port(host=None):
    """A port nothing uses on host (this test's address unless given) right
    now."""
    s = socket.socket()
    s.bind((host or HOST, 0))
    port = s.getsockname()[1]
    s.close()
    return port


if __name__ == "__main__":
    # For scripts in shell: `ports.py free` prints a free port of this test's
    # address; `ports.py listening PORT` exits 0 when something listens on
    # it; `ports.py host` prints the address.
    import sys

    if sys.argv[1:] == ["free"]:
        print(free_port())
    elif sys.argv[1:] == ["host"]:
        print(HOST)
    elif len(sys.argv) == 3 and sys.argv[1] == "listening":
        sys.exit(0 if listening(int(sys.argv[2])) else 1)
    else:
        sys.exit("usage: ports.py free | ports.py host | ports.py listening PORT")
