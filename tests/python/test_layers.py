"""The include order of src/: the check the test command runs before every
build, on this tree and on small trees that break it on purpose."""
import pathlib

import pytest

from conftest import load_script

ROOT = pathlib.Path(__file__).resolve().parents[2]


check_layers = load_script("check_layers")

# A tree that keeps the order: every include runs down or stays in its layer.
SOUND = {
    "lib/json.hpp": "#include <string>\n",
    "lib/py/py.hpp": "#include <Python.h>\n#include \"lib/json.hpp\"\n",
    "browser/session.hpp": "#include \"lib/json.hpp\"\n",
    "tree/element_config.hpp": "#include \"browser/session.hpp\"\n",
    "tree/scanner_py.cpp": ("#include \"tree/element_config.hpp\"\n#include \"lib/py/py.hpp\"\n"
                            "#include \"browser/session.hpp\"\n"),
    "controller/router.cpp": "#include \"tree/element_config.hpp\"\n#include \"router.hpp\"\n",
    "controller/router.hpp": "#pragma once\n",
    "llm_provider/openai/view.cpp": "#include \"lib/json.hpp\"\n",
    "agent/run_py.cpp": "#include \"controller/router.hpp\"\n#include \"lib/py/py.hpp\"\n",
    "module/bodies.hpp": "#include \"lib/py/py.hpp\"\n",
    "module/module.cpp": "#include \"module/bodies.hpp\"\n#include \"agent/run_py.cpp\"\n",
}


def _tree(tmp_path, extra):
    src = tmp_path / "src"
    for name, text in {**SOUND, **extra}.items():
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        (src / name).write_text(text)
    return src


def test_this_tree_keeps_the_order():
    assert check_layers.check(ROOT / "src") == []


def test_a_sound_tree_passes(tmp_path):
    assert check_layers.main(["check_layers.py", str(_tree(tmp_path, {}))]) == 0


@pytest.mark.parametrize("name, text, fault", [
    # The browser's scanner face reading the tree's configuration.
    ("browser/scanner_py.cpp", '#include "tree/element_config.hpp"\n',
     "src/browser/scanner_py.cpp:1: browser/ may not include tree/element_config.hpp"),
    ("lib/files.cpp", '#include <vector>\n#include "browser/session.hpp"\n',
     "src/lib/files.cpp:2: lib/ may not include browser/session.hpp"),
    ("lib/py/args.hpp", '#include "module/bodies.hpp"\n',
     "src/lib/py/args.hpp:1: lib/ may not include module/bodies.hpp"),
    ("llm_provider/send.cpp", '#include "browser/session.hpp"\n',
     "src/llm_provider/send.cpp:1: llm_provider/ may not include browser/session.hpp"),
    ("controller/batch.cpp", '#include "agent/run_py.cpp"\n',
     "src/controller/batch.cpp:1: controller/ may not include agent/run_py.cpp"),
    ("agent/view.cpp", '  #  include "module/bodies.hpp"\n',
     "src/agent/view.cpp:1: agent/ may not include module/bodies.hpp"),
    # A file relative to the including one is judged by where it lies.
    ("browser/cdp.cpp", '#include "../tree/element_config.hpp"\n',
     "src/browser/cdp.cpp:1: browser/ may not include tree/element_config.hpp"),
    # Python only in the faces, the binding layer and the frame.
    ("controller/keys.cpp", '#include "lib/py/py.hpp"\n',
     "src/controller/keys.cpp:1: includes Python (lib/py/py.hpp) but is no Python face"),
    ("tree/marks.cpp", '#include <Python.h>\n',
     "src/tree/marks.cpp:1: includes Python (Python.h) but is no Python face"),
    ("agent/view.hpp", '#include "agent/run_py.cpp"\n',
     "src/agent/view.hpp:1: includes Python (agent/run_py.cpp) but is no Python face"),
    ("lib/json.cpp", '#include "lib/py/py.hpp"\n',
     "src/lib/json.cpp:1: includes Python (lib/py/py.hpp) but is no Python face"),
    # A new directory has to be given its place first.
    ("extras/thing.cpp", '#include "lib/json.hpp"\n', "src/extras/thing.cpp: src/extras is no layer"),
    ("loose.cpp", "", "src/loose.cpp: src/loose.cpp is no layer"),
])
def test_a_broken_order_fails(tmp_path, capsys, name, text, fault):
    src = _tree(tmp_path, {name: text})
    assert check_layers.main(["check_layers.py", str(src)]) == 1
    printed = capsys.readouterr().err.splitlines()
    assert len(printed) == 1 and printed[0].startswith(fault), printed
