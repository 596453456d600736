"""Every call of the module, its argument handling and its exceptions, on the
sample files and on copies damaged to give each failing status."""

import array
import mmap
import os
import subprocess

import pytest

import oldfmt
from conftest import PYTHON, RELEASE, oldfmt_json, program, python_env


def damaged_checksum(data):
    d = bytearray(data)
    d[48 + 10] ^= 0x5A  # a stored byte of a plain container: the checksum no longer holds
    return bytes(d)


def test_version_releases_kinds():
    run = subprocess.run([program("oldfmt"), "--version"], stdout=subprocess.PIPE, text=True, check=True)
    assert run.stdout.split()[1] == oldfmt.__version__
    assert oldfmt.releases() == tuple(f"5.{n}" for n in range(42, 50))
    rows, status = oldfmt_json("kinds")
    assert status == 0
    assert [k._asdict() for k in oldfmt.kinds()] == rows


def test_convert_every_bytes_like_reads_in_place(samples):
    _, files = samples
    data = files["snapshot_v13.bin"]
    expected = oldfmt.convert(data, RELEASE)
    assert expected.output is not None and expected.status == "ok" and expected.action == "convert"
    padded = b"xyz" + data + b"tail"
    with open(samples[0] / "snapshot_v13.bin", "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        for form in (bytearray(data), memoryview(data), memoryview(padded)[3:-4], m, array.array("B", data)):
            r = oldfmt.convert(form, RELEASE)
            assert (r.output, r.json) == (expected.output, expected.json), type(form)
    # The buffer is released after the call: a bytearray can grow again.
    grow = bytearray(data)
    oldfmt.convert(grow, RELEASE)
    grow += b"more"
    # An empty file is a file like any other.
    with pytest.raises(oldfmt.UnreadableError):
        oldfmt.convert(b"", RELEASE)


def test_result_exposes_the_record(samples):
    r = oldfmt.convert(samples[1]["keyss_v13.bin"], RELEASE)
    assert r.record["kind"] == r.kind == r["kind"] == "keyss"
    assert r.outcome == r.record["outcome"] == "converted" and r.exit_status == 0
    assert "losses" in r and "losses" in dir(r)
    with pytest.raises(AttributeError):
        r.no_such_field
    assert r.raise_for_status() is r


@pytest.mark.parametrize(
    "name, damage, options, error",
    [
        ("keyss_v13.bin", lambda d: d[:30], {}, oldfmt.UnreadableError),
        ("setup_v11.bin", damaged_checksum, {}, oldfmt.ChecksumMismatchError),
        ("snapshot_v14.bin", None, {"kind": "snapshot"}, oldfmt.UnsupportedVersionError),
        ("initstat_v13_short.bin", None, {"kind": "oldfmt_powerup", "force": True}, oldfmt.CannotConvertError),
    ],
)
def test_a_failing_file_raises_its_status(samples, name, damage, options, error):
    data = samples[1][name]
    if damage:
        data = damage(data)
    with pytest.raises(error) as caught:
        oldfmt.convert(data, RELEASE, **options)
    e = caught.value
    assert isinstance(e, oldfmt.Error) and e.outcome == "failed"
    assert e.status == e.result.status == e.result.record["status"]
    assert e.reason and e.reason == e.result.error and e.result.output is None
    assert e.result.exit_status == 1
    # The command says the same for the same file and options.
    path = samples[0] / "damaged.bin"
    path.write_bytes(data)
    args = ["--kind", options["kind"]] if "kind" in options else []
    args += ["--force"] if options.get("force") else []
    lines, _ = oldfmt_json("convert", "--release", RELEASE, "--dry-run", "-o", str(samples[0] / "out"), *args, str(path))
    assert (lines[0]["status"], lines[0]["error"]) == (e.status, e.reason)
    path.unlink()


def test_results_and_errors_travel_between_processes(samples):
    import pickle

    r = oldfmt.convert(samples[1]["keyss_v13.bin"], RELEASE)
    copy = pickle.loads(pickle.dumps(r))
    assert (copy.json, copy.output, copy.outcome, copy.kind) == (r.json, r.output, r.outcome, "keyss")
    with pytest.raises(oldfmt.UnreadableError) as caught:
        oldfmt.convert(b"short", RELEASE)
    e = pickle.loads(pickle.dumps(caught.value))
    assert type(e) is oldfmt.UnreadableError and (e.status, e.reason, str(e)) == (
        caught.value.status, caught.value.reason, str(caught.value))


def test_checksum_mismatch_ignored_converts(samples):
    r = oldfmt.convert(damaged_checksum(samples[1]["setup_v11.bin"]), RELEASE, ignore_checksum=True)
    assert r.status == "ok" and r.checksum_ignored is True


@pytest.mark.parametrize(
    "name, options, error",
    [
        ("tonebank_v1.bin", {}, oldfmt.UnknownKindError),
        ("snapshot_v13.bin", {"kind": "keyframe"}, oldfmt.KindMismatchError),
        ("snapshot_v13.bin", {"lossless": True}, oldfmt.LossyError),
    ],
)
def test_a_skipped_file_is_a_result(samples, name, options, error):
    r = oldfmt.convert(samples[1][name], RELEASE, **options)
    assert r.outcome == "skipped" and r.output is None and r.exit_status == 1
    assert error.outcome == "skipped"
    with pytest.raises(error):
        r.raise_for_status()


def test_one_exception_class_per_status():
    statuses = set()
    value = 1
    while (name := oldfmt._native.text(oldfmt._lib.oldfmt_status_name(value))) != "unknown":
        statuses.add(name)
        value += 1
    classes = {c.status: c for c in vars(oldfmt).values() if isinstance(c, type) and issubclass(c, oldfmt.Error) and c.status}
    assert set(classes) == statuses
    for name, cls in classes.items():
        assert cls is oldfmt.error_class(name) and cls.__name__ in oldfmt.__all__
        assert cls.outcome in ("failed", "skipped") and cls.__doc__
    assert oldfmt.ChecksumMismatchError.__name__ == "ChecksumMismatchError"
    assert oldfmt.WriteError.status == "write_error"


def test_info_check_losses(samples):
    folder, files = samples
    data = files["snapshot_v13.bin"]
    i = oldfmt.info(data)
    assert (i.kinds, i.version, i.container, i.status) == (["snapshot"], 13, "compressed", "ok")
    assert i.plans[0]["losses"]["list"] is None
    assert oldfmt.info(data, losses=True).plans[0]["losses"]["list"]
    c = oldfmt.check(data, RELEASE)
    assert (c.ok, c.version_ok, c.layout) == (False, False, "not_checked")
    assert oldfmt.check(files["keyss_v9.bin"], RELEASE).ok is True
    lost = oldfmt.losses(data, RELEASE)
    assert lost.output is None and len(lost.losses["list"]) == lost.losses["count"] > 0
    lines, _ = oldfmt_json("check", "--release", RELEASE, "--losses", str(folder / "snapshot_v13.bin"))
    assert lines[0]["losses"] == lost.losses
    with pytest.raises(oldfmt.UnreadableError):
        oldfmt.info(b"\0" * 10)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda d: oldfmt.convert(d, "6.00"), ValueError),
        (lambda d: oldfmt.convert(d, "5.4"), ValueError),
        (lambda d: oldfmt.convert(d, "5.45\0"), ValueError),
        (lambda d: oldfmt.convert(d, RELEASE, kind="nokind"), ValueError),
        (lambda d: oldfmt.check(d, "x"), ValueError),
        (lambda d: oldfmt.losses(d, "x"), ValueError),
        (lambda d: oldfmt.convert(d, 5.45), TypeError),
        (lambda d: oldfmt.convert(d, RELEASE, kind=3), TypeError),
        (lambda d: oldfmt.convert("text", RELEASE), TypeError),
        (lambda d: oldfmt.convert(12, RELEASE), TypeError),
        (lambda d: oldfmt.convert(None, RELEASE), TypeError),
        (lambda d: oldfmt.convert_file(3, "x", RELEASE), TypeError),
        (lambda d: oldfmt.convert_file("a\0b", "x", RELEASE), ValueError),
        (lambda d: oldfmt.convert_file("a", "x", "9.99"), ValueError),
    ],
)
def test_bad_arguments(samples, call, error):
    with pytest.raises(error):
        call(samples[1]["keyss_v13.bin"])


