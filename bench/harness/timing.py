"""Runs commands one at a time, in alternating order, and keeps each run's time and peak memory."""
import os
import signal
import statistics
import subprocess
import tempfile
import threading
from pathlib import Path


RUN_TIMEOUT = 300
BUILD = Path(os.environ.get("KORVANE_BENCH_BUILD", Path(__file__).resolve().parents[2] / "build" / "bench"))
TIMED_RUN = BUILD / "bench" / "timed_run" / "timed_run"


class VerifyError(Exception):
    pass


class Run:
    def __init__(self, seconds, peak_kib, exit_code, output, started):
        self.seconds = seconds
        self.peak_kib = peak_kib
        self.exit_code = exit_code
        self.output = output
        self.started = started  # wall clock, for times that other processes note down


def run_timed(command, cwd=None, env=None, output_file=None):
    """Wall time from spawn to exit, and the process's peak resident memory.

    timed_run spawns the command, waits for it with wait4 and reports both: the clock stops the moment
    the command ends, with no polling, and the peak is the command's own (under the harness's Python
    it would start at Python's peak). A watchdog kills a run that outlives RUN_TIMEOUT: a run that
    hangs (a message box nobody closes, a stalled transfer) fails its check.
    """
    output_file = output_file or os.devnull
    with tempfile.NamedTemporaryFile(prefix="korvane-run-") as report, open(output_file, "wb") as out:
        process = subprocess.Popen([TIMED_RUN, report.name, *command], cwd=cwd, env=env, stdout=out,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        process.returncode = wait_ended(process.pid)
        fields = open(report.name).read().split()
    seconds, peak_kib, started = (float(fields[0]), int(fields[1]), float(fields[2])) if len(fields) == 3 \
        else (None, None, None)
    text = "" if output_file == os.devnull else open(output_file, "rb").read().decode("utf-8", "replace")
    return Run(seconds, peak_kib, process.returncode, text, started)


def wait_ended(pid, timeout=RUN_TIMEOUT):
    """The exit code, once the process has ended; its group is killed when it outlives the timeout."""
    watchdog = threading.Timer(timeout, os.killpg, (pid, signal.SIGKILL))
    watchdog.start()
    try:
        # Waits without reaping, so the watchdog can never hit a reused process group id.
        os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    finally:
        watchdog.cancel()
        watchdog.join()
    _, status, _ = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status)


class Tool:
    """One contender: how to start it in a fresh place, what its time is, and how to check its output.

    prepare(place) returns (command, cwd, env); seconds(run, place) may take the time from the run's
    own report instead of the process's lifetime; verify(run, place) raises VerifyError.
    """

    def __init__(self, name, prepare, verify, seconds=None, ours=False, reference=False):
        self.name = name
        self.prepare = prepare
        self.verify = verify
        self.seconds = seconds or (lambda run, place: run.seconds)
        self.ours = ours
        self.reference = reference  # timed beside the others, but no peer to beat


class Outcome:
    def __init__(self, tools):
        self.samples = {t.name: [] for t in tools}
        self.peaks = {t.name: [] for t in tools}
        self.runs = {t.name: [] for t in tools}
        self.failures = {t.name: [] for t in tools}

    def median(self, name):
        values = self.samples[name]
        return statistics.median(values) if values and not self.failures[name] else None

    def peak(self, name):
        values = [p for p in self.peaks[name] if p is not None]
        return max(values) if values else None


def compare(tools, rounds, places, log, label):
    """One warm-up round, then `rounds` rounds; each round starts at the next tool, so no tool
    always runs right after the same neighbour or always first."""
    outcome = Outcome(tools)
    for round_index in range(rounds + 1):
        shift = round_index % len(tools)
        for tool in tools[shift:] + tools[:shift]:
            place = places.fresh(tool.name)
            command, cwd, env = tool.prepare(place)
            run = run_timed(command, cwd=cwd, env=env, output_file=str(place.output))
            try:
                tool.verify(run, place)
                seconds = tool.seconds(run, place)
            except VerifyError as error:
                outcome.failures[tool.name].append(str(error))
                log(f"  {label}: {tool.name}: output rejected: {error}")
                seconds = None
            if round_index > 0 and seconds is not None:
                outcome.samples[tool.name].append(seconds)
                outcome.peaks[tool.name].append(run.peak_kib)
                outcome.runs[tool.name].append(run)
            places.done(place)
        if round_index == 0:
            log(f"  {label}: warm-up done")
    summary = ", ".join(f"{t.name} {_fmt(outcome.median(t.name))}" for t in tools)
    log(f"  {label}: {summary}")
    return outcome


def _fmt(value):
    return "failed" if value is None else f"{value:.3f} s"
