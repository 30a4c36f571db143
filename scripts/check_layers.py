#!/usr/bin/env python3
"""Fails when an include in src/ runs against the layer order.

Each directory under src/ is a layer and may include only itself and the
layers below it: lib/ is the floor (tools/, the tool vocabulary, sits beside
it), then the browser session, the page scanner, the action controller above
both, the model providers on the floor alone, the agent driver on all of
them, and the module frame (module/) on top of everything. Only the Python
faces (files named *_py.cpp or *_py.hpp), the generic binding layer
(lib/py/) and the module frame may include Python, directly or through
another Python-facing header; everything else goes into the pure libraries
the unit tests link.

Usage: check_layers.py [SRC_DIR]   (default: the src/ of this tree)
Prints one line per fault and exits 1 when there is any.
"""
from __future__ import annotations

import re
import sys
from pathlib import Path

_FLOOR = {"lib", "tools"}
_SEES = {
    "lib": {"lib"},
    "tools": _FLOOR,
    "browser": _FLOOR | {"browser"},
    "tree": _FLOOR | {"browser", "tree"},
    "controller": _FLOOR | {"browser", "tree", "controller"},
    "llm_provider": _FLOOR | {"llm_provider"},
    "agent": _FLOOR | {"browser", "tree", "controller", "llm_provider", "agent"},
    "module": _FLOOR | {"browser", "tree", "controller", "llm_provider", "agent", "module"},
}

_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
_SOURCES = {".cpp", ".hpp", ".h", ".cc", ".inc"}


def _python_facing(rel: Path) -> bool:
    """Whether the file (relative to src/) may include Python."""
    parts = rel.parts
    return rel.stem.endswith("_py") or parts[0] == "module" or parts[:2] == ("lib", "py")


def _resolve(src: Path, including: Path, text: str) -> Path | None:
    """The included file relative to src/, or None for one from outside."""
    for candidate in (src / text, including.parent / text):
        if candidate.is_file():
            return candidate.resolve().relative_to(src.resolve())
    return None


def check(src: Path) -> list[str]:
    faults: list[str] = []
    for path in sorted(p for p in src.rglob("*") if p.is_file() and p.suffix in _SOURCES):
        rel = path.relative_to(src)
        layer = rel.parts[0] if len(rel.parts) > 1 else ""
        if layer not in _SEES:
            faults.append(f"src/{rel}: src/{layer or rel} is no layer: place it in the layer order "
                          "of scripts/check_layers.py")
            continue
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, 1):
            m = _INCLUDE.match(line)
            if not m:
                continue
            text = m.group(2)
            target = _resolve(src, path, text) if m.group(1) == '"' else None
            where = f"src/{rel}:{number}"
            if target is not None and target.parts[0] not in _SEES[layer]:
                seen = ", ".join(sorted(_SEES[layer]))
                faults.append(f"{where}: {layer}/ may not include {target.as_posix()} (it sees {seen})")
            elif not _python_facing(rel) and (
                    text == "Python.h" if target is None else _python_facing(target)):
                faults.append(f"{where}: includes Python ({text}) but is no Python face "
                              "(*_py.cpp, lib/py/, module/)")
    return faults


def main(argv: list[str]) -> int:
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    faults = check(src)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
