"""Cost of saving the run command's history file after a step: for a
300-step history and for one of about 50 MB (some 80,000 steps, the shape of
bench/resume_memory.py), the time of a whole write (the file encoded anew, as
the first save of a run does) and of the save after one more step (a step
recorded with its results pending, then its results filled in), on a real
file in a temporary folder of this tree. Each save flushes the new file to
the disk, puts it in the old one's place and flushes the folder: the flushes
are most of the figure for the small history, and the writing out of the
new file most of it for the large one.

Usage: python3 bench/history_save.py [MB] (default 50)."""
import json
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
sys.path.insert(0, HERE)
from Corvane.run_agent import HistoryFile  # noqa: E402
from resume_memory import step  # noqa: E402

ROUNDS = 20


def history_of(steps=None, megabytes=None):
    records, slots, size, i = [], [], 0, 0
    while (steps is not None and i < steps) or (megabytes is not None and size < megabytes * 1_000_000):
        record, slot = step(i)
        records.append(record)
        slots.append(slot)
        size += len(json.dumps(record)) + len(json.dumps(slot)) + 6  # as the file holds them
        i += 1
    return records, slots


def measure(label, records, slots, folder):
    path = os.path.join(folder, "history.json")
    started = time.perf_counter()
    history = HistoryFile(path, "read every result")
    history.save(records, slots)
    whole = time.perf_counter() - started
    per_step = []
    for n in range(ROUNDS):
        record, slot = step(len(records))
        started = time.perf_counter()
        records.append(record)
        slots.append(None)
        history.save(records, slots)  # the step recorded, its results pending
        slots[-1] = slot
        history.save(records, slots)  # and answered: the usual save after a step does both changes at once
        per_step.append((time.perf_counter() - started) / 2)
    size = os.path.getsize(path)
    print(f"{label}: {len(records)} steps, {size / 1e6:.1f} MB: whole write {whole * 1000:.0f} ms,"
          f" save after a step {statistics.median(per_step) * 1000:.1f} ms median,"
          f" {max(per_step) * 1000:.1f} ms at most ({ROUNDS} steps)", flush=True)


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 50
    with tempfile.TemporaryDirectory(prefix="an-bench-", dir=os.path.join(HERE, "..")) as folder:
        measure("300 steps", *history_of(steps=300), folder)
        measure(f"{megabytes:g} MB", *history_of(megabytes=megabytes), folder)


if __name__ == "__main__":
    main()
