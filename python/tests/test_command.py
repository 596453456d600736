"""Each result of the module against the line that the real `oldfmt --json`
prints for the same file and options, field for field (the command's own
keys aside), over every sample file and damaged copies of them; and the
converted bytes against the command's outputs."""

import os
import subprocess

import pytest

import oldfmt
from conftest import COMMAND_KEYS, RELEASE, oldfmt_json, program


def damaged_copies(files):
    """Every sample, and copies of each cut short, with a stored byte flipped
    (a checksum that no longer holds), with a byte appended, and with the
    stored length raised."""
    cases = {}
    for name, data in files.items():
        stem = name[: -len(".bin")]
        cases[name] = data
        cases[stem + "_cut.bin"] = data[: len(data) // 2]
        flipped = bytearray(data)
        flipped[48 + (len(data) - 48) // 2] ^= 0x01
        cases[stem + "_flipped.bin"] = bytes(flipped)
        cases[stem + "_longer.bin"] = data + b"\0"
        longer = bytearray(data)
        longer[43] = (longer[43] + 4) & 0xFF
        cases[stem + "_length.bin"] = bytes(longer)
    cases["empty.bin"] = b""
    cases["header_only.bin"] = files["keyss_v13.bin"][:48]
    return cases


@pytest.fixture(scope="module")
def cases(samples, tmp_path_factory):
    folder = tmp_path_factory.mktemp("cases")
    files = damaged_copies(samples[1])
    for name, data in files.items():
        (folder / name).write_bytes(data)
    return folder, files


def record_of(call, *args, **kwargs):
    try:
        return call(*args, **kwargs).record
    except oldfmt.Error as e:
        assert e.outcome == "failed" and e.result.outcome == "failed"
        return e.result.record


def compare(record, line, where):
    """The command's line minus its own keys is the record, field for field."""
    expected = {k: v for k, v in line.items() if k not in COMMAND_KEYS}
    assert record == expected, where


def kwargs_of(args):
    kwargs, i = {}, 0
    while i < len(args):
        option = args[i]
        if option == "--kind":
            kwargs["kind"] = args[i + 1]
            i += 1
        else:
            kwargs[option[2:].replace("-", "_")] = True
        i += 1
    return kwargs


CONVERT_OPTIONS = [
    (RELEASE, []),
    ("5.49b", []),
    (RELEASE, ["--kind", "snapshot"]),
    (RELEASE, ["--kind", "oldfmt_timeline", "--force"]),
    (RELEASE, ["--ignore-checksum"]),
    (RELEASE, ["--lossless"]),
    (RELEASE, ["--kind", "tonebank"]),
    (RELEASE, ["--kind", "initstat", "--force", "--ignore-checksum"]),
]


@pytest.mark.parametrize("release, args", CONVERT_OPTIONS)
def test_convert_records_are_the_commands(cases, tmp_path, release, args):
    """convert() of the bytes and convert_file() of the path against the
    command's line and output; convert_file()'s output has the input's time,
    as the command's has."""
    folder, files = cases
    lines, _ = oldfmt_json("convert", "--release", release, "-r", "-o", str(tmp_path / "out"), *args, str(folder))
    assert lines[-1]["summary"] is True and lines[-1]["files"] == len(files)
    kwargs = kwargs_of(args)
    for line in lines[:-1]:
        name = line["path"].rsplit("/", 1)[1]
        try:
            result = oldfmt.convert(files[name], release, **kwargs)
        except oldfmt.Error as e:
            result = e.result
        compare(result.record, line, name)
        mine = tmp_path / "mine" / name
        compare(record_of(oldfmt.convert_file, folder / name, mine, release, **kwargs), line, name)
        if line["output"] is not None:
            with open(line["output"], "rb") as written:
                assert written.read() == result.output == mine.read_bytes(), name
            assert os.stat(line["output"]).st_mtime_ns == mine.stat().st_mtime_ns == (folder / name).stat().st_mtime_ns
        else:
            assert result.output is None and not mine.exists(), name


@pytest.mark.parametrize("keep_time", [True, False])
def test_convert_file_outputs_are_up_to_date_for_the_command(samples, tmp_path, keep_time):
    """`oldfmt convert --update` over the outputs of convert_file() finds each
    one up to date, unless keep_time=False gave it the time it was written."""
    folder, files = samples
    planned, _ = oldfmt_json("convert", "--release", RELEASE, "-r", "--dry-run", "-o", str(tmp_path / "out"), str(folder))
    outputs = [(line["path"], line["output"]) for line in planned[:-1] if line["output"] is not None]
    assert len(outputs) > 10
    for _ in range(2):  # again over its own outputs: the same
        for path, output in outputs:
            oldfmt.convert_file(path, output, RELEASE, keep_time=keep_time)
        if not keep_time:  # a time that is surely not the input's
            for _, output in outputs:
                os.utime(output, ns=(0, os.stat(output).st_mtime_ns + 1))
    lines, _ = oldfmt_json("convert", "--release", RELEASE, "-r", "--update", "-o", str(tmp_path / "out"), str(folder))
    outcomes = {line["path"]: line["outcome"] for line in lines[:-1] if line["output"] is not None}
    assert set(outcomes) == {path for path, _ in outputs}
    assert set(outcomes.values()) == ({"up_to_date"} if keep_time else {"converted", "copied"})


CHECK_OPTIONS = [
    [],
    ["--kind", "keyss"],
    ["--losses"],
    ["--kind", "snapshot", "--losses"],
    # Options of converting, which `oldfmt check` has not: check() takes the
    # status and action of converting with them, as `oldfmt convert` gives.
    ["--ignore-checksum"],
    ["--lossless"],
    ["--kind", "initstat", "--force"],
    ["--kind", "keyss", "--force", "--ignore-checksum", "--losses"],
]


@pytest.mark.parametrize("args", CHECK_OPTIONS)
def test_check_records_are_the_commands(cases, tmp_path, args):
    """check() of the bytes and check_file() of the path against `oldfmt
    check`'s line, and their status and action against `oldfmt convert`'s
    with the same options."""
    folder, files = cases
    check_args = [a for i, a in enumerate(args) if a in ("--kind", "--losses") or (i and args[i - 1] == "--kind")]
    convert_args = [a for a in args if a != "--losses"]
    lines, _ = oldfmt_json("check", "--release", RELEASE, "-r", *check_args, str(folder))
    converted, _ = oldfmt_json("convert", "--release", RELEASE, "-r", "--dry-run", "-o", str(tmp_path), *convert_args,
                               str(folder))
    assert len(lines) == len(files) == len(converted) - 1
    by_path = {line["path"]: line for line in converted[:-1]}
    statuses = set()
    for line in lines:
        name = line["path"].rsplit("/", 1)[1]
        expected = dict(line, status=by_path[line["path"]]["status"], action=by_path[line["path"]]["action"])
        statuses.add(expected["status"])
        kwargs = kwargs_of(args)
        compare(record_of(oldfmt.check, files[name], RELEASE, **kwargs), expected, name)
        compare(record_of(oldfmt.check_file, folder / name, RELEASE, **kwargs), expected, name)
    assert len(statuses) > 2


@pytest.mark.parametrize("args", [[], ["--losses"]])
def test_info_records_are_the_commands(cases, args):
    folder, files = cases
    lines, _ = oldfmt_json("info", "-r", *args, str(folder))
    assert len(lines) == len(files)
    for line in lines:
        name = line["path"].rsplit("/", 1)[1]
        compare(record_of(oldfmt.info, files[name], **kwargs_of(args)), line, name)
        compare(record_of(oldfmt.info_file, folder / name, **kwargs_of(args)), line, name)


@pytest.mark.parametrize("args", [[], ["--kind", "snapshot", "--force"], ["--ignore-checksum"]])
def test_losses_records_are_the_commands(cases, tmp_path, args):
    """losses() and losses_file(): `oldfmt convert`'s record, with every
    loss listed as `oldfmt check --losses` lists them."""
    folder, files = cases
    converted, _ = oldfmt_json("convert", "--release", RELEASE, "-r", "--dry-run", "-o", str(tmp_path), *args,
                               str(folder))
    listed, _ = oldfmt_json("check", "--release", RELEASE, "-r", "--losses", str(folder))
    lists = {line["path"]: (line["losses"] or {}).get("list") for line in listed}
    for line in converted[:-1]:
        name = line["path"].rsplit("/", 1)[1]
        for record in (record_of(oldfmt.losses, files[name], RELEASE, **kwargs_of(args)),
                       record_of(oldfmt.losses_file, folder / name, RELEASE, **kwargs_of(args))):
            if record["losses"] is not None:
                if not args:
                    assert record["losses"]["list"] == lists[line["path"]], name
                record = dict(record, losses=dict(record["losses"], list=None))
            compare(record, line, name)


@pytest.mark.parametrize("call", ["convert", "check", "losses", "convert_file", "check_file", "losses_file"])
def test_force_without_kind_is_refused_as_the_command_refuses_it(samples, tmp_path, call):
    folder, files = samples
    run = subprocess.run([program("oldfmt"), "convert", "--release", RELEASE, "--force", "-o", str(tmp_path),
                          str(folder / "keyss_v13.bin")], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert run.returncode == 2 and "--kind" in run.stderr
    args = {"convert": (files["keyss_v13.bin"], RELEASE), "check": (files["keyss_v13.bin"], RELEASE),
            "losses": (files["keyss_v13.bin"], RELEASE), "convert_file": (folder / "keyss_v13.bin", tmp_path / "x", RELEASE),
            "check_file": (folder / "keyss_v13.bin", RELEASE), "losses_file": (folder / "keyss_v13.bin", RELEASE)}[call]
    with pytest.raises(ValueError, match="force needs kind"):
        getattr(oldfmt, call)(*args, force=True)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("operation", ["convert", "check", "info"])
def test_the_command_prints_the_whole_record(cases, tmp_path, operation):
    folder, files = cases
    args = {"convert": ["--release", RELEASE, "-o", str(tmp_path)], "check": ["--release", RELEASE], "info": []}
    lines, _ = oldfmt_json(operation, "-r", *args[operation], str(folder))
    call = {"convert": lambda d: oldfmt.convert(d, RELEASE), "check": lambda d: oldfmt.check(d, RELEASE), "info": oldfmt.info}
    for line in lines:
        if line.get("summary"):
            continue
        name = line["path"].rsplit("/", 1)[1]
        assert {k: v for k, v in line.items() if k not in COMMAND_KEYS} == record_of(call[operation], files[name]), name
