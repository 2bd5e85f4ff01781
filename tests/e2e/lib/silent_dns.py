#!/usr/bin/env python3
"""A name server that never answers.

    silent_dns.py ADDRESS_FILE

Binds UDP port 53 on a free loopback address 127.0.0.X and takes every
query without a reply, as a name server that is down but whose host still
drops the packets. Writes the address to ADDRESS_FILE once it holds, and
appends a line to ADDRESS_FILE.queries for each query it swallows, so that
a test can tell that its lookup really went out. Runs until killed.
"""

import os
import random
import signal
import socket
import sys

path = sys.argv[1]
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
addresses = ["127.0.0.%d" % x for x in range(2, 255) if x != 53]
random.shuffle(addresses)
for address in addresses:
    try:
        server.bind((address, 53))
        break
    except OSError:
        continue
else:
    sys.exit("no free loopback address for port 53")
with open(path + ".tmp", "w") as f:
    f.write(address + "\n")
os.rename(path + ".tmp", path)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    server.recvfrom(4096)
    with open(path + ".queries", "a") as f:
        f.write("query\n")
