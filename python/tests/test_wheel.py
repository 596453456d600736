"""The module installs into any Python: the wheel that `make wheel` builds
(the module, and liboldfmt.so.2 beside it) into a venv of the python3 on
PATH and of Debian's, offline; `pip install ./python` from the tree, which
it leaves as it was; the library beside the module is loaded before the
system's."""

import os
import shutil
import subprocess
import sys
import zipfile

import pytest

import oldfmt
from conftest import RELEASE, ROOT

BACKEND = ROOT / "python" / "wheel_backend.py"
LIBRARY = os.environ.get("OLDFMT_LIBRARY", str(ROOT / "build" / "normal" / "liboldfmt.so.2"))


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """The wheel, as `make wheel` makes it, from this build's library."""
    out = tmp_path_factory.mktemp("wheel")
    run = subprocess.run([sys.executable, str(BACKEND), "wheel", str(out), "--library", LIBRARY],
                         stdout=subprocess.PIPE, text=True, check=True)
    path = run.stdout.strip()
    assert os.path.dirname(path) == str(out) and path.endswith("-py3-none-linux_" + os.uname().machine + ".whl")
    return path


def test_the_wheel_holds_the_module_and_its_library(wheel):
    import base64
    import hashlib

    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
        info = f"oldfmt-{oldfmt.__version__}.dist-info"
        assert sorted(names) == sorted(
            [f"oldfmt/{n}" for n in ("__init__.py", "_native.py", "_records.py", "_tree.py", "py.typed", "liboldfmt.so.2")]
            + [f"{info}/{n}" for n in ("METADATA", "WHEEL", "top_level.txt", "RECORD")])
        with open(LIBRARY, "rb") as f:
            assert z.read("oldfmt/liboldfmt.so.2") == f.read()
        assert z.getinfo("oldfmt/liboldfmt.so.2").external_attr >> 16 & 0o777 == 0o755
        record = [line.split(",") for line in z.read(f"{info}/RECORD").decode().splitlines()]
        assert sorted(r[0] for r in record) == sorted(names)
        for name, digest, size in record:
            if name.endswith("RECORD"):
                continue
            data = z.read(name)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert (digest, int(size)) == ("sha256=" + expected, len(data)), name
        assert f"Version: {oldfmt.__version__}\n" in z.read(f"{info}/METADATA").decode()


def interpreters():
    """The python3 first on PATH (a pyenv build, say) and Debian's."""
    found = {}
    for python in (shutil.which("python3"), "/usr/bin/python3"):
        if python and os.path.exists(python):
            run = subprocess.run([python, "-c", "import sys; print(sys.base_prefix, sys.version_info[:2])"],
                                 stdout=subprocess.PIPE, text=True, check=True, env=clean_env())
            found.setdefault(run.stdout, python)
    return list(found.values())


def clean_env(**extra):
    """An environment that points Python at nothing of this tree."""
    env = {k: v for k, v in os.environ.items() if k not in ("OLDFMT_LIBRARY", "PYTHONPATH", "PYTHONHOME",
                                                            "VIRTUAL_ENV", "PIP_INDEX_URL")}
    env["PIP_NO_INDEX"] = "1"
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    env.update(extra)
    return env


def venv(python, where):
    subprocess.run([python, "-m", "venv", str(where)], check=True, env=clean_env(), stdout=subprocess.DEVNULL)
    return str(where / "bin" / "python")


CHILD = """
import importlib.metadata, os, sys
import oldfmt
expected_library = sys.argv[3]
assert oldfmt.__file__.startswith(sys.prefix), (oldfmt.__file__, sys.prefix)
assert oldfmt._native.library_name == (expected_library or os.path.join(os.path.dirname(oldfmt.__file__),
                                                                        "liboldfmt.so.2")), oldfmt._native.library_name
assert importlib.metadata.version("oldfmt") == oldfmt.__version__, importlib.metadata.version("oldfmt")
r = oldfmt.convert(open(sys.argv[1], "rb").read(), "5.45")
sys.stdout.buffer.write(r.output)
"""


