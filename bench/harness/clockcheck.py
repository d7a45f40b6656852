#!/usr/bin/env python3
"""Checks the harness's clock against commands of known length.

Times `true`, `sleep 0`, `sleep 0.123` and `sleep 0.161` the way the benchmark times every run
(run_timed), and, for comparison, with subprocess's polling wait (Popen.wait with a time-out), which
the harness used before. `true` shows what starting and ending a process costs here; `sleep 0` is
the same program as the sleeps without the sleep, so a sleep's error is its time less that of
`sleep 0` less its nominal length, and the two sleeps' difference must be 38 ms. Errors are given
for the medians and for the fastest runs: on a busy machine a process's start and wake-up vary by
several milliseconds from run to run, and the fastest runs are the ones other work disturbed least,
so their errors are the clock's own. Exits non-zero when one of those is over LIMIT.
Usage: python3 bench/harness/clockcheck.py [runs]   (default 20; needs timed_run from the bench build)
"""
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from timing import run_timed  # noqa: E402

SLEEPS = [0.123, 0.161]
LIMIT = 0.005


def polling_seconds(command):
    begin = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL)
    process.wait(60)
    return time.perf_counter() - begin


def clock_errors(timer, runs):
    """Lines with every command's times and errors, and the largest error of the fastest runs."""
    times = {command: sorted(timer(command.split()) for _ in range(runs))
             for command in ["true", "sleep 0"] + [f"sleep {nominal}" for nominal in SLEEPS]}
    lines = [f"{command}: median {statistics.median(samples) * 1000:.1f} ms, fastest {samples[0] * 1000:.1f} ms"
             for command, samples in times.items()]
    worst = 0.0
    for pick, name in ((statistics.median, "medians"), (min, "fastest runs")):
        base = pick(times["sleep 0"])
        errors = [pick(times[f"sleep {nominal}"]) - base - nominal for nominal in SLEEPS]
        errors.append(pick(times[f"sleep {SLEEPS[1]}"]) - pick(times[f"sleep {SLEEPS[0]}"]) - (SLEEPS[1] - SLEEPS[0]))
        lines.append(f"errors of the {name}: " + ", ".join(
            f"{label} {error * 1000:+.1f} ms" for label, error in zip(
                [f"sleep {SLEEPS[0]}", f"sleep {SLEEPS[1]}", "their difference"], errors)))
        if pick is min:
            worst = max(abs(e) for e in errors)
    return lines, worst


def harness_seconds(command):
    return run_timed(command).seconds


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    print(f"{runs} runs each, on cores {sorted(os.sched_getaffinity(0))}, "
          f"load average {os.getloadavg()[0]:.1f}")
    lines, worst = clock_errors(harness_seconds, runs)
    print("\n".join(f"harness: {line}" for line in lines))
    print("\n".join(f"polling wait: {line}" for line in clock_errors(polling_seconds, runs)[0]))
    verdict = "within" if worst <= LIMIT else "beyond"
    print(f"harness: largest error of the fastest runs {worst * 1000:.1f} ms, {verdict} {LIMIT * 1000:.0f} ms")
    return 0 if worst <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
