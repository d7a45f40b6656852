#!/usr/bin/env python3
"""Times our archive, digest, download and start-up paths beside the best tools on this machine.

Started by scripts/run-bench.sh, which installs the tools and builds the programs first.
Environment: KORVANE_BENCH_RUNS (rounds after the warm-up, default 5), KORVANE_BENCH_OPS (default
"1,2,3,4,5,6"), KORVANE_BENCH_WORKLOADS (extraction inputs, default "W1,W2,W3,W4"), KORVANE_BENCH_PORT,
KORVANE_BENCH_CACHE, KORVANE_BENCH_NOTE (a sentence for the results about the machine's state).
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import report  # noqa: E402
from clockcheck import LIMIT, clock_errors, harness_seconds  # noqa: E402
from server import LocalServer  # noqa: E402
from timing import BUILD, TIMED_RUN, Tool, VerifyError, compare  # noqa: E402
from workloads import MIB, Workloads, file_sha1, archive_manifest, tree_manifest  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
CACHE = Path(os.environ.get("KORVANE_BENCH_CACHE", Path.home() / ".cache" / "korvane" / "bench"))
PORT = int(os.environ.get("KORVANE_BENCH_PORT", "18473"))
RUNS = max(1, int(os.environ.get("KORVANE_BENCH_RUNS", "5")))
OPS = [int(x) for x in os.environ.get("KORVANE_BENCH_OPS", "1,2,3,4,5,6").split(",") if x.strip()]
EXTRACT_WORKLOADS = [w.strip() for w in os.environ.get("KORVANE_BENCH_WORKLOADS", "W1,W2,W3,W4").split(",")]

UNZIP_BENCH = BUILD / "bench" / "unzip_bench" / "unzip_bench"
ZIP_BENCH = BUILD / "bench" / "zip_bench" / "zip_bench"
SHA1_BENCH = BUILD / "bench" / "sha1_bench" / "sha1_bench"
LAUNCHER = BUILD / "app" / "KorvaneLauncher"

# The launcher stand-in notes when it was started, then outlives the program's 3 s wait for it,
# so the program closes at once after that wait and starts it only once.
STAND_IN = """#!/bin/sh
date +%s.%N >> "$KORVANE_BENCH_STAMP"
sleep 4
"""
STAND_IN_LINGERS = 4


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def program_env(**extra):
    """The program and its peers reach the local server directly, never through a proxy."""
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
           and not k.startswith("PROCESSOR_ARCHITE")}
    env.update(extra)
    return env


class Place:
    def __init__(self, folder):
        self.dir = folder
        self.output = folder.parent / (folder.name + ".out")
        self.notes = {}


class Places:
    """A fresh, empty folder for each run, on the same disk as the workloads; removed afterwards,
    and written back to disk before the next run so no run pays for another's writes."""

    def __init__(self, root):
        self.root = root
        shutil.rmtree(root, ignore_errors=True)
        root.mkdir(parents=True)
        self.count = 0

    def fresh(self, name):
        self.count += 1
        folder = self.root / f"{self.count:04d}-{name}"
        folder.mkdir()
        subprocess.run(["sync"])
        return Place(folder)

    def done(self, place):
        shutil.rmtree(place.dir, ignore_errors=True)
        place.output.unlink(missing_ok=True)


def expect(condition, message):
    if not condition:
        raise VerifyError(message)


def expect_tree(folder, manifest):
    """Same file names, sizes and SHA-1 digests as the source; names the first difference."""
    got = tree_manifest(folder)
    missing = sorted(set(manifest) - set(got))
    extra = sorted(set(got) - set(manifest))
    wrong = sorted(k for k in set(manifest) & set(got) if manifest[k] != got[k])
    expect(not missing and not extra and not wrong,
           f"{len(missing)} missing {missing[:1]}, {len(extra)} extra {extra[:1]}, "
           f"{len(wrong)} differ {wrong[:1]}")


def expect_exit(run, code=0):
    expect(run.exit_code == code, f"exit code {run.exit_code}: {run.output[-300:]}")


ABOVE_IDLE = re.compile(r"\+(-?\d+) KiB\)")


# --- 1. extraction into a fresh folder ---------------------------------------------------------

