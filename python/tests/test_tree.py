"""oldfmt.convert_tree() against `oldfmt convert --json` on the same tree, at
the same paths: for each case both start from the same files and run the same
steps, and give the same lines byte for byte (the summary included), the
same exit status, and the same files afterwards, with the same times."""

import os
import shutil
import subprocess

import pytest

import oldfmt
from conftest import RELEASE, program

ODD = os.fsdecode(b"odd\xff\nname.bin")  # not UTF-8, and a newline
ODD_FOLDER = os.fsdecode(b"folder\xfe")
PAST = 1_600_000_000_123_456_789  # every input's time, in ns: kept times show


def make_tree(files, root):
    src = root / "in"
    (src / "a" / "b").mkdir(parents=True)
    (src / ODD_FOLDER).mkdir()
    for i, (name, data) in enumerate(sorted(files.items())):
        (src / ("a/b", "a", ".", ODD_FOLDER)[i % 4] / name).write_bytes(data)
    (src / "a" / ODD).write_bytes(files["keyss_v13.bin"])
    (src / "left.bin.oldfmt-tmp.ABC123").write_bytes(files["keyss_v13.bin"])  # another writer's: never taken
    (src / "link.bin").symlink_to(src / "a" / ODD)
    (src / "damaged.bin").write_bytes(files["setup_v11.bin"][:-7])
    flipped = bytearray(files["setup_v14.bin"])
    flipped[48 + (len(flipped) - 48) // 2] ^= 0x01  # its checksum no longer holds
    (src / "a" / "b" / "flipped.bin").write_bytes(bytes(flipped))
    for path in src.rglob("*"):
        if not path.is_symlink():
            os.utime(path, ns=(PAST, PAST))
    (root / "spare.bin").write_bytes(files["keyss_v13.bin"])  # a version-13 file to put back in place
    return src


@pytest.fixture(scope="module")
def template(samples, tmp_path_factory):
    return make_tree(samples[1], tmp_path_factory.mktemp("template"))


def snapshot(folder, times=True):
    """Every file below folder: its bytes (a link: its target) and time (or
    with times False, whether it has the inputs' time)."""
    found = {}
    for top, dirs, names in os.walk(os.fsencode(folder)):
        for name in names:
            path = os.path.join(top, name)
            relative = os.path.relpath(path, os.fsencode(folder))
            if os.path.islink(path):
                found[relative] = ("link", os.readlink(path))
            else:
                with open(path, "rb") as f:
                    mtime = os.stat(path).st_mtime_ns
                    found[relative] = (f.read(), mtime if times else mtime == PAST)
    return found


def touch(relative):
    """A step: the input is newer than its output (the same on both sides)."""

    def step(work):
        os.utime(work / "in" / relative, ns=(PAST + 10**9, PAST + 10**9))

    return step


def rewrite(relative, source):
    """A step: the input gets another file's bytes, and a new time."""

    def step(work):
        shutil.copyfile(work / source, work / "in" / relative)
        os.utime(work / "in" / relative, ns=(PAST + 2 * 10**9, PAST + 2 * 10**9))

    return step


# Each case: steps, each a run (the command's options, convert_tree's) or a
# change made between runs. "-o" and "--in-place" are given by the case.
FILTERS = (["--include", "*/", "--include", "*_v13.bin", "--exclude", "*"],
           {"filters": [("+", "*/"), ("+", "*_v13.bin"), ("-", "*")]})
EXCLUDE = (["--exclude", "b/", "--include", "/a/**", "--exclude", "*.bin"],
           {"filters": ["- b/", ("include", "/a/**"), ("exclude", b"*.bin")]})
OUT = (["-o", "@out"], {"output": "@out"})
IN_PLACE = (["--in-place"], {"in_place": True})


def run(*parts):
    args, kwargs = [], {}
    for a, k in parts:
        args += a
        kwargs.update(k)
    return args, kwargs


CASES = {
    "plain": [run(OUT)],
    "bytes paths": [run(OUT, ([], {"bytes": True}))],
    "filters": [run(OUT, FILTERS)],
    "exclude and anchored include": [run(OUT, EXCLUDE)],
    "not recursive": [run(OUT, (["--no-r"], {"recursive": False}))],
    "one job": [run(OUT, (["-j", "1"], {"jobs": 1}))],
    "update, run again and again": [
        run(OUT),
        run(OUT, (["--update"], {"update": True})),
        touch("a/" + ODD),
        rewrite("damaged.bin", "in/a/" + ODD),
        run(OUT, (["--update"], {"update": True})),
        run(OUT, (["--update"], {"update": True}), FILTERS),
    ],
    "new times": [run(OUT, (["--no-keep-time"], {"keep_time": False}))],
    "dry run": [run(OUT, (["--dry-run"], {"dry_run": True}))],
    "lossless": [run(OUT, (["--lossless"], {"lossless": True}))],
    "kind and force": [run(OUT, (["--kind", "oldfmt_timeline", "--force"], {"kind": "oldfmt_timeline", "force": True}))],
    "kind": [run(OUT, (["--kind", "keyss"], {"kind": "keyss"}))],
    "ignore checksum": [run(OUT, (["--ignore-checksum"], {"ignore_checksum": True}))],
    "in place": [run(IN_PLACE), run(IN_PLACE)],
    "in place dry run": [run(IN_PLACE, (["--dry-run"], {"dry_run": True}))],
}
def numbered_backup(work):
    """A step: one file has a numbered backup already."""
    shutil.copy2(work / "spare.bin", work / "in" / "a" / "b" / "keyss_v13.bin.~1~")


for control in ("none", "simple", "numbered", "existing"):
    backup = (["--backup=" + control], {"backup": control})
    CASES["in place, backup " + control] = [
        numbered_backup, run(IN_PLACE, backup), rewrite("a/" + ODD, "spare.bin"), run(IN_PLACE, backup),
        rewrite("a/" + ODD, "spare.bin"), run(IN_PLACE, backup)]
CASES["in place, suffix"] = [numbered_backup, run(IN_PLACE, (["--suffix=.bak"], {"suffix": ".bak"})),
                             rewrite("a/" + ODD, "spare.bin"),
                             run(IN_PLACE, (["--backup=simple", "--suffix=.bak"], {"backup": "simple", "suffix": ".bak"}))]


def command_env():
    env = dict(os.environ)
    for name in ("VERSION_CONTROL", "SIMPLE_BACKUP_SUFFIX", "OLDFMT_BATCH_SYNC"):
        env.pop(name, None)
    return env


def by_command(work, args, paths):
    args = [str(work / "out") if a == "@out" else a for a in args]
    recursive = "--no-r" not in args
    args = [a for a in args if a != "--no-r"]
    run = subprocess.run([program("oldfmt"), "convert", "--json", "--release", RELEASE, *(["-r"] if recursive else []),
                          *args, *paths], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=command_env(), check=False)
    assert run.returncode in (0, 1), run.stderr
    return run.stdout, run.returncode


def by_module(work, kwargs, paths):
    kwargs = {k: str(work / "out") if v == "@out" else v for k, v in kwargs.items()}
    if kwargs.pop("bytes", False):
        paths = [os.fsencode(p) for p in paths]
        kwargs["output"] = os.fsencode(kwargs["output"])
    tree = oldfmt.convert_tree(paths, release=RELEASE, **kwargs)
    planned = len(tree)
    results = list(tree)
    assert len(results) == planned
    for result in results:
        record = result.record
        assert isinstance(result, oldfmt.Result) and result.operation == "convert"
        assert type(result.path) is type(paths[0])
        # The paths of the result are the record's, as bytes.
        for key, value in (("path", result.path), ("output", result.output)):
            if record[key] is None:
                assert value is None
            else:
                assert os.fsencode(value) == bytes.fromhex(record[key + "_hex"]) if key + "_hex" in record \
                    else os.fsencode(value) == record[key].encode()
        assert result.destination == result.output
    text = b"".join(r.json.encode() + b"\n" for r in results) + tree.summary_json.encode() + b"\n"
    assert tree.summary["files"] == planned
    return text, tree.exit_status


@pytest.mark.parametrize("case", list(CASES))
def test_records_and_files_are_the_commands(template, tmp_path, case):
    work = tmp_path / "work"
    # A folder, and (but in place, where that would be one output twice) a file given directly.
    in_place = any("--in-place" in step[0] for step in CASES[case] if not callable(step))
    paths = [str(work / "in")] + ([] if in_place else [str(work / "in" / "a" / ODD)])
    sides = {}
    for side, runner in (("command", by_command), ("module", by_module)):
        if work.exists():
            shutil.rmtree(work)
        shutil.copytree(template, work / "in", symlinks=True)
        shutil.copy2(template.parent / "spare.bin", work / "spare.bin")
        outcomes = []
        for step in CASES[case]:
            if callable(step):
                step(work)
            else:
                outcomes.append(runner(work, step[0] if runner is by_command else step[1], paths))
        sides[side] = outcomes, snapshot(work, times=case != "new times")
    (cmd_runs, cmd_files), (py_runs, py_files) = sides["command"], sides["module"]
    for i, ((cmd_text, cmd_status), (py_text, py_status)) in enumerate(zip(cmd_runs, py_runs)):
        assert py_text.split(b"\n") == cmd_text.split(b"\n"), f"run {i}"
        assert py_status == cmd_status, f"run {i}"
    assert py_files == cmd_files
    assert not any(b".oldfmt-tmp." in name and not name.endswith(b"ABC123") for name in py_files)


MANY = 3000


@pytest.fixture
def many(samples, tmp_path):
    """3,000 small files in 6 folders, and the command's outputs of them."""
    files = samples[1]
    src = tmp_path / "many"
    for i in range(MANY):
        folder = src / str(i % 6)
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{i:03}.bin").write_bytes(files[("keyss_v13.bin", "dmess_v9.bin", "setup_v14.bin")[i % 3]])
    subprocess.run([program("oldfmt"), "convert", "--release", RELEASE, "-r", "-o", str(tmp_path / "ref"), str(src)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return src, snapshot(tmp_path / "ref", times=False)


def stop_by_break(tree):
    for i, _ in enumerate(tree):
        if i == 40:
            break


def stop_by_close(tree):
    results = iter(tree)
    for _ in range(40):
        next(results)
    tree.close()


def stop_by_exception(tree):
    with pytest.raises(KeyError):
        with tree:
            for i, _ in enumerate(tree):
                if i == 40:
                    raise KeyError(i)


@pytest.mark.parametrize("stop", [stop_by_break, stop_by_close, stop_by_exception])
def test_a_run_left_halfway_stops_and_loses_nothing(many, tmp_path, stop):
    src, reference = many
    out = tmp_path / "out"
    tree = oldfmt.convert_tree([src], release=RELEASE, output=out, jobs=2)
    assert len(tree) == MANY
    stop(tree)
    assert tree._thread is None  # the engine's thread is joined
    written = snapshot(out, times=False) if out.exists() else {}
    # The engine may have gone on beyond the results read: whatever it did
    # is whole and told in the summary.
    assert 40 <= len(written) <= MANY
    assert tree.summary["converted"] + tree.summary["copied"] == len(written)
    assert not [name for name in written if b".oldfmt-" in name]  # no temporary, no lock left
    for name, content in written.items():
        assert content == reference[name], name  # every output there is whole
    # Run again: the rest is converted, the done ones are up to date.
    again = oldfmt.convert_tree([src], release=RELEASE, output=out, update=True)
    outcomes = [r.outcome for r in again]
    assert outcomes.count("up_to_date") == len(written)
    assert snapshot(out, times=False) == reference
    assert again.exit_status == 0 and again.summary["up_to_date"] == len(written)


def test_a_plan_that_does_not_hold_raises_the_commands_reasons(samples, tmp_path):
    files = samples[1]
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "x.bin").write_bytes(files["keyss_v13.bin"])
    inputs = [str(tmp_path / "a" / "x.bin"), str(tmp_path / "b" / "x.bin")]
    out = tmp_path / "out"
    cmd = subprocess.run([program("oldfmt"), "convert", "--release", RELEASE, "-o", str(out), *inputs],
                         stderr=subprocess.PIPE, check=False)
    assert cmd.returncode == 2
    with pytest.raises(oldfmt.PlanError) as raised:
        oldfmt.convert_tree(inputs, release=RELEASE, output=out)
    assert isinstance(raised.value, ValueError)
    assert [line.removeprefix("oldfmt: convert: ") for line in cmd.stderr.decode().splitlines()] == raised.value.lines
    assert not out.exists()


# What the command refuses (exit 2) convert_tree refuses with ValueError.
REFUSED = [
    (["-o", "@out", "--force"], {"output": "@out", "force": True}),
    (["--in-place", "--update"], {"in_place": True, "update": True}),
    (["-o", "@out", "--update", "--no-keep-time"], {"output": "@out", "update": True, "keep_time": False}),
    (["-o", "@out", "--backup=simple"], {"output": "@out", "backup": "simple"}),
    (["-o", "@out", "--suffix=.x"], {"output": "@out", "suffix": ".x"}),
    (["--in-place", "--suffix=a/b"], {"in_place": True, "suffix": "a/b"}),
    (["--in-place", "--backup=sometimes"], {"in_place": True, "backup": "sometimes"}),
    (["-o", "@out", "-j", "0"], {"output": "@out", "jobs": 0}),
    (["-o", "@out", "-j", "1025"], {"output": "@out", "jobs": 1025}),
    (["-o", "@out", "--kind", "nonesuch"], {"output": "@out", "kind": "nonesuch"}),
    (["-o", "@out", "--in-place"], {"output": "@out", "in_place": True}),
    ([], {}),
    (["-o", "@out", "--release", "9.99"], {"output": "@out", "release": "9.99"}),
    (["-o", "@out", "--release", "5.4"], {"output": "@out", "release": "5.4"}),
]


@pytest.mark.parametrize("args, kwargs", REFUSED)
def test_what_the_command_refuses_raises_value_error(samples, tmp_path, args, kwargs):
    folder, _ = samples
    out = str(tmp_path / "out")
    args = [out if a == "@out" else a for a in args]
    kwargs = {k: out if v == "@out" else v for k, v in kwargs.items()}
    if "--release" not in args:
        args = ["--release", RELEASE, *args]
    cmd = subprocess.run([program("oldfmt"), "convert", "-r", *args, str(folder)], stderr=subprocess.PIPE, check=False)
    assert cmd.returncode == 2, cmd.stderr
    with pytest.raises(ValueError):
        oldfmt.convert_tree([folder], **{"release": RELEASE, **kwargs})
    assert not os.path.exists(out)


@pytest.mark.parametrize("kwargs", [{"jobs": "2"}, {"filters": [1]}, {"release": 5.45}, {"output": 3}])
def test_wrong_types_raise_type_error(samples, tmp_path, kwargs):
    kwargs = {"release": RELEASE, "output": tmp_path / "out", **kwargs}
    with pytest.raises(TypeError):
        oldfmt.convert_tree([samples[0]], **kwargs)
