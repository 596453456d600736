"""Failures that the system gave are OSErrors as Python has them, with the
errno that the library's record names and the path given; wrong arguments
say which argument; a library that is not liboldfmt is refused at import."""

import errno
import os
import pickle
import subprocess

import pytest

import oldfmt
from conftest import PYTHON, RELEASE, oldfmt_json, python_env


def unread_cases(folder, tmp_path):
    (tmp_path / "a_folder").mkdir(exist_ok=True)
    cases = [
        (tmp_path / "missing.bin", FileNotFoundError, errno.ENOENT),
        (tmp_path / os.fsdecode(b"odd\nname \xff.bin"), FileNotFoundError, errno.ENOENT),
        (folder / "keyss_v13.bin" / "below.bin", NotADirectoryError, errno.ENOTDIR),
        (tmp_path / "a_folder", IsADirectoryError, errno.EISDIR),
    ]
    if os.geteuid() != 0:  # root reads a file whatever its mode
        locked = tmp_path / "locked.bin"
        locked.write_bytes((folder / "keyss_v13.bin").read_bytes())
        locked.chmod(0)
        cases.append((locked, PermissionError, errno.EACCES))
    return cases


CALLS = {
    "info_file": lambda path, tmp: oldfmt.info_file(path),
    "check_file": lambda path, tmp: oldfmt.check_file(path, RELEASE),
    "losses_file": lambda path, tmp: oldfmt.losses_file(path, RELEASE),
    "convert_file": lambda path, tmp: oldfmt.convert_file(path, tmp / "out.bin", RELEASE),
}


@pytest.mark.parametrize("call", sorted(CALLS))
def test_a_file_not_read_is_the_oserror_of_its_errno(samples, tmp_path, call):
    folder, _ = samples
    for path, os_class, number in unread_cases(folder, tmp_path):
        for given in (path, str(path), os.fsencode(path)):
            with pytest.raises(oldfmt.UnreadableError) as caught:
                CALLS[call](given, tmp_path)
            e = caught.value
            assert isinstance(e, os_class) and isinstance(e, OSError) and isinstance(e, oldfmt.Error), type(e).__mro__
            assert (e.errno, e.strerror, e.filename) == (number, os.strerror(number), os.fspath(given))
            assert str(e) == f"unreadable: {str(path)!r}: {os.strerror(number)}"
            str(e).encode("ascii")  # printable on any terminal, whatever the name
            assert e.status == "unreadable" and e.reason == os.strerror(number)
            assert e.result.errno == errno.errorcode[number] == e.result.record["errno"]
            # The same error after a trip to another process.
            copy = pickle.loads(pickle.dumps(e))
            assert type(copy) is type(e) and (copy.errno, copy.filename, str(copy)) == (e.errno, e.filename, str(e))
        assert not (tmp_path / "out.bin").exists()
        # The command names the same errno for the same path.
        if os_class is not IsADirectoryError:  # which the command walks or calls a folder
            operation = call[: -len("_file")].replace("losses", "check")
            args = [] if operation == "info" else ["--release", RELEASE]
            lines, status = oldfmt_json(operation, *args, *(["-o", str(tmp_path / "o")] if operation == "convert" else []),
                                        str(path))
            assert status == 1 and lines[0]["errno"] == errno.errorcode[number], lines


def test_a_file_that_reads_has_no_errno(samples, tmp_path):
    folder, files = samples
    with pytest.raises(oldfmt.UnreadableError) as caught:
        oldfmt.info_file(_garbage(tmp_path))
    assert not isinstance(caught.value, OSError) and caught.value.result.errno is None
    with pytest.raises(oldfmt.ChecksumMismatchError) as mismatch:
        damaged = bytearray(files["setup_v11.bin"])
        damaged[58] ^= 0x5A
        oldfmt.convert(bytes(damaged), RELEASE)
    assert not isinstance(mismatch.value, OSError) and mismatch.value.result.errno is None
    assert oldfmt.convert(files["keyss_v13.bin"], RELEASE).errno is None


def _garbage(tmp_path):
    path = tmp_path / "garbage.bin"
    path.write_bytes(b"not a data file")
    return path


