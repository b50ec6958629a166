#!/usr/bin/env python3
"""Writes a benchmark session and the transcript an echo server makes of it.

    session.py COUNT INPUT_FILE TRANSCRIPT_FILE

INPUT_FILE gets COUNT command lines, each ended by CR LF: COUNT - 1 varied
short texts (words, numbers, punctuation, blanks, tabs, some empty lines),
none of which begins with "quit", then "quit". TRANSCRIPT_FILE gets what
tarnek writes for that input when every reply is the command itself: for each
command the prompt, the reply and CR LF. The texts come from a fixed seed, so
every run measures the same bytes.
"""

import random
import sys

PROMPT = b"Enter command : "
LINE_END = b"\r\n"
LONGEST_COMMAND = 255

WORDS = [
    "status", "list", "open", "close", "read", "write", "ping", "echo",
    "alpha", "beta", "gamma", "delta", "pipe", "server", "client", "queue",
    "report", "query", "set", "get", "reset", "flush", "time", "date",
    "node", "item", "value", "mode=fast", "level:3", "path/to/file",
    "C:\\DATA\\FILE.TXT", "x", "yy", "zzz", "0", "42", "-7", "3.14159",
    "a,b,c", "(paren)", "[bracket]", "{brace}", "\"quoted\"", "'single'",
    "100%", "#tag", "@user", "~", "key=value", "Quit", "QUIT", "qui", "uit",
]


def command_text(rng):
    roll = rng.random()
    if roll < 0.04:
        return ""
    if roll < 0.07:
        return " " * rng.randint(1, 4)
    parts = [rng.choice(WORDS) for _ in range(rng.randint(1, 8))]
    text = rng.choice([" ", " ", " ", "\t", "  "]).join(parts)
    if rng.random() < 0.1:
        text = " " + text
    if rng.random() < 0.1:
        text = text + " "
    return text[:LONGEST_COMMAND]


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: session.py COUNT INPUT_FILE TRANSCRIPT_FILE\n")
        return 2
    count = int(sys.argv[1])
    if count < 1:
        sys.stderr.write("session.py: COUNT must be at least 1\n")
        return 2
    rng = random.Random(20261216)
    commands = []
    while len(commands) < count - 1:
        text = command_text(rng).encode("ascii")
        if not text.startswith(b"quit"):
            commands.append(text)
    commands.append(b"quit")

    with open(sys.argv[2], "wb") as session:
        session.write(b"".join(c + LINE_END for c in commands))
    with open(sys.argv[3], "wb") as transcript:
        transcript.write(b"".join(PROMPT + c + LINE_END for c in commands))
    return 0


if __name__ == "__main__":
    sys.exit(main())
