#!/usr/bin/env python3
"""Checks the harness's clock against commands of known length.

Times `true`, `sleep 0.123` and `sleep 0.161` the way the benchmark times every run (run_timed), and,
for comparison, with subprocess's polling wait (Popen.wait with a time-out), which the harness used
before. `true` gives what starting and ending a process costs on this machine; a sleep's error is its
median less its nominal length less that cost. Exits non-zero when a sleep's error is over LIMIT.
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


def check(label, timer, runs):
    """The largest error of a sleep's median, after printing every command's times."""
    def measure(command):
        return [timer(command) for _ in range(runs)]

    start = statistics.median(measure(["true"]))
    print(f"{label}: true {start * 1000:.1f} ms (starting and ending a process)")
    worst = 0.0
    for nominal in SLEEPS:
        samples = measure(["sleep", str(nominal)])
        error = statistics.median(samples) - nominal - start
        worst = max(worst, abs(error))
        print(f"{label}: sleep {nominal}: median {statistics.median(samples) * 1000:.1f} ms "
              f"(min {min(samples) * 1000:.1f}, max {max(samples) * 1000:.1f}), error {error * 1000:+.1f} ms")
    return worst


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    print(f"{runs} runs each, on cores {sorted(os.sched_getaffinity(0))}, "
          f"load average {os.getloadavg()[0]:.1f}")
    worst = check("harness", lambda command: run_timed(command).seconds, runs)
    check("polling wait", polling_seconds, runs)
    verdict = "within" if worst <= LIMIT else "beyond"
    print(f"harness: largest error {worst * 1000:.1f} ms, {verdict} {LIMIT * 1000:.0f} ms")
    return 0 if worst <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