def tree_state():
    return sorted((str(p.relative_to(ROOT)), p.stat().st_mtime_ns if p.is_file() else 0)
                  for p in (ROOT / "python").rglob("*"))


INTERPRETERS = interpreters()


@pytest.mark.parametrize("python", INTERPRETERS)
def test_the_wheel_installs_into_a_venv_of_any_python(samples, tmp_path, wheel, python):
    sample = samples[0] / "snapshot_v13.bin"
    expected = oldfmt.convert(samples[1]["snapshot_v13.bin"], RELEASE).output
    child = venv(python, tmp_path / "venv")
    run = subprocess.run([child, "-m", "pip", "install", "--no-index", "--no-deps", wheel], env=clean_env(),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    assert run.returncode == 0, run.stdout
    # The library beside the module comes first, even with another on the
    # loader's path.
    run = subprocess.run([child, "-c", CHILD, str(sample), "", ""], cwd=tmp_path, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=clean_env(LD_LIBRARY_PATH=os.path.dirname(LIBRARY)), check=False)
    assert run.returncode == 0 and run.stdout == expected, run.stderr.decode()


@pytest.mark.parametrize("python", INTERPRETERS)
def test_pip_installs_the_tree_and_leaves_it_as_it_was(samples, tmp_path, python):
    """`pip install ./python` offline, with pip's own build isolation: the
    module alone, which loads the system's library (here, the build's, by
    the loader's path)."""
    before = tree_state()
    child = venv(python, tmp_path / "venv")
    run = subprocess.run([child, "-m", "pip", "install", "--no-index", str(ROOT / "python")], env=clean_env(),
                         cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    assert run.returncode == 0, run.stdout
    assert tree_state() == before
    run = subprocess.run([child, "-c", CHILD, str(samples[0] / "snapshot_v13.bin"), "", "liboldfmt.so.2"],
                         cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=clean_env(LD_LIBRARY_PATH=os.path.dirname(LIBRARY)), check=False)
    assert run.returncode == 0 and run.stdout == oldfmt.convert(samples[1]["snapshot_v13.bin"], RELEASE).output, \
        run.stderr.decode()
    # Without any library, the import says what to do.
    run = subprocess.run([child, "-c", "import oldfmt"], cwd=tmp_path, stderr=subprocess.PIPE, text=True,
                         env=clean_env(LD_LIBRARY_PATH="/nonexistent"), check=False)
    assert run.returncode == 1 and "ImportError: oldfmt: cannot load liboldfmt" in run.stderr


def test_the_readme_gives_these_steps():
    section = (ROOT / "README.md").read_text().split("\n**Installing.**", 1)[1].split("\n**Tests.**", 1)[0]
    steps = section.split("```\n", 2)[1].splitlines()
    assert steps == ["make wheel", "python3 -m venv venv", "venv/bin/pip install --no-index build/oldfmt-*.whl",
                     "venv/bin/python -c 'import oldfmt; print(oldfmt.__version__)'"]
    assert "wheel:\n\tbash scripts/wheel.sh" in (ROOT / "Makefile").read_text()
    assert '--library "$root/build/wheel-lib/liboldfmt.so.2"' in (ROOT / "scripts" / "wheel.sh").read_text()


def test_the_version_is_the_librarys():
    assert f'version = "{oldfmt.__version__}"' in (ROOT / "python" / "pyproject.toml").read_text()
    if sys.version_info >= (3, 11):  # the backend's own reading of pyproject.toml against tomllib's
        import importlib.util
        import tomllib

        found = importlib.util.spec_from_file_location("wheel_backend", BACKEND)
        backend = importlib.util.module_from_spec(found)
        found.loader.exec_module(backend)
        with open(ROOT / "python" / "pyproject.toml", "rb") as f:
            table = tomllib.load(f)["project"]
        assert backend.project() == table
