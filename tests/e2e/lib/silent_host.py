#!/usr/bin/env python3
"""A BBS host that never answers the door.

    silent_host.py PORT_FILE

Listens on a loopback port with a queue of one and fills the queue with a
connection of its own that it never accepts: the kernel then drops every
further SYN, so a connect to the port hangs as to a host that is down.
Writes the port to PORT_FILE once that holds, then waits until killed.
"""

import os
import signal
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ports import HOST  # noqa: E402

server = socket.socket()
server.bind((HOST, 0))
server.listen(0)
port = server.getsockname()[1]
filler = socket.create_connection((HOST, port), timeout=5)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%d\n" % port)
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    signal.pause()
