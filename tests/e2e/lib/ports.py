"""Loopback ports for the end-to-end callers."""

import socket


def listening(port):
    """Something listens on 127.0.0.1:port (read from /proc, so that looking
    does not take the one call the door waits for)."""
    want = ":%04X" % port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[1].endswith(want) and fields[3] == "0A":
                        return True
        except OSError:
            pass
    return False


def free_port():
    """A port nothing on 127.0.0.1 uses right now (another test may still
    take it first: callers retry)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
