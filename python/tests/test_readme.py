"""Every example of the README that uses the Python module, run as written
from a tree laid out as `make demo` leaves it."""

import os
import re
import subprocess

from conftest import PYTHON, ROOT, python_env

README = (ROOT / "README.md").read_text()


def python_examples():
    """The fenced blocks of the section on the module, and those elsewhere that import it."""
    section = README.split("\n## The Python module\n", 1)[1].split("\n## ", 1)[0]
    # The installing route builds a wheel: test_wheel.py runs its steps.
    section = section.split("\n**Installing.**", 1)[0]
    blocks = re.findall(r"```(\w*)\n(.*?)```", section, re.S)
    blocks += [(lang, code) for lang, code in re.findall(r"```(\w*)\n(.*?)```", README.split("\n## The Python module\n")[0], re.S)
               if "import oldfmt" in code]
    return blocks


def test_readme_examples_run(samples, tmp_path):
    (tmp_path / "build" / "demo").mkdir(parents=True)
    (tmp_path / "build" / "demo-bin").mkdir()
    os.symlink(samples[0], tmp_path / "build" / "demo" / "in")
    os.symlink(os.environ["OLDFMT_LIBRARY"], tmp_path / "build" / "demo-bin" / "liboldfmt.so.2")
    os.symlink(ROOT / "python", tmp_path / "python")
    os.symlink(ROOT / "examples", tmp_path / "examples")
    env = python_env(PYTHONPATH=str(tmp_path / "python"),
                     OLDFMT_LIBRARY=str(tmp_path / "build" / "demo-bin" / "liboldfmt.so.2"))
    blocks = python_examples()
    assert [lang for lang, _ in blocks].count("python") == 2 and len(blocks) == 4
    printed = []
    for lang, code in blocks:
        command = [PYTHON, "-c", code] if lang == "python" else ["bash", "-c", code]
        run = subprocess.run(command, cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, check=False)
        # The demo folder holds files that are skipped: the command's exit status 1.
        assert run.returncode in ((0, 1) if "cluster_convert" in code else (0,)), (code, run.stderr)
        printed.append(run.stdout)
    assert "ok convert snapshot 13 -> 9 32604 bytes" in printed[0]
    assert "unreadable the file reads as neither container form" in printed[0]
    assert "snapshot_v13.bin converted ok" in printed[1]
    assert (tmp_path / "build/try/py/snapshot_v13.bin").is_file()
    assert '"summary":true' in printed[2] and (tmp_path / "build/try/cluster/snapshot_v13.bin").is_file()
    assert "'kind': 'snapshot'" in printed[3]
