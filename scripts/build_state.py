"""Whether the package that scripts/run.sh installed into .venv is built from
the sources as they are now, so that a run whose sources have not changed
starts the agent at once instead of building again.

    python scripts/build_state.py check STAMP   # exit 0: current; 1: build (one line says why)
    python scripts/build_state.py save STAMP    # after a build that succeeded

The fingerprint covers every file the package is built from (the CMake and
project files, src/ and python/, by path and content; not their times, which
a checkout changes) and the one file outside the tree the build reads: the
CA bundle CMakeLists.txt embeds (`AN_BUILTIN_ROOTS`), so that a change of the
system's trust store is built in. What an editor leaves beside a file (lock
and autosave files, backups, swap files) and links that lead nowhere are not
read by the build, so they neither fail the check nor count as a change;
nor does a file that is gone (or no file) by the time the check reads it,
such as an editor's write probe or the temporary file of an atomic save.
The stamp lives in .venv, so a new .venv builds anew.
`check` keeps the fingerprint it computed beside the stamp, and `save` puts
that one in place: sources changed while a build ran are built again by the
next run, never taken as built.
"""
from __future__ import annotations

import hashlib
import os
import pathlib
import re
import stat
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = ("CMakeLists.txt", "pyproject.toml", "src", "python")
# Emacs locks (.#name) and autosaves (#name#), backups (name~), vim swap files:
# the wheel (pyproject.toml) and the source globs (CMakeLists.txt) leave them out too.
EDITOR_FILE = re.compile(r"\.#.*|#.*#|.*~|\..*\.sw.")


def source_files(root):
    """The build's input files under root, by their relative path, in a fixed order."""
    files = []
    for name in SOURCES:
        top = root / name
        if top.is_file():
            files.append(top)
            continue
        for directory, dirs, names in os.walk(top):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            files.extend(pathlib.Path(directory) / n for n in names
                         if not n.endswith(".pyc") and not EDITOR_FILE.fullmatch(n)
                         and _regular(pathlib.Path(directory) / n))
    return sorted(str(f.relative_to(root)) for f in files)


def _regular(path):
    # Through links, as the build reads: a link that leads nowhere (or to a
    # FIFO, which would hang the read) is nothing the build could compile.
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def _read_file(path):
    """The bytes of a regular file, or None when by now it is gone or no such
    file: what an editor makes and removes again (its write probe, an atomic
    save's temporary file) may go between the walk and the read."""
    try:
        # Not blocking: a FIFO in its place would never end the open.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        with os.fdopen(fd, "rb", closefd=False) as f:
            return f.read()
    except OSError:
        return None
    finally:
        os.close(fd)


def outside_inputs(root):
    """The files outside the tree that the build reads: the CA bundle named by
    CMakeLists.txt's default for AN_BUILTIN_ROOTS."""
    try:
        cmake = (root / "CMakeLists.txt").read_text(encoding="utf-8", errors="replace")
    except OSError:
        return []
    return re.findall(r'set\(AN_BUILTIN_ROOTS\s+"([^"]*)"\s+CACHE', cmake)


def fingerprint(root=ROOT):
    digest = hashlib.sha256()
    for rel in source_files(root):
        data = _read_file(root / rel)
        if data is None:
            continue
        digest.update(rel.encode("utf-8", "surrogateescape") + b"\0" + str(len(data)).encode() + b"\0" + data)
    for path in outside_inputs(root):
        # A bundle that is missing is built as none: its coming counts as a change.
        data = _read_file(path)
        size = b"absent" if data is None else str(len(data)).encode()
        digest.update(b"\0outside\0" + path.encode("utf-8", "surrogateescape") + b"\0" + size + b"\0" + (data or b""))
    return digest.hexdigest()


def build_reason(stamp, current):
    """None when the stamp holds `current`, else the line to say before building."""
    try:
        built = pathlib.Path(stamp).read_text(encoding="ascii").strip()
    except (OSError, UnicodeDecodeError):
        return "Building the agent into .venv (first build: this takes a few minutes)..."
    if built != current:
        return "Building the agent into .venv (its sources changed since the last build)..."
    return None


def pending(stamp):
    return pathlib.Path(f"{stamp}.pending")


def main(argv):
    if len(argv) != 2 or argv[0] not in ("check", "save"):
        print("usage: build_state.py check|save STAMP", file=sys.stderr)
        return 2
    command, stamp = argv
    if command == "save":
        os.replace(pending(stamp), stamp)
        return 0
    current = fingerprint()
    reason = build_reason(stamp, current)
    if reason is None:
        return 0
    pending(stamp).parent.mkdir(parents=True, exist_ok=True)
    pending(stamp).write_text(current + "\n", encoding="ascii")
    print(reason, flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
