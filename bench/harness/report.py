"""Turns the measured medians into bench/RESULTS.md and a bar chart of the ratios."""
import datetime
import os
import platform
import statistics
import subprocess
import tempfile
from pathlib import Path


class Row:
    def __init__(self, operation, workload, ours, peer, peer_time, goal, medians, spreads, failures):
        self.operation = operation
        self.workload = workload
        self.ours = ours
        self.peer = peer
        self.peer_time = peer_time
        self.goal = goal
        self.medians = medians
        self.spreads = spreads
        self.failures = failures

    @property
    def ratio(self):
        return self.ours / self.peer_time if self.ours is not None and self.peer_time else None

    @property
    def verdict(self):
        if self.ratio is None:
            return "not measured"
        if self.goal is None:
            return "reported"
        return "met" if self.ratio <= self.goal else "missed"


class Results:
    def __init__(self, runs):
        self.runs = runs
        self.rows = []
        self.limits = []
        self.memories = []
        self.elapsed = 0
        self.clock = []
        self.load_before = os.getloadavg()

    def add(self, operation, workload, tools, outcome, goal, peer_names=None):
        ours = next(t.name for t in tools if t.ours)
        peers = peer_names or [t.name for t in tools if not t.ours and not t.reference]
        timed = [(outcome.median(p), p) for p in peers if outcome.median(p) is not None]
        peer_time, peer = min(timed) if timed else (None, "none verified")
        medians = {t.name: outcome.median(t.name) for t in tools}
        spreads = {t.name: spread(outcome.samples[t.name]) for t in tools}
        failures = {name: errors[0] for name, errors in outcome.failures.items() if errors}
        self.rows.append(Row(operation, workload, outcome.median(ours), peer, peer_time, goal, medians,
                             spreads, failures))

    def limit(self, operation, workload, ours, limit_text, limit_value):
        self.limits.append((operation, workload, ours, limit_text, limit_value))

    def memory(self, label, peak_kib, growth_kib, goal_kib=None, against="idle", largest_file=None):
        self.memories.append((label, peak_kib, growth_kib, goal_kib, against, largest_file))


def spread(samples):
    """(largest - smallest) / median of one contender's runs: how noisy its timing was."""
    if len(samples) < 2:
        return None
    middle = statistics.median(samples)
    return (max(samples) - min(samples)) / middle if middle else None


