#!/usr/bin/env python3
"""The client's job done in plain Python, for comparison in the benchmark.

    python_client.py PIPE_NAME < session > transcript

Reads the whole session from standard input; for each command (the bytes
before CR, at most 255, an LF after the CR skipped) it connects a new
SOCK_SEQPACKET socket to the pipe's abstract address, sends the command as
one message, receives one reply, closes, and adds the prompt, the reply and
CR LF to the transcript. It stops after a command that begins with "quit".
The transcript is written once, at the end. Only \\PIPE\\ names are served;
a failed exchange is an error here, not a line of output.
"""

import socket
import sys

PROMPT = b"Enter command : "
LINE_END = b"\r\n"
LONGEST_TEXT = 255
LOCAL_PREFIX = b"\\PIPE\\"


def abstract_address(name):
    # The same mapping the client makes: a NUL, then the whole name with
    # ASCII a-z in capitals (bytes.upper touches nothing else).
    if not name.upper().startswith(LOCAL_PREFIX):
        raise SystemExit("python_client.py: only \\PIPE\\ names are served")
    return b"\0" + name.upper()


def commands(data):
    position = 0
    while position < len(data):
        end = data.find(b"\r", position)
        if end < 0:
            end = len(data)
        yield data[position:end][:LONGEST_TEXT]
        position = end + 1
        if data[position:position + 1] == b"\n":
            position += 1


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: python_client.py PIPE_NAME < session > transcript\n")
        return 2
    address = abstract_address(sys.argv[1].encode())
    transcript = []
    for command in commands(sys.stdin.buffer.read()):
        with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as pipe:
            pipe.connect(address)
            pipe.send(command)
            reply = pipe.recv(LONGEST_TEXT)
        transcript.append(PROMPT + reply + LINE_END)
        if command.startswith(b"quit"):
            break
    sys.stdout.buffer.write(b"".join(transcript))
    return 0


if __name__ == "__main__":
    sys.exit(main())