def test_kind_by_tool_name(samples):
    data = samples[1]["keyss_v13.bin"]
    assert oldfmt.convert(data, RELEASE, kind="oldfmt_layerscene").json == oldfmt.convert(data, RELEASE, kind="keyss").json


def test_convert_file(samples, tmp_path):
    folder, files = samples
    dst = tmp_path / "new" / "dir" / "out.bin"
    r = oldfmt.convert_file(folder / "keymem_v5.bin", dst, RELEASE)
    assert dst.read_bytes() == oldfmt.convert(files["keymem_v5.bin"], RELEASE).output
    assert r.output is None and r.destination == dst and r.status == "ok"
    # bytes and str paths; a skipped file writes nothing
    r = oldfmt.convert_file(os.fsencode(folder / "tonebank_v1.bin"), str(tmp_path / "skip.bin"), RELEASE)
    assert r.status == "unknown_kind" and not (tmp_path / "skip.bin").exists()
    with pytest.raises(oldfmt.UnreadableError):
        oldfmt.convert_file(tmp_path / "missing.bin", tmp_path / "x.bin", RELEASE)


def test_convert_file_failing_write_keeps_the_old_output(samples, tmp_path):
    src = samples[0] / "keyss_v13.bin"
    # The target is a folder, or lies below a regular file.
    folder_target = tmp_path / "a_folder"
    folder_target.mkdir()
    (folder_target / "inside").write_bytes(b"kept")
    below_file = tmp_path / "plain" / "x.bin"
    (tmp_path / "plain").write_bytes(b"old bytes")
    for target in (folder_target, below_file):
        with pytest.raises(oldfmt.WriteError) as caught:
            oldfmt.convert_file(src, target, RELEASE)
        assert caught.value.reason.startswith("cannot write ")
        assert caught.value.result.out_size is None and caught.value.result.to_version is None
    assert (folder_target / "inside").read_bytes() == b"kept"
    assert (tmp_path / "plain").read_bytes() == b"old bytes"
    assert sorted(os.listdir(tmp_path)) == ["a_folder", "plain"]


