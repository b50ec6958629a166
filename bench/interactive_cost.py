#!/usr/bin/env python3
"""What line editing costs an interactive session.

Starts tarnek in a pseudo-terminal, with the editor (the default) and with
--no-edit, round after round, and reports for each the median time from
start to the prompt on the screen, and the resident memory (VmRSS) and
peak (VmHWM) while it waits at the prompt.

    bench/interactive_cost.py [TARNEK] [ROUNDS]

TARNEK defaults to build/client/tarnek. The pipe named need not exist:
nothing is sent. History goes to a temporary directory.
"""

import os
import pty
import select
import statistics
import sys
import tempfile
import time

PROMPT = b"Enter command : "


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def one_round(tarnek, options, state):
    env = dict(os.environ, TERM="xterm", XDG_STATE_HOME=state, HOME=state)
    started = time.perf_counter()
    pid, master = pty.fork()
    if pid == 0:
        os.execve(tarnek, [tarnek, *options, "\\PIPE\\COST"], env)
    screen = b""
    while not screen.endswith(PROMPT):
        ready, _, _ = select.select([master], [], [], 10)
        if not ready:
            raise SystemExit("no prompt within 10 s")
        screen += os.read(master, 1024)
    elapsed = time.perf_counter() - started
    rss, hwm = status_kb(pid, "VmRSS"), status_kb(pid, "VmHWM")
    os.write(master, b"\x04")
    os.waitpid(pid, 0)
    os.close(master)
    return elapsed, rss, hwm


def main():
    tarnek = sys.argv[1] if len(sys.argv) > 1 else "build/client/tarnek"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 51
    with tempfile.TemporaryDirectory() as state:
        results = {"edited": [], "--no-edit": []}
        for _ in range(rounds):
            results["edited"].append(one_round(tarnek, [], state))
            results["--no-edit"].append(one_round(tarnek, ["--no-edit"], state))
    print(f"{'session':<12} {'to prompt (median)':>20} {'VmRSS':>10} {'VmHWM':>10}   ({rounds} rounds each)")
    for name, runs in results.items():
        elapsed = statistics.median(r[0] for r in runs) * 1e6
        rss = statistics.median(r[1] for r in runs)
        hwm = statistics.median(r[2] for r in runs)
        print(f"{name:<12} {elapsed:>17.0f} us {rss:>7.0f} kB {hwm:>7.0f} kB")


if __name__ == "__main__":
    main()
