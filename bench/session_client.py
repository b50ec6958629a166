#!/usr/bin/env python3
"""The dialogue of a session in a Python loop, for the session benchmark.

    session_client.py [--stream] ADDRESS < session

One connection to the Unix-domain socket ADDRESS (a path, or @name for an
abstract one): each command line of the session (ended by CR LF) is sent,
with an LF behind it with --stream, and its reply received (over a stream,
up to its LF) and written out, as `tarnek -s --raw` would; it stops after
a command that begins with "quit".
"""

import socket
import sys


def main():
    stream = sys.argv[1] == "--stream"
    address = sys.argv[-1]
    if address.startswith("@"):
        address = "\0" + address[1:]
    kind = socket.SOCK_STREAM if stream else socket.SOCK_SEQPACKET
    connection = socket.socket(socket.AF_UNIX, kind)
    connection.connect(address)
    out = sys.stdout.buffer
    pending = b""
    for line in sys.stdin.buffer.read().split(b"\r\n"):
        request = line[:255] + (b"\n" if stream else b"")
        connection.sendall(request)
        if stream:
            while b"\n" not in pending:
                pending += connection.recv(65536)
            reply, _, pending = pending.partition(b"\n")
            out.write(reply + b"\n")
        else:
            out.write(connection.recv(65536))
        if line.startswith(b"quit"):
            break
    out.flush()


main()