INJECTOR = os.environ.get("OLDFMT_FAULT_INJECTOR")
CHILD = """
import sys, oldfmt
try:
    oldfmt.convert_file(sys.argv[1], sys.argv[2], "5.45")
except oldfmt.WriteError:
    sys.exit(3)
sys.exit(0)
"""


@pytest.mark.skipif(not INJECTOR, reason="OLDFMT_FAULT_INJECTOR names no fault injector")
@pytest.mark.parametrize(
    "call, action, exit_status",
    [
        ("write", "EIO", 3), ("write", "ENOSPC", 3), ("write", "short", 0), ("write", "EINTR", 0),
        ("fsync", "EIO", 3), ("rename", "EIO", 3), ("rename", "EXDEV", 3), ("write", "kill", -9),
        ("fsync", "kill", -9),
    ],
)
def test_convert_file_under_injected_faults(samples, tmp_path, call, action, exit_status):
    """The library's writer under a failing, interrupted, short or killed I/O
    call: the output holds its old bytes or the whole new file. The Python
    child makes none of these calls itself (no output, no bytecode written)."""
    src = samples[0] / "keyss_v13.bin"
    dst = tmp_path / "out.bin"
    dst.write_bytes(b"the old output")
    new = oldfmt.convert(samples[1]["keyss_v13.bin"], RELEASE).output
    marker = tmp_path / "marker"
    env = python_env(LD_PRELOAD=INJECTOR, OLDFMT_FAULT_CALL=call, OLDFMT_FAULT_N="1",
                     OLDFMT_FAULT_ACTION=action, OLDFMT_FAULT_MARKER=str(marker))
    run = subprocess.run([PYTHON, "-c", CHILD, str(src), str(dst)], env=env, check=False)
    assert marker.exists(), "the fault was never reached"
    assert str(tmp_path) in marker.read_text(), marker.read_text()  # the library's writer, not Python's own I/O
    assert run.returncode == exit_status
    assert dst.read_bytes() == (new if exit_status == 0 else b"the old output")
    left = sorted(os.listdir(tmp_path))
    if action == "kill":  # a crash may leave its temporary, never a part of a file
        left = [n for n in left if ".oldfmt-tmp." not in n]
    assert left == ["marker", "out.bin"]


