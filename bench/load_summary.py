#!/usr/bin/env python3
"""The load section's summary over the rounds bench/run.sh records.

  load_summary.py LOAD_FILE CLIENTS WHO

LOAD_FILE holds one line per load round, as bench/run.sh writes them:

  WHO CLIENTS ROUND <LoadClient's line> cpu_ns NANOSECONDS

where LoadClient's line is "exchanges N failures F seconds S per_second R":
the fields that count are the exchanges (5th of the whole line), the rate
(11th) and the server's CPU time in nanoseconds (13th). For the rounds in
which both WHO and the echo server ran with CLIENTS clients, the summary
prints one line:

  RATIO_MEDIAN RATIO_LOWEST RATIO_HIGHEST WHO_RATE ECHO_RATE WHO_CPU ECHO_CPU

the ratio being WHO's rate over the echo server's in the same round, the
rates (exchanges a second) and the CPU per exchange (microseconds) the
medians over those rounds. Nothing is printed when no round has both.
"""

import statistics
import sys


def load_rounds(path, clients, who):
    """{kind: {round: (rate, cpu_us_per_exchange)}}, a later line for the
    same round taking the place of an earlier one (a repeated round)."""
    rounds = {"server": {}, "echo": {}}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            field = line.split()
            if len(field) < 13 or field[1] != clients or field[0] not in ("echo", who):
                continue
            kind = "server" if field[0] == who else "echo"
            exchanges = float(field[4])
            rounds[kind][int(field[2])] = (float(field[10]), float(field[12]) / 1000 / exchanges)
    return rounds


def load_summary(path, clients, who):
    rounds = load_rounds(path, clients, who)
    both = sorted(set(rounds["server"]) & set(rounds["echo"]))
    if not both:
        return None
    server = [rounds["server"][r] for r in both]
    echo = [rounds["echo"][r] for r in both]
    ratios = sorted(s[0] / e[0] for s, e in zip(server, echo))
    return "%.3f %.3f %.3f %.0f %.0f %.2f %.2f" % (
        statistics.median(ratios), ratios[0], ratios[-1],
        statistics.median(s[0] for s in server), statistics.median(e[0] for e in echo),
        statistics.median(s[1] for s in server), statistics.median(e[1] for e in echo))


def main(arguments):
    if len(arguments) == 3:
        summary = load_summary(*arguments)
        if summary is not None:
            print(summary)
        return 0
    print("usage: " + __doc__.strip().splitlines()[2].strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
