"""Shared fixtures: the build's programs and library, and the sample files
that oldfmt_sample writes. The environment names the build (ctest sets it):
OLDFMT_BIN_DIR (oldfmt, oldfmt_sample, the tools) and OLDFMT_LIBRARY (the
build's liboldfmt.so.2, which the module loads)."""

import json
import os
import pathlib
import subprocess
import sys

import pytest
from hypothesis import settings

settings.register_profile("oldfmt", database=None, deadline=None)
settings.load_profile("oldfmt")

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN_DIR = pathlib.Path(os.environ.get("OLDFMT_BIN_DIR", ROOT / "build" / "normal"))
RELEASE = "5.45"
# Keys that `oldfmt --json` adds to the library's record.
COMMAND_KEYS = {"path", "path_hex", "output", "output_hex", "dry_run"}


def program(name):
    return str(BIN_DIR / name)


@pytest.fixture(scope="package")
def samples(tmp_path_factory):
    """{name: bytes} of every sample file, and their folder."""
    folder = tmp_path_factory.mktemp("samples")
    subprocess.run([program("oldfmt_sample"), str(folder)], check=True, stdout=subprocess.DEVNULL)
    files = {p.name: p.read_bytes() for p in sorted(folder.iterdir())}
    assert len(files) > 20
    return folder, files


def oldfmt_json(*args):
    """The JSON lines of one `oldfmt` run: (records, exit status)."""
    run = subprocess.run([program("oldfmt"), *args, "--json"], stdout=subprocess.PIPE, check=False)
    return [json.loads(line) for line in run.stdout.splitlines()], run.returncode


def python_env(**extra):
    """The environment for a child Python that imports this tree's module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(ROOT / "python")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env.update(extra)
    return env


PYTHON = sys.executable
