"""The benchmark's inputs, made here and kept between runs in the cache folder.

Each workload lives in a folder named after a digest of its recipe (the steps, the sizes, the seeds,
the tools and the source files it is made from), so a changed recipe makes a new folder and the
old one is removed.
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
from pathlib import Path

RECIPE_VERSION = "1"
MIB = 1024 * 1024
ENTRY_SIGNATURES = (b"PK\x05\x06", b"PK\x06\x06", b"PK\x06\x07", b"PK\x03\x04", b"PK\x01\x02")


def file_sha1(path):
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        while True:
            block = f.read(MIB)
            if not block:
                return digest.hexdigest()
            digest.update(block)


def tree_manifest(root):
    """{relative path: [size, sha1]} for every file under root."""
    manifest = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            manifest[rel] = [os.path.getsize(path), file_sha1(path)]
    return manifest


def archive_manifest(path, strip_top=False):
    """The same manifest read back from a zip archive; zipfile checks each entry's CRC on the way."""
    import zipfile
    manifest = {}
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            if info.is_dir():
                continue
            name = info.filename.split("/", 1)[1] if strip_top else info.filename
            digest = hashlib.sha1()
            size = 0
            with archive.open(info) as entry:
                while True:
                    block = entry.read(MIB)
                    if not block:
                        break
                    size += len(block)
                    digest.update(block)
            manifest[name] = [size, digest.hexdigest()]
    return manifest


def pick_jdk():
    """A JDK under /usr/lib/jvm, JDK 17 first; the caller installs one when there is none."""
    base = Path("/usr/lib/jvm")
    candidates = sorted(p for p in base.iterdir() if p.is_dir() and not p.is_symlink()
                        and (p / "bin" / "java").exists()) if base.is_dir() else []
    preferred = [p for p in candidates if "17" in p.name]
    chosen = (preferred or candidates or [None])[0]
    return chosen


def tool_version(command):
    out = subprocess.run(command, capture_output=True, text=True).stdout
    return out.strip().splitlines()[0] if out.strip() else "?"


