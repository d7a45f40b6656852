#!/usr/bin/env python3
"""Checks the harness's clock against commands of known length.

Times `true`, `sleep 0`, `sleep 0.123` and `sleep 0.161` the way the benchmark times every run
(run_timed), and, for comparison, with subprocess's polling wait (Popen.wait with a time-out), which
the harness used before. `true` shows what starting and ending a process costs here; `sleep 0` is
the same program as the sleeps without the sleep, so a sleep's error is its median less that of
`sleep 0` less its nominal length, and the two sleeps' difference must be 38 ms. Exits non-zero
when an error is over LIMIT.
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
    """Lines with every command's times and errors, and the largest error."""
    def median_ms(command):
        return statistics.median(timer(command) for _ in range(runs)) * 1000

    start, base = median_ms(["true"]), median_ms(["sleep", "0"])
    lines = [f"true {start:.1f} ms (starting and ending a process), sleep 0 {base:.1f} ms"]
    sleeps = {nominal: median_ms(["sleep", str(nominal)]) for nominal in SLEEPS}
    errors = [sleeps[nominal] - base - nominal * 1000 for nominal in SLEEPS]
    lines += [f"sleep {nominal}: {sleeps[nominal]:.1f} ms, error {error:+.1f} ms"
              for nominal, error in zip(SLEEPS, errors)]
    difference = sleeps[SLEEPS[1]] - sleeps[SLEEPS[0]]
    nominal_difference = (SLEEPS[1] - SLEEPS[0]) * 1000
    errors.append(difference - nominal_difference)
    lines.append(f"sleep {SLEEPS[1]} - sleep {SLEEPS[0]}: {difference:.1f} ms, error {errors[-1]:+.1f} ms "
                 f"(of {nominal_difference:.0f} ms)")
    return lines, max(abs(e) for e in errors) / 1000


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
    print(f"harness: largest error {worst * 1000:.1f} ms, {verdict} {LIMIT * 1000:.0f} ms")
    return 0 if worst <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
