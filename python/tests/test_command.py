"""Each result of the module against the line that the real `oldfmt --json`
prints for the same file and options, field for field (the command's own
keys aside), over every sample file and damaged copies of them; and the
converted bytes against the command's outputs."""

import pytest

import oldfmt
from conftest import COMMAND_KEYS, RELEASE, oldfmt_json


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
        if line["output"] is not None:
            with open(line["output"], "rb") as written:
                assert written.read() == result.output, name
        else:
            assert result.output is None, name


@pytest.mark.parametrize("args", [[], ["--kind", "keyss"], ["--losses"]])
def test_check_records_are_the_commands(cases, args):
    folder, files = cases
    lines, _ = oldfmt_json("check", "--release", RELEASE, "-r", *args, str(folder))
    assert len(lines) == len(files)
    for line in lines:
        name = line["path"].rsplit("/", 1)[1]
        compare(record_of(oldfmt.check, files[name], RELEASE, **kwargs_of(args)), line, name)


@pytest.mark.parametrize("args", [[], ["--losses"]])
def test_info_records_are_the_commands(cases, args):
    folder, files = cases
    lines, _ = oldfmt_json("info", "-r", *args, str(folder))
    assert len(lines) == len(files)
    for line in lines:
        name = line["path"].rsplit("/", 1)[1]
        compare(record_of(oldfmt.info, files[name], **kwargs_of(args)), line, name)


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