def source_fingerprint(root):
    """Names and sizes of the files a workload copies, so an upgraded JDK makes a new workload."""
    digest = hashlib.sha1()
    for folder, dirs, files in sorted(os.walk(root, followlinks=True)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                digest.update(f"{os.path.relpath(path, root)} {os.path.getsize(path)}\n".encode())
    return digest.hexdigest()


class Workloads:
    def __init__(self, cache, log):
        self.cache = Path(cache)
        self.log = log
        self.cache.mkdir(parents=True, exist_ok=True)
        self.jdk = pick_jdk()
        self.zip_version = tool_version(["zip", "-v"]) if shutil.which("zip") else "?"
        self._made = {}

    # --- the cache -------------------------------------------------------------------------

    def _folder(self, name, recipe, make):
        if name in self._made:
            return self._made[name]
        key = hashlib.sha1(json.dumps([RECIPE_VERSION, recipe]).encode()).hexdigest()[:12]
        folder = self.cache / f"{name}-{key}"
        if not (folder / "done").exists():
            for old in self.cache.glob(f"{name}-*"):
                shutil.rmtree(old)
            partial = self.cache / f"{name}-{key}.partial"
            shutil.rmtree(partial, ignore_errors=True)
            partial.mkdir()
            self.log(f"making workload {name} in {folder}")
            make(partial)
            (partial / "done").write_text(json.dumps(recipe, indent=1))
            partial.rename(folder)
        self._made[name] = folder
        return folder

    def _zip(self, tree, archive, level):
        subprocess.run(["zip", "-r", "-q", f"-{level}", str(archive), "."], cwd=tree, check=True)

    def _write_manifest(self, folder, tree):
        (folder / "manifest.json").write_text(json.dumps(tree_manifest(tree)))

    @staticmethod
    def manifest(folder):
        return json.loads((Path(folder) / "manifest.json").read_text())

    # --- W1: a real Java runtime, W4: the same stored ----------------------------------------

    def w1(self):
        recipe = {"jdk": str(self.jdk), "files": source_fingerprint(self.jdk), "zip": self.zip_version,
                  "level": "default"}

        def make(folder):
            # Links are followed and dangling ones dropped, as a shipped runtime holds plain files.
            shutil.copytree(self.jdk, folder / "tree", symlinks=False, ignore_dangling_symlinks=True)
            self._zip(folder / "tree", folder / "archive.zip", 6)
            self._write_manifest(folder, folder / "tree")
        return self._folder("W1", recipe, make)

    def w4(self):
        w1 = self.w1()
        recipe = {"from": w1.name, "zip": self.zip_version, "level": 0}

        def make(folder):
            self._zip(w1 / "tree", folder / "archive.zip", 0)
            shutil.copy(w1 / "manifest.json", folder / "manifest.json")
        return self._folder("W4", recipe, make)

    # --- W2: one 256 MiB file of mixed content ------------------------------------------------

    def w2(self):
        w1 = self.w1()
        recipe = {"from": w1.name, "mib": 256, "seed": 2, "zip": self.zip_version, "texts": license_names()}

        def make(folder):
            tree = folder / "tree"
            tree.mkdir()
            write_mixed_file(tree / "mixed.bin", 256, binary_sources(w1 / "tree"), random.Random(2))
            self._zip(tree, folder / "archive.zip", 6)
            self._write_manifest(folder, tree)
        return self._folder("W2", recipe, make)

    # --- W3: 20,000 files of 1-8 KiB in 100 folders -------------------------------------------

    def w3(self):
        recipe = {"folders": 100, "files": 20000, "sizes": [1024, 8192], "seed": 3, "zip": self.zip_version,
                  "texts": license_names()}

        def make(folder):
            tree = folder / "tree"
            rng = random.Random(3)
            lines = license_lines()
            for i in range(20000):
                sub = tree / f"d{i % 100:03d}"
                sub.mkdir(parents=True, exist_ok=True)
                size = rng.randint(1024, 8192)
                # Two files in three are text, the rest noise, as in a real tree of small files.
                data = (rng.randbytes(size) if i % 3 == 2 else text_bytes(lines, size, rng))
                (sub / f"f{i:05d}.{'bin' if i % 3 == 2 else 'txt'}").write_bytes(data)
            self._zip(tree, folder / "archive.zip", 6)
            self._write_manifest(folder, tree)
        return self._folder("W3", recipe, make)

    # --- W5: 256 MiB that is no archive -------------------------------------------------------

    def w5(self):
        recipe = {"mib": 256, "seed": 5}

        def make(folder):
            rng = random.Random(5)
            with open(folder / "junk.bin", "wb") as f:
                for _ in range(256):
                    f.write(strip_signatures(rng.randbytes(MIB)))
        return self._folder("W5", recipe, make)

    # --- the road: W1's runtime with a launcher stand-in, and a launcher archive --------------

    def road(self, stand_in_script):
        w1 = self.w1()
        recipe = {"from": w1.name, "stand_in": stand_in_script, "launcher_mib": 4, "seed": 6,
                  "zip": self.zip_version}

        def make(folder):
            extra = folder / "extra"
            (extra / "bin").mkdir(parents=True)
            stand_in = extra / "bin" / "java.exe"
            stand_in.write_text(stand_in_script)
            stand_in.chmod(0o755)
            shutil.copy(w1 / "archive.zip", folder / "java.zip")
            subprocess.run(["zip", "-q", str(folder / "java.zip"), "bin/java.exe"], cwd=extra, check=True)
            (folder / "launcher.jar").write_bytes(random.Random(6).randbytes(4 * MIB))
            manifest = self.manifest(w1)
            manifest["bin/java.exe"] = [stand_in.stat().st_size, file_sha1(stand_in)]
            (folder / "manifest.json").write_text(json.dumps(manifest))
        return self._folder("road", recipe, make)


def strip_signatures(block):
    for signature in ENTRY_SIGNATURES:
        block = block.replace(signature, b"pk" + signature[2:])
    return block


def license_names():
    return sorted(p.name for p in Path("/usr/share/common-licenses").iterdir() if p.is_file())


def license_lines():
    lines = []
    for name in license_names():
        lines += (Path("/usr/share/common-licenses") / name).read_bytes().splitlines(keepends=True)
    return [line for line in lines if line.strip()]


def text_bytes(lines, size, rng):
    out = bytearray()
    while len(out) < size:
        out += rng.choice(lines)
    return bytes(out[:size])


def binary_sources(tree):
    """The runtime's larger binaries: machine code and class data that deflate meets in practice."""
    files = [Path(folder) / name for folder, _, names in os.walk(tree) for name in names]
    files = [f for f in files if f.suffix in (".so", "") and f.stat().st_size > MIB]
    return sorted(files)[:8]


def write_mixed_file(path, mebibytes, binaries, rng):
    """Mebibyte blocks in turn: text, a slice of a binary, random bytes."""
    lines = license_lines()
    blobs = [f.read_bytes() for f in binaries]
    with open(path, "wb") as out:
        for i in range(mebibytes):
            kind = i % 3
            if kind == 0:
                out.write(text_bytes(lines, MIB, rng))
            elif kind == 1 and blobs:
                blob = blobs[(i // 3) % len(blobs)]
                start = rng.randrange(max(1, len(blob) - MIB))
                out.write((blob[start:start + MIB] * 2)[:MIB])
            else:
                out.write(rng.randbytes(MIB))
