"""Loopback ports for the end-to-end callers (and, run as a program, for
scripts in shell)."""

import socket


def _in_state(port, field, state):
    """A TCP socket of this machine whose address in `field` (1 local, 2
    remote) has the port and whose state is `state`, read from /proc so that
    looking does not touch the port."""
    want = ":%04X" % port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[field].endswith(want) and fields[3] == state:
                        return True
        except OSError:
            pass
    return False


def listening(port):
    """Something listens on 127.0.0.1:port (without taking the one call the
    door waits for)."""
    return _in_state(port, 1, "0A")


def dialling(port):
    """Something here is connecting to the port and has no answer yet
    (SYN_SENT)."""
    return _in_state(port, 2, "02")


def free_port():
    """A port nothing on 127.0.0.1 uses right now (another test may still
    take it first: callers retry)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


if __name__ == "__main__":
    # For scripts in shell: `ports.py free` prints a free port; `ports.py
    # listening PORT` exits 0 when something listens on it.
    import sys

    if sys.argv[1:] == ["free"]:
        print(free_port())
    elif len(sys.argv) == 3 and sys.argv[1] == "listening":
        sys.exit(0 if listening(int(sys.argv[2])) else 1)
    else:
        sys.exit("usage: ports.py free | ports.py listening PORT")