def first_line(command, index=0):
    try:
        out = subprocess.run(command, capture_output=True, text=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    text = [line.strip() for line in (out.stdout or out.stderr).splitlines() if line.strip()]
    return text[index] if len(text) > index else "?"


def package_version(name):
    return first_line(["dpkg-query", "-W", "-f=${Version}", name])


def machine_lines():
    cpuinfo = open("/proc/cpuinfo").read().splitlines()
    cpu = next((line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name")),
               platform.processor())
    flags = next((line.split(":", 1)[1].split() for line in cpuinfo if line.startswith("flags")), [])
    memory = next(line.split()[1] for line in open("/proc/meminfo") if line.startswith("MemTotal"))
    debian = Path("/etc/debian_version").read_text().strip() if Path("/etc/debian_version").exists() else "?"
    cores = sorted(os.sched_getaffinity(0))
    return [f"- CPU: {cpu}, {os.cpu_count()} cores; memory {int(memory) // 1024 // 1024} GiB",
            f"- SHA instructions (sha_ni): {'yes' if 'sha_ni' in flags else 'no'}",
            f"- Ran on cores {', '.join(map(str, cores))}"
            + ("" if len(cores) == os.cpu_count() else f" only (pinned, {len(cores)} of {os.cpu_count()})"),
            f"- System: Debian {debian}, Linux {platform.release()}"]


def version_lines(root, jdk):
    commit = first_line(["git", "-C", str(root), "rev-parse", "--short", "HEAD"])
    dirty = first_line(["git", "-C", str(root), "status", "--porcelain", "--untracked-files=no"])
    items = [
        ("ours", f"commit {commit}{' with local changes' if dirty not in ('?', '') else ''}, "
                 f"Qt {package_version('libqt5core5a')}, zlib {package_version('zlib1g')}, "
                 f"{first_line(['c++', '--version'])}"),
        ("bsdtar", first_line(["bsdtar", "--version"])),
        ("unzip", first_line(["unzip", "-v"])),
        ("zip", first_line(["zip", "-v"], 1)),
        ("7z", first_line(["7z"]) + "; " + first_line(["7z"], 1)),
        ("python", first_line(["python3", "--version"])),
        ("sha1sum", first_line(["sha1sum", "--version"])),
        ("openssl", first_line(["openssl", "version"])),
        ("curl", first_line(["curl", "--version"])),
        ("nginx", first_line(["nginx", "-v"])),
        ("JDK zipped for W1", str(jdk)),
    ]
    return [f"- {name}: {text}" for name, text in items]


def seconds(value):
    return "failed" if value is None else f"{value:.3f}"


def spread_text(value):
    return "" if value is None else f" (spread {value * 100:.0f} %)"


def ratio_text(value):
    return "n/a" if value is None else f"{value:.2f}"


SHORT = {"extraction": "extract", "refusing a non-archive": "refuse", "warm check": "warm check",
         "download": "download", "packing at level 6": "pack", "whole road, clean machine": "road clean",
         "whole road, warm machine": "road warm"}


def chart_rows(results):
    return [(f"{SHORT.get(r.operation, r.operation)} {r.workload} / {r.peer}", r.ratio, r.goal)
            for r in results.rows if r.ratio is not None]


def write_chart(results, path, log):
    rows = chart_rows(results)
    if not rows:
        return False
    with tempfile.TemporaryDirectory() as temp:
        data = Path(temp) / "ratios.dat"
        data.write_text("".join(f'"{label}" {ratio:.4f} {goal if goal is not None else "NaN"}\n'
                                for label, ratio, goal in rows))
        script = Path(temp) / "ratios.gp"
        script.write_text(f"""
set terminal pngcairo size 1200,620 font "sans,10"
set output "{path}"
set title "Ours / best peer (median of {results.runs} runs; below 1 is faster than the peer)"
set style data histogram
set style fill solid 0.8 border -1
set boxwidth 0.7
set ylabel "ratio (log scale)"
set logscale y 2
set yrange [0.25:*]
set grid ytics
set xtics rotate by -35 left
set key top left
set bmargin 9
set rmargin 12
set arrow from graph 0, first 1 to graph 1, first 1 nohead dashtype 2 lc rgb "#555555"
plot "{data}" using 2:xtic(1) title "ratio" lc rgb "#4477aa", \\
     "" using 0:3 with points pt 9 ps 1.6 lc rgb "#cc3311" title "goal", \\
     "" using 0:2:(sprintf("%.2f", $2)) with labels offset 0,0.8 notitle
""")
        done = subprocess.run(["gnuplot", str(script)], capture_output=True, text=True)
        if done.returncode != 0:
            log("gnuplot failed: " + done.stderr)
            return False
    return True


def within(value, limit):
    if value is None or limit is None:
        return "not measured"
    return "met" if value <= limit else "missed"


def goal_lines(results):
    """Every goal of the run, with what was measured and whether it was met."""
    lines = [f"- {r.operation}, {r.workload}: ours / {r.peer} {ratio_text(r.ratio)}, goal ≤ {r.goal:.2f}: "
             f"**{r.verdict}**" for r in results.rows if r.goal is not None]
    lines += [f"- {operation}, {workload}: ours {seconds(ours)} s, goal ≤ {text} = {seconds(value)} s: "
              f"**{within(ours, value)}**" for operation, workload, ours, text, value in results.limits]
    lines += [f"- peak memory, {label}: {'-' if growth is None else f'{growth / 1024:+.1f}'} MiB over {against}, "
              f"goal ≤ {goal / 1024:.0f} MiB: **{within(growth, goal)}**"
              for label, _, growth, goal, against, _ in results.memories if goal is not None]
    return lines


def noise_line(results):
    spreads = [(value, f"{r.operation} {r.workload}, {name}") for r in results.rows
               for name, value in r.spreads.items() if value is not None]
    if not spreads:
        return []
    largest, where = max(spreads)
    return [f"Noise: the spread of a contender's timed runs ((largest - smallest) / median) was "
            f"{statistics.median(v for v, _ in spreads) * 100:.0f} % in the middle of all contenders, "
            f"at most {largest * 100:.0f} % ({where}); every contender's is in the table of medians.", ""]


def write(results, bench_dir, note, workloads, log):
    root = bench_dir.parent
    load_after = os.getloadavg()
    lines = ["# Benchmark results", "",
             f"Made by `scripts/run-bench.sh` on {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC in "
             f"{results.elapsed / 60:.0f} minutes: medians of {results.runs} runs after one warm-up run, "
             "the contenders alternating in each round; every output was verified (file count, bytes, "
             "SHA-1 of each file). Ratio = ours / best peer: below 1.00 ours is faster. See README.md "
             "in this folder for what each operation measures and how.", ""]
    if note:
        lines += [note, ""]
    lines += [f"Load average (1, 5, 15 min) at the start: {', '.join(f'{x:.1f}' for x in results.load_before)}; "
              f"at the end: {', '.join(f'{x:.1f}' for x in load_after)}.", ""]
    lines += noise_line(results)
    if results.clock:
        lines += ["The harness's clock at the start of the run, 20 runs each of commands of known length "
                  "(see README.md):", ""] + [f"- {line}" for line in results.clock] + [""]
    lines += ["## Goals", ""] + goal_lines(results) + ["", "## Machine", ""]
    lines += machine_lines() + ["", "## Versions", ""] + version_lines(root, workloads.jdk)
    lines += ["", "## Ratios", "", "![Ratios ours / best peer](ratios.png)", "",
              "| operation | input | ours (s) | best peer | peer (s) | ratio | goal | |",
              "|---|---|---:|---|---:|---:|---:|---|"]
    for r in results.rows:
        lines.append(f"| {r.operation} | {r.workload} | {seconds(r.ours)} | {r.peer} | {seconds(r.peer_time)} | "
                     f"{ratio_text(r.ratio)} | {'≤ ' + format(r.goal, '.2f') if r.goal is not None else '-'} | "
                     f"{r.verdict} |")
    if results.limits:
        lines += ["", "| operation | input | ours (s) | limit | limit (s) | |", "|---|---|---:|---|---:|---|"]
        for operation, workload, ours, text, value in results.limits:
            lines.append(f"| {operation} | {workload} | {seconds(ours)} | {text} | {seconds(value)} | "
                         f"{within(ours, value)} |")
    lines += ["", "## Medians of every contender (s), with the spread of its runs", "",
              "| operation | input | medians |", "|---|---|---|"]
    seen = set()
    for r in results.rows:
        key = (r.operation, r.workload)
        if key in seen:
            continue
        seen.add(key)
        medians = ", ".join(f"{name} {seconds(value)}{spread_text(r.spreads.get(name))}"
                            for name, value in r.medians.items())
        lines.append(f"| {r.operation} | {r.workload} | {medians} |")
    failures = [(r, name, error) for r in results.rows for name, error in r.failures.items()]
    if failures:
        lines += ["", "## Outputs that failed verification", ""]
        lines += [f"- {r.operation} {r.workload}, {name}: {error}" for r, name, error in failures]
    if results.memories:
        lines += ["", "## Peak memory of ours", "",
                  "| operation | peak (MiB) | growth (MiB) | over | goal | |", "|---|---:|---:|---|---|---|"]
        for label, peak, growth, goal, against, largest in results.memories:
            grown = "-" if growth is None else f"{growth / 1024:.1f}"
            goal_text = "-" if goal is None else f"growth ≤ {goal / 1024:.0f} MiB"
            if largest:
                goal_text += f" (largest file {largest / 1048576:.0f} MiB)"
            verdict = "reported" if goal is None else within(growth, goal)
            lines.append(f"| {label} | {'-' if peak is None else f'{peak / 1024:.1f}'} | {grown} | {against} | "
                         f"{goal_text} | {verdict} |")
    (bench_dir / "RESULTS.md").write_text("\n".join(lines) + "\n")
    log(f"wrote {bench_dir / 'RESULTS.md'}")
    if write_chart(results, bench_dir / "ratios.png", log):
        log(f"wrote {bench_dir / 'ratios.png'}")
