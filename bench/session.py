#!/usr/bin/env python3
"""Writes a benchmark session and the transcript an echo server makes of it.

    session.py [--long-commands] [--fill LENGTH] COUNT INPUT_FILE TRANSCRIPT_FILE

INPUT_FILE gets COUNT command lines, each ended by CR LF: COUNT - 1 varied
short texts (words, numbers, punctuation, blanks, tabs, some empty lines),
none of which begins with "quit", then "quit". With --long-commands every
command but the last is 255 bytes long, the longest a command can be.
TRANSCRIPT_FILE gets what tarnek writes for that input when every reply is
the command itself (with --fill, the command followed by dots up to LENGTH
bytes, as `EchoServer --fill LENGTH` answers): for each command the prompt,
the reply and CR LF. The texts come from a fixed seed, so every run measures
the same bytes.
"""

import argparse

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


def long_command_text(rng):
    # Words until the command is full; a blank never ends it.
    text = ""
    while len(text) < LONGEST_COMMAND:
        text += rng.choice(WORDS) + " "
    return text[:LONGEST_COMMAND - 1] + "."


def main():
    parser = argparse.ArgumentParser(description="Writes a benchmark session and its transcript.")
    parser.add_argument("--long-commands", action="store_true")
    parser.add_argument("--fill", type=int, default=0, choices=range(0, LONGEST_COMMAND + 1), metavar="LENGTH")
    parser.add_argument("count", type=int)
    parser.add_argument("input_file")
    parser.add_argument("transcript_file")
    arguments = parser.parse_args()
    if arguments.count < 1:
        parser.error("COUNT must be at least 1")
    make = long_command_text if arguments.long_commands else command_text
    rng = random.Random(20261216)
    commands = []
    while len(commands) < arguments.count - 1:
        text = make(rng).encode("ascii")
        if not text.startswith(b"quit"):
            commands.append(text)
    commands.append(b"quit")

    def reply(command):
        return command + b"." * max(0, arguments.fill - len(command))

    with open(arguments.input_file, "wb") as session:
        session.write(b"".join(c + LINE_END for c in commands))
    with open(arguments.transcript_file, "wb") as transcript:
        transcript.write(b"".join(PROMPT + reply(c) + LINE_END for c in commands))
    return 0


if __name__ == "__main__":
    sys.exit(main())
