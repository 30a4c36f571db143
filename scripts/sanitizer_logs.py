"""Reads the sanitizer logs of the Python suite and decides whether the run
failed.

Under Python the sanitizers write one log per process (python, the fresh
interpreters of the tests, and every helper tool they start). Leak checks
report at exit with a zero status, because the interpreter and the tools
leave blocks behind that are none of ours; this script keeps the leaks
that an allocation of ours (a frame in this tree's sources or in the
extension module) made, and every other report (AddressSanitizer errors,
undefined behaviour).

    python3 scripts/sanitizer_logs.py LOG_DIR SOURCE_ROOT

Exits 1 and prints the reports that count when there is any, else 0.
"""
import pathlib
import re
import sys

# One report block of a leak check: "Direct leak of ..." up to a blank line.
LEAK_HEAD = re.compile(r"^(Direct|Indirect) leak of ")
FRAME = re.compile(r"^\s*#\d+ ")


def _ours(frame, source_root):
    return "agent_native" in frame or f"{source_root}/src/" in frame


def split_leaks(text):
    """The leak blocks of a leak report (each a list of lines)."""
    blocks, cur = [], None
    for line in text.splitlines():
        if LEAK_HEAD.match(line):
            cur = [line]
            blocks.append(cur)
        elif cur is not None:
            if FRAME.match(line):
                cur.append(line)
            else:
                cur = None
    return blocks


def findings(text, source_root):
    """The parts of one log that fail the run."""
    out = []
    if "ERROR: AddressSanitizer" in text or "runtime error:" in text or "ERROR: UndefinedBehaviorSanitizer" in text:
        return [text]
    for block in split_leaks(text):
        if any(_ours(f, source_root) for f in block[1:]):
            out.append("\n".join(block))
    return out


def main(argv):
    log_dir, source_root = pathlib.Path(argv[1]), str(pathlib.Path(argv[2]).resolve())
    failed = False
    for log in sorted(log_dir.glob("*")):
        found = findings(log.read_text(errors="replace"), source_root)
        if found:
            failed = True
            print(f"--- {log.name}")
            print("\n\n".join(found))
    if failed:
        print("sanitizer reports above fail the run", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