def extraction_tools(archive, manifest):
    out = lambda place: place.dir / "out"  # noqa: E731

    def checked(run, place):
        expect_exit(run)
        expect_tree(out(place), manifest)

    def ours_checked(run, place):
        checked(run, place)
        expect(ABOVE_IDLE.search(run.output), "no memory report")

    def make(command):
        def prepare(place):
            out(place).mkdir()
            return command(place), place.dir, None
        return prepare

    return [
        Tool("ours", make(lambda p: [UNZIP_BENCH, "extract", archive, out(p)]), ours_checked, ours=True),
        Tool("bsdtar", make(lambda p: ["bsdtar", "-xf", archive, "-C", out(p)]), checked),
        Tool("unzip", make(lambda p: ["unzip", "-q", archive, "-d", out(p)]), checked),
        Tool("7z", make(lambda p: ["7z", "x", "-y", "-bd", f"-o{out(p)}", archive]), checked),
        Tool("python", make(lambda p: [sys.executable, "-c", "import sys, zipfile; "
                                       "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                                       archive, out(p)]), checked),
    ]


def op_extract(results, workloads, places):
    makers = {"W1": workloads.w1, "W2": workloads.w2, "W3": workloads.w3, "W4": workloads.w4}
    for name in EXTRACT_WORKLOADS:
        folder = makers[name]()
        tools = extraction_tools(folder / "archive.zip", Workloads.manifest(folder))
        outcome = compare(tools, RUNS, places, log, f"extract {name}")
        results.add("extraction", name, tools, outcome, goal=1.00 if name in ("W1", "W2") else 0.90)
        results.memory(f"extraction {name}", outcome.peak("ours"), above_idle_of(outcome, tools),
                       goal_kib=4 * 1024 if name == "W2" else None)


def above_idle_of(outcome, tools):
    """The largest growth over the program's idle size that our runs reported."""
    values = [int(m.group(1)) for r in outcome.runs["ours"] for m in [ABOVE_IDLE.search(r.output)] if m]
    return max(values) if values else None


# --- 2. refusing a file that is no archive -------------------------------------------------------

def op_refuse(results, workloads, places):
    junk = workloads.w5() / "junk.bin"

    def ours_checked(run, place):
        expect_exit(run)
        match = re.search(r"open: .* \((\d+)\)", run.output)
        expect(match and int(match.group(1)) != 0, f"not refused: {run.output.strip()}")

    tools = [
        Tool("ours", lambda p: ([UNZIP_BENCH, "open", junk], p.dir, None), ours_checked, ours=True),
        # One plain read of the whole file; its output goes to /dev/null through the runner.
        Tool("cat", lambda p: (["sh", "-c", 'exec cat "$0" > /dev/null', junk], p.dir, None),
             lambda run, place: expect_exit(run)),
    ]
    outcome = compare(tools, RUNS, places, log, "refuse W5")
    results.add("refusing a non-archive", "W5", tools, outcome, goal=1.5)


# --- 3. the warm check ---------------------------------------------------------------------------

def write_digest_list(path, manifest, prefix=""):
    """sha1sum's format, in the order of the description's keys (ascending)."""
    lines = [f"{manifest[k][1]}  {prefix}{k}\n" for k in sorted(manifest)]
    Path(path).write_text("".join(lines))


def digest_tools(tree, listing, manifest):
    files = sorted(manifest)

    def sha1_bench_checked(run, place):
        expect_exit(run)
        expect(f"checked: {len(files)} files, 0 mismatches" in run.output, run.output[-300:])

    def ours_checked(run, place):
        sha1_bench_checked(run, place)
        expect(ABOVE_IDLE.search(run.output), "no memory report")

    return [
        Tool("ours", lambda p: ([SHA1_BENCH, "warm", tree, listing], tree, None), ours_checked, ours=True),
        openssl_tool(tree, manifest),
        Tool("sha1sum", lambda p: (["sha1sum", "-c", "--quiet", listing], tree, None),
             lambda run, place: expect_exit(run)),
        # Qt's own SHA-1, which the check used before: timed beside the others, no peer to beat.
        Tool("bare Qt", lambda p: ([SHA1_BENCH, "bare", tree, listing], tree, None), sha1_bench_checked,
             reference=True),
    ]


def openssl_tool(tree, manifest, reference=False):
    """`openssl sha1` over the files of a manifest, each digest checked against it."""
    files = sorted(manifest)

    def checked(run, place):
        expect_exit(run)
        got = dict(line.split(" *", 1)[::-1] for line in run.output.splitlines() if " *" in line)
        expect(all(got.get(f) == manifest[f][1] for f in files), "digests differ")

    return Tool("openssl", lambda p: (["openssl", "sha1", "-r", *files], tree, None), checked,
                reference=reference)


def op_warm_check(results, workloads, places):
    folder = workloads.w1()
    manifest = Workloads.manifest(folder)
    listing = places.root.parent / "w1.sha1"
    write_digest_list(listing, manifest)
    tools = digest_tools(folder / "tree", listing, manifest)
    outcome = compare(tools, RUNS, places, log, "warm check W1")
    results.add("warm check", "W1", tools, outcome, goal=1.10, peer_names=["openssl"])
    results.add("warm check", "W1", tools, outcome, goal=None, peer_names=["bare Qt"])
    largest = max(size for size, _ in manifest.values())
    results.memory("warm check W1", outcome.peak("ours"), above_idle_of(outcome, tools),
                   goal_kib=4 * 1024, largest_file=largest)


# --- 4. download ---------------------------------------------------------------------------------

DEBUG_TIME = re.compile(r"^\s*(\d+\.\d+) (.*)$")


def debug_lines(output):
    """(seconds since the program's start, message) from the lines our message pattern writes."""
    return [(float(m.group(1)), m.group(2)) for m in map(DEBUG_TIME.match, output.splitlines()) if m]


def op_download(results, workloads, server, places):
    source = workloads.w2() / "tree" / "mixed.bin"
    served = server.root / "mixed.bin"
    if not served.exists():
        os.link(source, served)
    size, digest = source.stat().st_size, file_sha1(source)
    # No runtime files to check: the program goes straight to the launcher step and downloads it.
    server.publish("x86.json", json.dumps({
        "files": {}, "archive": {"hash": "0" * 40, "url": f"{server.base}/none.zip", "size": 0},
        "launcher": {"hash": digest, "url": f"{server.base}/mixed.bin", "size": size}}))

    def data(place):
        return place.dir / "Korvane"

    def expect_file(path):
        expect(path.exists() and path.stat().st_size == size and file_sha1(path) == digest,
               f"{path.name} is not the served file")

    def ours_seconds(run, place):
        # From the launcher check that starts the download to its end; the hash after it is not
        # the download's.
        lines = debug_lines(run.output)
        start = next((t for t, text in lines if text == "check launcher"), None)
        end = next((t for t, text in lines if text == "dl finished"), None)
        expect(start is not None and end is not None, f"debug lines missing: {run.output[-300:]}")
        return end - start

    def ours_checked(run, place):
        expect_file(data(place) / "launcher.jar")
        stamp_seconds(run, place)

    def curl_checked(run, place):
        expect_exit(run)
        expect_file(place.dir / "out.bin")

    def ours_prepare(place):
        # The launcher must start, or the program stops at a message box.
        stand_in = data(place) / "java" / "bin" / "java.exe"
        stand_in.parent.mkdir(parents=True)
        stand_in.write_text(STAND_IN)
        stand_in.chmod(0o755)
        return [LAUNCHER], place.dir, dict(env, APPDATA=str(place.dir), KORVANE_BENCH_STAMP=str(place.dir / "stamp"))

    env = program_env(QT_QPA_PLATFORM="offscreen", QT_MESSAGE_PATTERN="%{time process} %{message}")
    tools = [
        Tool("ours", ours_prepare, ours_checked, seconds=ours_seconds, ours=True),
        # curl's own transfer time, as ours excludes the program's start too.
        Tool("curl", lambda p: (["curl", "-sSf", "-o", p.dir / "out.bin", "-w", "%{time_total}\n",
                                 f"{server.base}/mixed.bin"], p.dir, program_env()), curl_checked,
             seconds=lambda run, place: float(run.output.strip().splitlines()[-1])),
    ]
    outcome = compare(tools, RUNS, places, log, "download W2")
    results.add("download", "W2", tools, outcome, goal=1.1)


# --- 5. packing ------------------------------------------------------------------------------

PYTHON_PACK = """import os, sys, zipfile
root, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            z.write(path, os.path.relpath(path, root))
"""


def op_pack(results, workloads, places):
    folder = workloads.w1()
    tree, manifest = folder / "tree", Workloads.manifest(folder)
    target = lambda place: place.dir / "out.zip"  # noqa: E731

    def checked(strip_top):
        def verify(run, place):
            expect_exit(run)
            expect(archive_manifest(target(place), strip_top=strip_top) == manifest,
                   "archive content differs from the tree")
        return verify

    tools = [
        # Our writer stores the folder's own name in front of each entry; the check strips it.
        Tool("ours", lambda p: ([ZIP_BENCH, "add", tree, target(p), "6"], p.dir, None), checked(True),
             ours=True),
        Tool("zip", lambda p: (["zip", "-r", "-q", "-6", target(p), "."], tree, None), checked(False)),
        Tool("python", lambda p: ([sys.executable, "-c", PYTHON_PACK, tree, target(p)], p.dir, None),
             checked(False)),
    ]
    outcome = compare(tools, RUNS, places, log, "pack W1")
    results.add("packing at level 6", "W1", tools, outcome, goal=1.0)


# --- 6. the whole road ---------------------------------------------------------------------------

PIPELINE = r"""set -e
d="$APPDATA/Korvane"
mkdir -p "$d"
cd "$d"
curl -sSf -o list.sha1 "$BASE/x86.sha1"
if ! grep ' java/' list.sha1 | sha1sum -c --quiet --status 2>/dev/null; then
    if ! grep ' java.zip$' list.sha1 | sha1sum -c --status 2>/dev/null; then
        curl -sSf -o java.zip "$BASE/java.zip"
    fi
    mkdir -p java
    bsdtar -xf java.zip -C java
    grep ' java/' list.sha1 | sha1sum -c --quiet --status
fi
if ! grep ' launcher.jar$' list.sha1 | sha1sum -c --status 2>/dev/null; then
    curl -sSf -o launcher.jar "$BASE/launcher.jar"
    grep ' launcher.jar$' list.sha1 | sha1sum -c --status
fi
chmod u+x java/bin/java.exe
java/bin/java.exe -jar "$d/launcher.jar" > /dev/null 2>&1 &
"""


def publish_road(server, road):
    manifest = Workloads.manifest(road)
    archive, launcher = road / "java.zip", road / "launcher.jar"
    for f in (archive, launcher):
        target = server.root / f.name
        if target.exists():
            target.unlink()
        os.link(f, target)
    hashes = {"java.zip": file_sha1(archive), "launcher.jar": file_sha1(launcher)}
    server.publish("x86.json", json.dumps({
        "files": {k: v[1] for k, v in manifest.items()},
        "archive": {"hash": hashes["java.zip"], "url": f"{server.base}/java.zip", "size": archive.stat().st_size},
        "launcher": {"hash": hashes["launcher.jar"], "url": f"{server.base}/launcher.jar",
                     "size": launcher.stat().st_size}}))
    lines = [f"{v[1]}  java/{k}\n" for k, v in sorted(manifest.items())]
    lines += [f"{hashes[name]}  {name}\n" for name in sorted(hashes)]
    server.publish("x86.sha1", "".join(lines))
    return manifest, hashes


def stamp_seconds(run, place):
    """From the spawn to the launcher stand-in's first start; the program's wait after it is left out."""
    stamp = place.dir / "stamp"
    expect(run.started is not None, "the run was killed")
    expect(stamp.exists() and stamp.read_text().strip(), "the launcher was not started")
    return float(stamp.read_text().split()[0]) - run.started


def op_road(results, workloads, server, places):
    road = workloads.road(STAND_IN)
    manifest, hashes = publish_road(server, road)
    env = program_env(QT_QPA_PLATFORM="offscreen", BASE=server.base)

    def data(place):
        return place.notes.get("data", place.dir / "app" / "Korvane")

    def expect_installed(run, place):
        expect_tree(data(place) / "java", manifest)
        expect(file_sha1(data(place) / "launcher.jar") == hashes["launcher.jar"], "launcher.jar differs")
        stamp_seconds(run, place)

    def fresh_env(place):
        return dict(env, APPDATA=str(place.dir / "app"), KORVANE_BENCH_STAMP=str(place.dir / "stamp"))

    clean = [
        Tool("ours", lambda p: ([LAUNCHER], p.dir, fresh_env(p)), expect_installed, seconds=stamp_seconds,
             ours=True),
        Tool("pipeline", lambda p: (["bash", "-c", PIPELINE], p.dir, fresh_env(p)),
             lambda run, place: (expect_exit(run), expect_installed(run, place)), seconds=stamp_seconds),
    ]
    outcome = compare(clean, RUNS, places, log, "road, clean machine")
    results.add("whole road, clean machine", "W1", clean, outcome, goal=1.00)
    results.memory("whole road, clean machine", outcome.peak("ours"), None)

    # A warm machine: one installed data folder, kept for all runs; nothing may be downloaded again.
    warm_root = places.root.parent / "warm"
    shutil.rmtree(warm_root, ignore_errors=True)
    warm_data = warm_root / "app" / "Korvane"
    (warm_data / "java").mkdir(parents=True)
    subprocess.run(["bsdtar", "-xf", road / "java.zip", "-C", warm_data / "java"], check=True)
    shutil.copy(road / "java.zip", warm_data)
    shutil.copy(road / "launcher.jar", warm_data)
    listing = warm_root / "warm.sha1"
    checked_files = {**{f"java/{k}": v for k, v in manifest.items()}, "launcher.jar": [0, hashes["launcher.jar"]]}
    write_digest_list(listing, checked_files)
    untouched = {name: (warm_data / name).stat().st_mtime_ns for name in ("java.zip", "launcher.jar")}

    def warm_env(place):
        return dict(env, APPDATA=str(warm_root / "app"), KORVANE_BENCH_STAMP=str(place.dir / "stamp"))

    def warm_checked(run, place):
        place.notes["data"] = warm_data
        expect_installed(run, place)
        expect(all((warm_data / n).stat().st_mtime_ns == t for n, t in untouched.items()),
               "a file was downloaded again")

    warm = [
        Tool("ours", lambda p: ([LAUNCHER], p.dir, warm_env(p)), warm_checked, seconds=stamp_seconds, ours=True),
        Tool("sha1sum", lambda p: (["sha1sum", "-c", "--quiet", listing], warm_data, None),
             lambda run, place: expect_exit(run)),
        # The same files' check at the speed of the hardware: the road may take 0.3 s more.
        openssl_tool(warm_data, checked_files, reference=True),
    ]
    outcome = compare(warm, RUNS, places, log, "road, warm machine")
    results.add("whole road, warm machine", "W1", warm, outcome, goal=None, peer_names=["sha1sum"])
    check = outcome.median("openssl")
    results.limit("whole road, warm machine", "W1", outcome.median("ours"), "openssl check + 0.3 s",
                  None if check is None else check + 0.3)
    results.memory("whole road, warm machine", outcome.peak("ours"), None)
    time.sleep(STAND_IN_LINGERS)  # the last stand-in ends before its folder goes
    shutil.rmtree(warm_root, ignore_errors=True)


def own_scratch():
    """A scratch folder of this run's own, so runs side by side never remove each other's files;
    folders of runs that have ended are removed."""
    base = CACHE / "scratch"
    base.mkdir(parents=True, exist_ok=True)
    for folder in base.glob("run-*"):
        pid = folder.name[4:]
        if pid.isdigit() and not Path(f"/proc/{pid}").exists():
            shutil.rmtree(folder, ignore_errors=True)
    return base / f"run-{os.getpid()}"


def main():
    # A stop from outside still stops the local server and cleans up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    for binary in (TIMED_RUN, UNZIP_BENCH, ZIP_BENCH, LAUNCHER):
        if not binary.exists():
            sys.exit(f"missing {binary}: build first (scripts/run-bench.sh does)")
    workloads = Workloads(CACHE, log)
    if workloads.jdk is None:
        sys.exit("no JDK under /usr/lib/jvm")
    results = report.Results(RUNS)
    scratch = own_scratch()
    places = Places(scratch / "runs")
    serve_root = scratch / "serve"
    serve_root.mkdir(parents=True, exist_ok=True)
    started = time.time()
    log(f"{RUNS} rounds after one warm-up; operations {OPS}")
    results.clock, worst = clock_errors(harness_seconds, 20)
    results.clock.append(f"largest error of the fastest runs {worst * 1000:.1f} ms "
                         f"({'within' if worst <= LIMIT else 'beyond'} {LIMIT * 1000:.0f} ms)")
    log("clock: " + "; ".join(results.clock))
    if 1 in OPS:
        op_extract(results, workloads, places)
    if 2 in OPS:
        op_refuse(results, workloads, places)
    if 3 in OPS:
        if SHA1_BENCH.exists():
            op_warm_check(results, workloads, places)
        else:
            log("warm check skipped: sha1_bench was not built")
    if 5 in OPS:
        op_pack(results, workloads, places)
    if 4 in OPS or 6 in OPS:
        with LocalServer(serve_root, PORT) as server:
            if 4 in OPS:
                op_download(results, workloads, server, places)
            if 6 in OPS:
                op_road(results, workloads, server, places)
    shutil.rmtree(scratch, ignore_errors=True)
    results.elapsed = time.time() - started
    report.write(results, ROOT / "bench", os.environ.get("KORVANE_BENCH_NOTE", ""), workloads, log)


if __name__ == "__main__":
    main()
