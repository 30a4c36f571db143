"""The longest pause another Python thread sees while the first LLMManager
of a process is built (the HTTPS client reads its trust store then): in a
fresh interpreter a thread ticks every millisecond and records the longest
gap between two ticks while the manager is built. Five fresh processes; the
worst is the figure.

Usage: python3 bench/start_pause.py [PYROOT] (default build/pyroot, as made
by scripts/test.sh)."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
from pause_kit import FIRST_MANAGER  # noqa: E402

TARGET_MS = 20
ROUNDS = 5


def main():
    pyroot = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "pyroot")
    env = dict(os.environ, PYTHONPATH=os.path.abspath(pyroot))
    runs = []
    for _ in range(ROUNDS):
        out = subprocess.run([sys.executable, "-c", FIRST_MANAGER], env=env, capture_output=True, text=True, check=True)
        runs.append(json.loads(out.stdout.strip().splitlines()[-1]))
    worst = max(r[0] for r in runs) * 1000
    built = ", ".join(f"{r[1] * 1000:.0f}" for r in runs)
    print(f"first LLMManager: longest pause of another thread {worst:.1f} ms (build took {built} ms)"
          f"   (target < {TARGET_MS} ms)", flush=True)


if __name__ == "__main__":
    main()