def test_pip_installs_the_module_offline(tmp_path):
    """pyproject.toml builds with setuptools, without the network; the
    package's version is the library's."""
    import shutil

    from conftest import ROOT

    source = tmp_path / "source"
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("tests", "__pycache__", "*.egg-info"))
    run = subprocess.run([PYTHON, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
                          "--target", str(tmp_path / "site"), str(source)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    assert run.returncode == 0, run.stdout
    assert sorted(p.name for p in (tmp_path / "site" / "oldfmt").glob("*.*")) == ["__init__.py", "_native.py", "_tree.py", "py.typed"]
    check = subprocess.run([PYTHON, "-c", "import oldfmt; print(oldfmt.__file__, oldfmt.__version__)"],
                           env=python_env(PYTHONPATH=str(tmp_path / "site")), stdout=subprocess.PIPE, text=True,
                           check=True)
    assert check.stdout.split() == [str(tmp_path / "site" / "oldfmt" / "__init__.py"), oldfmt.__version__]
    assert f'version = "{oldfmt.__version__}"' in (ROOT / "python" / "pyproject.toml").read_text()


def test_pydoc_documents_every_call():
    import pydoc

    text = pydoc.render_doc(oldfmt, renderer=pydoc.plaintext)
    for name in oldfmt.__all__:
        item = getattr(oldfmt, name)
        assert name in text and item.__doc__ and len(item.__doc__) > 40, name


def test_data_is_not_copied(samples):
    """A call takes no Python memory of the input's size, whatever its form
    (a copy into bytes would)."""
    import tracemalloc

    data = samples[1]["keymem_v5.bin"] + bytes(4 << 20)  # bytes past the stored data are never read
    forms = [data, bytearray(data), memoryview(data)[1:], memoryview(bytearray(data))]
    tracemalloc.start()
    try:
        for form in forms:
            tracemalloc.reset_peak()
            before = tracemalloc.get_traced_memory()[0]
            try:
                oldfmt.info(form)
            except oldfmt.Error:
                pass
            assert tracemalloc.get_traced_memory()[1] - before < (1 << 20), type(form)
    finally:
        tracemalloc.stop()


def test_the_outcomes_the_module_names_are_the_librarys():
    # A record of `oldfmt convert --update` has the outcome "up_to_date".
    from oldfmt import _native

    lib = oldfmt._lib
    assert _native.text(lib.oldfmt_outcome_name(_native.OUTCOME_FAILED)) == "failed"
    assert _native.text(lib.oldfmt_outcome_name(_native.OUTCOME_UP_TO_DATE)) == "up_to_date"
    assert _native.text(lib.oldfmt_outcome_name(_native.OUTCOME_UP_TO_DATE + 1)) == "unknown"
