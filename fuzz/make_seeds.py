#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small archives from Python's zipfile and,
when it is installed, Info-ZIP zip. Usage: make_seeds.py OUTPUT_FOLDER"""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import warnings
import zipfile

TEXT = b"The quick brown fox jumps over the lazy dog.\n" * 40
SMALL = b"hello, world\n"
PASSWORD = b"secret"


class Unseekable(io.RawIOBase):
    """A write-only stream without tell/seek, so zipfile writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def python_archive(entries, comment=b"", method=zipfile.ZIP_DEFLATED, stream=False):
    """entries: (name, bytes or None for a directory, entry comment, extra)"""
    target = Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(target, "w", compression=method) as z:
        for name, data, entry_comment, extra in entries:
            info = zipfile.ZipInfo(name, date_time=(2021, 6, 5, 14, 7, 8))
            info.compress_type = zipfile.ZIP_STORED if data is None else method
            info.comment = entry_comment
            info.extra = extra
            if data is None:
                info.external_attr = 0o40755 << 16 | 0x10
            z.writestr(info, data or b"")
        z.comment = comment
    return bytes(target.data if stream else target.getvalue())


def entry(name, data=SMALL, comment=b"", extra=b""):
    return (name, data, comment, extra)


def python_seeds():
    seeds = {
        "py-stored": python_archive([entry("a.txt"), entry("dir/", None), entry("dir/b.txt", TEXT)],
                                    method=zipfile.ZIP_STORED),
        "py-deflated": python_archive([entry("a.txt", TEXT), entry("dir/", None),
                                       entry("dir/sub/c.txt", TEXT[:300])]),
        "py-comments": python_archive([entry("a.txt", SMALL, b"entry comment", b"\xca\xfe\x04\x00abcd")],
                                      comment=b"archive comment"),
        "py-stream": python_archive([entry("a.txt", TEXT), entry("b.txt", SMALL)], stream=True),
        "py-stream-stored": python_archive([entry("a.txt", SMALL)], method=zipfile.ZIP_STORED, stream=True),
        "py-empty-entry": python_archive([entry("empty.txt", b"")], method=zipfile.ZIP_STORED),
        "py-empty-archive": python_archive([]),
    }
    # Records the reader passes over or must take apart: other methods, version 4.5 (Zip64),
    # short archive comments, and one name twice.
    for method, name in [(zipfile.ZIP_BZIP2, "py-bzip2"), (zipfile.ZIP_LZMA, "py-lzma")]:
        seeds[name] = python_archive([entry("a.txt", TEXT), entry("b.txt")], method=method)
    forced = io.BytesIO()
    with zipfile.ZipFile(forced, "w", compression=zipfile.ZIP_DEFLATED) as z:
        with z.open("big.txt", "w", force_zip64=True) as f:
            f.write(TEXT)
        z.writestr("small.txt", SMALL)
    seeds["py-zip64"] = forced.getvalue()
    for length in (1, 2, 3):
        seeds["py-comment-%d" % length] = python_archive([entry("a.txt")], comment=b"c" * length)
    twice = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with zipfile.ZipFile(twice, "w") as z:
            z.writestr("same.txt", b"first")
            z.writestr("same.txt", b"second")
    seeds["py-duplicate"] = twice.getvalue()
    # Names that try to leave the target folder, each beside an ordinary entry.
    climbing = ["../x", "a/../../x", ".. /x", "..\\x", "a\\..\\..\\x", "/abs.txt", "a//b",
                "../", "a/..", "a/../", "./../x", "a/./../../x", "...", "../../../../../../x"]
    for index, name in enumerate(climbing):
        seeds["py-climb-%02d" % index] = python_archive([entry("ok.txt"), entry(name)],
                                                        method=zipfile.ZIP_STORED)
    return seeds


def infozip_seeds():
    """Archives written by Info-ZIP zip; none when it is missing."""
    if shutil.which("zip") is None:
        return {}
    seeds = {}
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "dir", "sub"))
        for path, data in [("a.txt", SMALL), ("dir/b.txt", TEXT), ("dir/sub/c.txt", TEXT[:200])]:
            with open(os.path.join(tree, path), "wb") as f:
                f.write(data)
        runs = {
            "iz-stored": ["-0"],
            "iz-deflated": ["-9"],
            "iz-password": ["-P", PASSWORD.decode()],
            "iz-password-stored": ["-0", "-P", PASSWORD.decode()],
            "iz-no-dirs": ["-D"],
        }
        for name, flags in runs.items():
            out = os.path.join(work, name + ".zip")
            subprocess.run(["zip", "-q", "-X", "-r"] + flags + [out, "."], cwd=tree, check=True)
            with open(out, "rb") as f:
                seeds[name] = f.read()
        # Written into a pipe: data descriptors, and no Zip64 records with -fz-.
        piped = subprocess.run(["zip", "-q", "-X", "-r", "-fz-", "-", "."], cwd=tree, check=True,
                               stdout=subprocess.PIPE).stdout
        seeds["iz-pipe"] = piped
    return seeds


def write_corpus(folder, seeds, prefix=b""):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(prefix(name) if callable(prefix) else prefix)
            f.write(data)


def writer_seeds():
    """Inputs for the writer round trip: a few fixed byte strings that pick a password, a
    comment, a level, options and files of each content kind (see fuzz_writer.cpp)."""
    seeds = {}
    for index, (password, level, options, contents) in enumerate([
            (b"", 0, 0x01, [b"\x01\x10\x00" + b"x" * 16]),
            (b"pw", 9, 0x01, [b"\x02\x00\x40\x05", b"\x03\x21\x43\x00\x02"]),
            (b"secret", 11, 0x04, [b"\x00", b"\x02\x00\x10\x09"]),
            (b"", 12, 0x48, [b"\x01\x04\x00abcd", b"\x03\x07\x00\x00\x01"]),
    ]):
        data = bytes([len(password)]) + password + b"\x05hello" + bytes([level, options, index & 1, index])
        data += bytes([len(contents)])
        for content in contents:
            data += b"\x04name" + content
        seeds["writer-%d" % index] = data
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    seeds = python_seeds()
    seeds.update(infozip_seeds())
    write_corpus(os.path.join(out, "reader"), seeds)
    write_corpus(os.path.join(out, "extract"), seeds)
    # The password variant reads a length byte and the password first.
    write_corpus(os.path.join(out, "reader_password"), seeds,
                 lambda name: bytes([len(PASSWORD)]) + PASSWORD if "password" in name else b"\x00")
    write_corpus(os.path.join(out, "writer"), writer_seeds())


if __name__ == "__main__":
    main()
