"""Runs commands one at a time, in alternating order, and keeps each run's time and peak memory."""
import os
import signal
import statistics
import subprocess
import tempfile
import time


RUN_TIMEOUT = 300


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

    GNU time starts the command and reports its peak: a child forked straight from this Python
    process would count Python's own memory, which fork copies, as its peak.
    """
    output_file = output_file or os.devnull
    with tempfile.NamedTemporaryFile(prefix="korvane-rss-") as rss, open(output_file, "wb") as out:
        started = time.time()
        begin = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss.name, *command], cwd=cwd, env=env,
                                   stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            process.wait(RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            # A run that hangs (a message box nobody closes, a stalled transfer) fails its check.
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        seconds = time.perf_counter() - begin
        lines = open(rss.name).read().split()
        peak_kib = int(lines[-1]) if lines and lines[-1].isdigit() else None
    text = "" if output_file == os.devnull else open(output_file, "rb").read().decode("utf-8", "replace")
    return Run(seconds, peak_kib, process.returncode, text, started)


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