def test_an_output_not_written_is_the_oserror_of_its_errno(samples, tmp_path):
    src = samples[0] / "keyss_v13.bin"
    (tmp_path / "a_folder").mkdir()
    (tmp_path / "plain").write_bytes(b"old")
    for target, os_class, number in [(tmp_path / "a_folder", IsADirectoryError, errno.EISDIR),
                                     (tmp_path / "plain" / "x.bin", NotADirectoryError, errno.ENOTDIR)]:
        with pytest.raises(oldfmt.WriteError) as caught:
            oldfmt.convert_file(src, target, RELEASE)
        e = caught.value
        assert isinstance(e, os_class) and (e.errno, e.filename) == (number, os.fspath(target)), type(e).__mro__
        assert str(e) == f"write_error: {e.reason}" and str(target) in e.reason
        assert e.result.errno == errno.errorcode[number]
    assert (tmp_path / "plain").read_bytes() == b"old"


def test_an_unread_record_names_the_errno_given():
    r = oldfmt.convert_unread(RELEASE, "cannot list it", errno=errno.EACCES)
    assert (r.status, r.error, r.errno) == ("unreadable", "cannot list it", "EACCES")
    assert oldfmt.convert_unread(RELEASE).errno is None
    for bad, error in (("13", TypeError), (-1, ValueError), (True, TypeError)):
        with pytest.raises(error, match="errno"):
            oldfmt.convert_unread(RELEASE, errno=bad)


@pytest.mark.parametrize(
    "call, error, names",
    [
        (lambda d, p: oldfmt.convert(d, None), TypeError, "release must be str, not NoneType"),
        (lambda d, p: oldfmt.check(d, None), TypeError, "release must be str"),
        (lambda d, p: oldfmt.losses(d, 5.45), TypeError, "release must be str, not float"),
        (lambda d, p: oldfmt.convert(d, "6.00"), ValueError, "unknown release '6.00'"),
        (lambda d, p: oldfmt.check_file(p, "x"), ValueError, "unknown release 'x'"),
        (lambda d, p: oldfmt.convert(d, RELEASE, kind="nokind"), ValueError, "unknown kind 'nokind'"),
        (lambda d, p: oldfmt.convert(d, RELEASE, kind=3), TypeError, "kind must be str, not int"),
        (lambda d, p: oldfmt.convert(d, RELEASE, force=1, kind="keyss"), TypeError, "force must be True or False"),
        (lambda d, p: oldfmt.check(d, RELEASE, ignore_checksum="yes"), TypeError, "ignore_checksum must be True or False"),
        (lambda d, p: oldfmt.convert(d, RELEASE, lossless=None), TypeError, "lossless must be True or False"),
        (lambda d, p: oldfmt.info(d, losses=0), TypeError, "losses must be True or False"),
        (lambda d, p: oldfmt.convert(d, RELEASE, force=True), ValueError, "force needs kind"),
        (lambda d, p: oldfmt.convert("text", RELEASE), TypeError, "bytes-like object, not str"),
        (lambda d, p: oldfmt.info(None), TypeError, "data must be a bytes-like object, not NoneType"),
        (lambda d, p: oldfmt.losses(12, RELEASE), TypeError, "data must be a bytes-like object, not int"),
        (lambda d, p: oldfmt.convert_file(3, "x", RELEASE), TypeError, "src must be str, bytes or os.PathLike, not int"),
        (lambda d, p: oldfmt.convert_file(p, None, RELEASE), TypeError, "dst must be"),
        (lambda d, p: oldfmt.convert_file(p, "x", RELEASE, keep_time="no"), TypeError, "keep_time must be True or False"),
        (lambda d, p: oldfmt.info_file("a\0b"), ValueError, "embedded null byte in path"),
        (lambda d, p: oldfmt.check_file(p, RELEASE, kind="keyss\0"), ValueError, "embedded null character in kind"),
    ],
)
def test_a_bad_argument_says_which(samples, call, error, names):
    folder, files = samples
    with pytest.raises(error) as caught:
        call(files["keyss_v13.bin"], folder / "keyss_v13.bin")
    assert names in str(caught.value) and type(caught.value) is error


@pytest.mark.parametrize(
    "library, words",
    [("libz.so.1", "is not liboldfmt (it has no oldfmt_version)"), ("/no/such/liboldfmt.so.2", "cannot load liboldfmt")],
)
def test_a_library_that_is_not_liboldfmt_is_an_import_error(library, words):
    code = "try:\n import oldfmt\nexcept ImportError as e:\n print('ImportError', e)\n"
    run = subprocess.run([PYTHON, "-c", code], env=python_env(OLDFMT_LIBRARY=library), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, check=False)
    assert run.returncode == 0 and run.stdout.startswith("ImportError oldfmt: ") and words in run.stdout, run
    assert library in run.stdout
