"""oldfmt: converts data files of nine kinds back to the format versions that
releases 5.42 to 5.49 read, byte for byte as the oldfmt tools do.

This module is liboldfmt's face for Python: each call hands the bytes (or the
path) to the library, which decides everything and builds the whole record of
the file; the module only exposes that record. A result's fields are those of
``oldfmt info --json``, ``oldfmt check --json`` and ``oldfmt convert --json``
(without the command's own keys: path, output, dry_run), with the same values.

    >>> import oldfmt
    >>> r = oldfmt.convert(open("snapshot_v13.bin", "rb").read(), "5.45")
    >>> r.status, r.action, r.from_version, r.to_version, len(r.output)
    ('ok', 'convert', 13, 9, 32604)

Calls:

- ``convert(data, release, ...)``: the new file in memory, and its record;
- ``convert_file(src, dst, release, ...)``: the same from a path to a path,
  written durably (complete and synced, or the old file left whole), with the
  input's modification time as ``oldfmt convert`` gives it;
- ``check(data, release, ...)``: whether the release loads the file as it is;
- ``info(data)``: what the file is, and what each candidate kind would do;
- ``losses(data, release, ...)``: what converting loses, loss by loss;
- ``info_file(path)``, ``check_file(path, release, ...)``,
  ``losses_file(path, release, ...)``: the same for the file at a path, read
  as ``oldfmt`` reads it;
- ``kinds()``, ``releases()``, ``__version__`` (the library's version).

``data`` is any bytes-like object (bytes, bytearray, memoryview, mmap, array),
read in place, without a copy. Paths are str, bytes or os.PathLike.

A file that fails (a damaged checksum, an unreadable container, a version no
tool converts, ...) raises the ``Error`` subclass of its status, such as
``ChecksumMismatchError``, carrying ``.status``, ``.reason`` and ``.result``;
which statuses fail is the library's call (its outcome "failed"). A failure
that the system gave (no such file, permission denied, no space left, not a
folder, is a folder) is also the matching OSError, such as
FileNotFoundError, with ``errno``, ``strerror`` and ``filename``, and the path
in its message. A file that is skipped (unknown, ambiguous or mismatched
kind, lossy) is a result: ``result.raise_for_status()`` raises for it too.
Wrong arguments raise TypeError or ValueError, naming the argument.

The records are typed (``InfoRecord``, ``CheckRecord``, ``ConvertRecord``):
``Result[ConvertRecord]`` is what ``convert()`` returns.

The library is the liboldfmt.so.2 beside the module (a wheel's), else the
one the dynamic loader finds, or the file that the environment variable
OLDFMT_LIBRARY names. The calls release the GIL while the library works, so
threads convert in parallel.
"""

from __future__ import annotations

import ctypes
import errno as _errno
import json as _json
import os
import sys
from typing import TYPE_CHECKING, Any, Dict, Generic, NamedTuple, Optional, Tuple, Type, TypeVar, Union, cast

from . import _native
from ._native import lib as _lib
from ._records import CheckRecord, ConvertRecord, InfoRecord, Loss, Losses, Overrides, Plan, Record

if TYPE_CHECKING or sys.version_info >= (3, 12):
    import array
    import mmap

__all__ = [
    "CheckRecord",
    "ConvertRecord",
    "Error",
    "InfoRecord",
    "Kind",
    "Loss",
    "Losses",
    "Overrides",
    "Plan",
    "Result",
    "check",
    "check_file",
    "convert",
    "convert_file",
    "convert_unread",
    "error_class",
    "info",
    "info_file",
    "kinds",
    "losses",
    "losses_file",
    "releases",
]

#: The version of the library loaded, such as "2.5.0".
__version__: str = _native.text(_lib.oldfmt_version())

if sys.version_info >= (3, 12):
    from collections.abc import Buffer

    #: Any object with the buffer protocol, read in place.
    BytesLike = Buffer
else:
    #: The bytes-like objects a call reads in place (any other object with the
    #: buffer protocol is taken as well).
    BytesLike = Union[bytes, bytearray, memoryview, "mmap.mmap", "array.array[int]"]
#: A path: str, bytes, or an os.PathLike of either.
StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

R = TypeVar("R", InfoRecord, CheckRecord, ConvertRecord)


class Result(Generic[R]):
    """One file's record, as the library built it for one operation.

    Every field of the record reads as an attribute (``r.status``,
    ``r.kind``, ``r.from_version``, ``r.losses`` ...) or by key
    (``r["status"]``); ``r.record`` is the whole record as a dict (typed:
    InfoRecord, CheckRecord or ConvertRecord) and ``r.json`` the library's
    JSON text of it (keys in byte order, one line). The fields most records
    share have typed attributes: ``status``, ``error``, ``errno`` (the
    system's error name, such as "ENOENT", or None), and, but for ``info``,
    ``action``, ``kind`` and ``losses``; another operation's field raises
    AttributeError.

    Besides the record:

    - ``output``: the new file's bytes (``convert``), else None;
    - ``outcome``: how the file counts: "converted", "copied", "skipped",
      "failed" or "up_to_date" (an output that `oldfmt convert --update`
      found done; never the result of a call here, which always reads);
    - ``exit_status``: the exit status ``oldfmt`` gives for this file in
      this operation (0, or 1);
    - ``operation``: "info", "check" or "convert";
    - ``path`` and ``destination``: the paths given to a call on files.
    """

    __slots__ = ("operation", "json", "outcome", "exit_status", "output", "path", "destination", "_status", "_record")

    def __init__(
        self,
        operation: str,
        json_text: str,
        status: str,
        outcome: str,
        exit_status: int,
        output: Optional[bytes],
        path: Optional[StrPath] = None,
        destination: Optional[StrPath] = None,
    ) -> None:
        self.operation = operation
        self.json = json_text
        self._status = status
        self.outcome = outcome
        self.exit_status = exit_status
        self.output = output
        self.path = path
        self.destination = destination
        self._record: Optional[Dict[str, Any]] = None

    def _fields(self) -> Dict[str, Any]:
        if self._record is None:
            self._record = cast(Dict[str, Any], _json.loads(self.json))
        return self._record

    def _field(self, name: str) -> Any:
        try:
            return self._fields()[name]
        except KeyError:
            raise AttributeError(f"oldfmt.Result of {self.operation} has no field {name!r}") from None

    @property
    def record(self) -> R:
        """The record as a dict (parsed from ``json`` on first use)."""
        return cast(R, self._fields())

    @property
    def status(self) -> str:
        """The file's status: "ok" or the library's name of what went wrong."""
        return self._status

    @property
    def error(self) -> Optional[str]:
        """Why the file failed or was skipped (info: does not read; check:
        the release does not load it), in words; None when it did not."""
        return cast(Optional[str], self._field("error"))

    @property
    def errno(self) -> Optional[str]:
        """The name of the system's error behind the failure ("ENOENT",
        "EACCES", "ENOSPC", ...), for a file that could not be read or an
        output that could not be written; None otherwise."""
        return cast(Optional[str], self._field("errno"))

    @property
    def action(self) -> str:
        """check and convert: "convert", "copy", "skip", "keep" or "none"."""
        return cast(str, self._field("action"))

    @property
    def kind(self) -> Optional[str]:
        """check and convert: the kind identified or named, or None."""
        return cast(Optional[str], self._field("kind"))

    @property
    def losses(self) -> Optional[Losses]:
        """check and convert: what converting loses; None where refused."""
        return cast(Optional[Losses], self._field("losses"))

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self._fields()[name]
        except KeyError:
            raise AttributeError(f"oldfmt.Result has no field {name!r}") from None

    def __getitem__(self, key: str) -> Any:
        return self._fields()[key]

    def __contains__(self, key: object) -> bool:
        return key in self._fields()

    def __dir__(self) -> list[str]:
        return sorted(set(super().__dir__()) | set(self._fields()))

    def raise_for_status(self) -> "Result[R]":
        """Raises the Error subclass of the status unless it is "ok" (also for
        a skipped file); returns the result itself when it is."""
        if self._status != "ok":
            raise _error_of(self)
        return self

    def __repr__(self) -> str:
        return f"<oldfmt.Result {self.operation} {self.json}>"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (
            Result,
            (self.operation, self.json, self._status, self.outcome, self.exit_status, self.output, self.path,
             self.destination),
        )


class Error(Exception):
    """A file that failed, or (from ``Result.raise_for_status()``) was skipped.

    ``status`` is the library's status name, ``reason`` its reason in words,
    ``result`` the whole Result (its record, and ``exit_status``). Each status
    has its subclass (``ChecksumMismatchError`` for "checksum_mismatch", ...,
    ``error_class(name)``); the class attribute ``outcome`` says how the
    library counts that status: "failed" or "skipped".

    A failure the system gave (the record's ``errno``: a file that could not
    be read, an output that could not be written) is raised as a class that
    derives from both its status's class and the OSError subclass of the
    errno (UnreadableError and FileNotFoundError for a missing file,
    WriteError and OSError for a full disk), with ``errno``, ``strerror`` and
    ``filename`` (the path given) as OSError has them."""

    status: str = ""
    outcome: str = ""

    def __init__(self, result: "Result[Any]") -> None:
        self.result = result
        self.status = result.status
        reason = result.error or ""
        self.reason: str = reason
        number = _errno_number(result)
        filename = _failed_path(result)
        if filename is not None and number is not None and os.fsdecode(filename) not in reason:
            # As Python shows a path in an OSError: quoted, any odd byte escaped.
            self._message = f"{result.status}: {os.fsdecode(filename)!r}: {reason}"
        else:
            self._message = f"{result.status}: {reason}"
        if isinstance(self, OSError) and number is not None:
            OSError.__init__(self, number, os.strerror(number), filename)
        else:
            Exception.__init__(self, self._message)

    def __str__(self) -> str:
        return self._message

    def __reduce__(self) -> Tuple[Any, ...]:
        # Rebuilt from its result, so that it can travel between processes
        # (a cluster's worker raising it to its client).
        return (_error_of, (self.result,))


def _errno_number(result: "Result[Any]") -> Optional[int]:
    """The errno value of the record's errno name, on this system."""
    name = result.errno if "errno" in result else None
    number = getattr(_errno, name, None) if name else None
    return number if isinstance(number, int) else None


def _failed_path(result: "Result[Any]") -> Optional[Union[str, bytes]]:
    """The path whose failure the record tells: the output's for a write."""
    path = result.destination if result.status == "write_error" else result.path
    return None if path is None else os.fspath(path)


def _class_name(status: str) -> str:
    words = [word.capitalize() for word in status.split("_")]
    if words[-1] != "Error":
        words.append("Error")
    return "".join(words)


_error_classes: Dict[str, Type[Error]] = {}
_STATUS_VALUES = _native.status_names()
for _status, _value in _STATUS_VALUES.items():
    _outcome = _native.text(_lib.oldfmt_outcome_name(_lib.oldfmt_outcome_of(_value, _native.ACTION_NONE)))
    _cls = type(
        _class_name(_status),
        (Error,),
        {
            "__doc__": f"Status {_status!r} ({_outcome}): {_native.text(_lib.oldfmt_status_message(_value))}.",
            "__module__": __name__,
            "status": _status,
            "outcome": _outcome,
        },
    )
    _error_classes[_status] = _cls
    globals()[_cls.__name__] = _cls
    __all__.append(_cls.__name__)
del _status, _value, _outcome, _cls

if TYPE_CHECKING:
    # The classes above, for a type checker (made from the library's statuses
    # at run time; a test holds the two lists together).
    class InvalidArgumentError(Error): ...
    class UnknownReleaseError(Error): ...
    class UnreadableError(Error): ...
    class UnsupportedVersionError(Error): ...
    class CannotConvertError(Error): ...
    class OutOfMemoryError(Error): ...
    class TooLargeError(Error): ...
    class WriteError(Error): ...
    class UnknownKindError(Error): ...
    class AmbiguousKindError(Error): ...
    class KindMismatchError(Error): ...
    class ChecksumMismatchError(Error): ...
    class LossyError(Error): ...
    class UnsafeNameError(Error): ...
    class BufferTooSmallError(Error): ...
    class CancelledError(Error): ...

# (status, OSError subclass): the class deriving from both, made when first met.
_system_error_classes: Dict[Tuple[str, Type[OSError]], Type[Error]] = {}


def _error_of(result: "Result[Any]") -> Error:
    """The exception for a result: its status's class, joined with the
    OSError subclass of its errno when the system failed."""
    cls = error_class(result.status)
    number = _errno_number(result)
    if number is not None:
        os_class = type(OSError(number, ""))  # Python's own choice of subclass for the errno
        key = (result.status, os_class)
        joined = _system_error_classes.get(key)
        if joined is None:
            name = cls.__name__[: -len("Error")] + os_class.__name__
            made = type(name, (cls, os_class), {"__doc__": f"{cls.__name__} that is also {os_class.__name__}.",
                                                 "__module__": __name__})
            joined = _system_error_classes.setdefault(key, made)
        cls = joined
    return cls(result)


def error_class(status: str) -> type[Error]:
    """The Error subclass of a status name ("checksum_mismatch" gives
    ChecksumMismatchError); ValueError for a name the library does not have."""
    try:
        return _error_classes[status]
    except KeyError:
        raise ValueError(f"oldfmt: no status {status!r}") from None


class Kind(NamedTuple):
    """A row of the table of kinds, with the fields of ``oldfmt kinds --json``."""

    kind: str
    tool: str
    container: str  # "plain" or "compressed"
    target_version: int
    source_version: Optional[int]  # None: the kind's files are only copied or refused
    identified: bool  # recognised from its bytes (it has a converter, so a layout)


def kinds() -> list[Kind]:
    """The table of kinds, in the library's order: per kind its name, its
    tool's name, its container form, and the versions its tool converts from
    and to, as ``oldfmt kinds --json`` gives them."""
    rows: list[Kind] = []
    index = 0
    while True:
        row = _lib.oldfmt_kind_get(index)
        if not row:
            return rows
        r = row.contents
        has_source = r.source_version != -1
        rows.append(
            Kind(
                kind=_native.text(r.name),
                tool=_native.text(r.tool_name),
                container="compressed" if r.container == 1 else "plain",
                target_version=r.target_version,
                source_version=r.source_version if has_source else None,
                identified=has_source,
            )
        )
        index += 1


def releases() -> tuple[str, ...]:
    """The release strings that the tools accept, oldest first ("5.42",
    ...); a release is compared by its first four characters, so "5.49b"
    is taken as well."""
    count = ctypes.c_size_t()
    names = _lib.oldfmt_releases(ctypes.byref(count))
    return tuple(_native.text(names[i]) for i in range(count.value))


# ---- Calls -------------------------------------------------------------------

_OPERATION_NAMES = {_native.OPERATION_INFO: "info", _native.OPERATION_CHECK: "check", _native.OPERATION_CONVERT: "convert"}


def _c_text(value: object, what: str) -> bytes:
    if not isinstance(value, str):
        raise TypeError(f"oldfmt: {what} must be str, not {type(value).__name__}")
    encoded = value.encode("utf-8", "surrogateescape")
    if b"\0" in encoded:
        raise ValueError(f"oldfmt: embedded null character in {what}")
    return encoded


def _c_path(path: object, what: str = "path") -> bytes:
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"oldfmt: {what} must be str, bytes or os.PathLike, not {type(path).__name__}")
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError(f"oldfmt: embedded null byte in {what}")
    return encoded


def _flag(value: object, what: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"oldfmt: {what} must be True or False, not {type(value).__name__}")
    return value


def _kind_value(kind: Optional[str]) -> int:
    if kind is None:
        return _native.KIND_AUTO
    name = _c_text(kind, "kind")
    value = ctypes.c_int()
    if _lib.oldfmt_kind_find(name, ctypes.byref(value)) != _native.STATUS_OK:
        names = ", ".join(k.kind for k in kinds())
        raise ValueError(f"oldfmt: unknown kind {kind!r} (a kind or its tool's name: {names})")
    return value.value


# The release of an info call, which takes none.
_NO_RELEASE = object()


def _options(
    release: object,
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
    lossless: bool = False,
    loss_list: bool = False,
) -> _native.ConvertOptions:
    """The library's options, every argument checked first."""
    encoded = None if release is _NO_RELEASE else _c_text(release, "release")
    kind_value = _kind_value(kind)
    flags = (
        (_native.CONVERT_FORCE if _flag(force, "force") else 0)
        | (_native.CONVERT_IGNORE_CHECKSUM if _flag(ignore_checksum, "ignore_checksum") else 0)
        | (_native.CONVERT_LOSSLESS if _flag(lossless, "lossless") else 0)
        | (_native.REPORT_LOSS_LIST if _flag(loss_list, "losses") else 0)
    )
    if force and kind is None:
        # As `oldfmt convert --force` without --kind is refused.
        raise ValueError("oldfmt: force needs kind: it converts as the kind named whatever the file holds")
    return _native.ConvertOptions(ctypes.sizeof(_native.ConvertOptions), encoded, kind_value, flags)


def _refused_call(status: int, options: _native.ConvertOptions) -> Exception:
    """The exception of a report call that made no report: the release, or
    memory (every other argument was checked before)."""
    name = _native.text(_lib.oldfmt_status_name(status))
    if name == "out_of_memory":
        return MemoryError("oldfmt: out of memory")
    if name == "unknown_release":
        release = (options.release or b"").decode("utf-8", "surrogateescape")
        return ValueError(f"oldfmt: unknown release {release!r} (one of {', '.join(releases())})")
    return ValueError(f"oldfmt: the library refused the call: {_native.text(_lib.oldfmt_status_message(status))}")


def _take(
    report: ctypes.c_void_p,
    operation: int,
    want_output: bool,
    path: Optional[StrPath] = None,
    destination: Optional[StrPath] = None,
) -> Result[Any]:
    """Turns a report into a Result, frees it, and raises for a failed file."""
    try:
        length = ctypes.c_size_t()
        text = ctypes.string_at(_lib.oldfmt_report_json(report, ctypes.byref(length)), length.value).decode("utf-8")
        status = _native.text(_lib.oldfmt_status_name(_lib.oldfmt_report_status(report)))
        outcome_value = _lib.oldfmt_report_outcome(report)
        outcome = _native.text(_lib.oldfmt_outcome_name(outcome_value))
        exit_status = _lib.oldfmt_report_exit_status(report)
        output = None
        if want_output:
            size = ctypes.c_size_t()
            pointer = _lib.oldfmt_report_take_output(report, ctypes.byref(size))
            if pointer:
                try:
                    output = ctypes.string_at(pointer, size.value)
                finally:
                    _lib.oldfmt_free(pointer)
    finally:
        _lib.oldfmt_report_free(report)
    result: Result[Any] = Result(_OPERATION_NAMES[operation], text, status, outcome, exit_status, output, path,
                                 destination)
    if outcome_value == _native.OUTCOME_FAILED:
        raise _error_of(result)
    return result


def _report(operation: int, data: BytesLike, options: _native.ConvertOptions, want_output: bool) -> Result[Any]:
    report = ctypes.c_void_p()
    with _native.HeldBuffer(data) as held:
        status = _lib.oldfmt_report_new(operation, held.pointer, held.size, ctypes.byref(options), ctypes.byref(report))
    if status != _native.STATUS_OK:
        raise _refused_call(status, options)
    return _take(report, operation, want_output)


def _report_file(operation: int, path: StrPath, options: _native.ConvertOptions) -> ctypes.c_void_p:
    report = ctypes.c_void_p()
    status = _lib.oldfmt_report_new_file(operation, _c_path(path), ctypes.byref(options), ctypes.byref(report))
    if status != _native.STATUS_OK:
        raise _refused_call(status, options)
    return report


def convert(
    data: BytesLike,
    release: str,
    *,
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
    lossless: bool = False,
    losses: bool = False,
) -> Result[ConvertRecord]:
    """Converts a whole data file held in memory for ``release``, as
    ``oldfmt convert`` does: identifies its kind (or takes ``kind``, a kind's
    or its tool's name), refuses an unknown, ambiguous or mismatched kind
    (unless ``force``, which needs ``kind``) and a damaged checksum (unless
    ``ignore_checksum``), and converts as the kind's tool, byte for byte.
    With ``lossless`` a conversion that would lose data is skipped ("lossy").

    Returns a Result: ``output`` holds the new file (None when skipped), the
    record's fields say what was done (status, action, kind, tool,
    from_version, to_version, in_size, out_size, losses, overrides, error,
    ...). ``losses=True`` lists every loss in ``result.losses["list"]``.
    Raises the status's Error subclass when the file fails."""
    options = _options(release, kind, force, ignore_checksum, lossless, losses)
    return _report(_native.OPERATION_CONVERT, data, options, True)


def check(
    data: BytesLike,
    release: str,
    *,
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
    lossless: bool = False,
    losses: bool = False,
) -> Result[CheckRecord]:
    """Whether ``release`` loads the file as it stands, as ``oldfmt check``
    says: ``ok``, ``container_ok``, ``checksum_ok``, ``version``,
    ``version_ok``, ``layout``, ``target_version``, ``error`` (the reason),
    and ``losses`` (what converting for the release loses). ``kind`` is
    judged as named. ``status`` and ``action`` are those of converting with
    these options (``oldfmt convert``'s), and a status that fails raises its
    Error subclass."""
    options = _options(release, kind, force, ignore_checksum, lossless, losses)
    return _report(_native.OPERATION_CHECK, data, options, False)


def info(data: BytesLike, *, losses: bool = False) -> Result[InfoRecord]:
    """What a data file is, as ``oldfmt info`` says: ``container``,
    ``reader_result``, ``stored_length``, ``checksum_stored``,
    ``checksum_computed``, ``checksum_ok``, ``user_mark``, ``body_length``,
    ``version``, the candidate ``kinds`` and per candidate its ``plans``
    (with what converting loses; ``losses=True`` lists every loss). A file
    that reads as neither container form raises UnreadableError."""
    options = _options(_NO_RELEASE, loss_list=losses)
    return _report(_native.OPERATION_INFO, data, options, False)


def losses(
    data: BytesLike,
    release: str,
    *,
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
) -> Result[ConvertRecord]:
    """What converting the file for ``release`` loses: ``convert()`` with
    every loss listed, without the output. ``result.losses`` holds
    ``count``, ``holding_data``, ``loses_nothing``, ``summary`` and ``list``
    (each loss: its block, offset, width, values and ``text``); it is None
    for a file that is not converted (see ``status`` and ``error``)."""
    options = _options(release, kind, force, ignore_checksum, False, True)
    return _report(_native.OPERATION_CONVERT, data, options, False)


def info_file(path: StrPath, *, losses: bool = False) -> Result[InfoRecord]:
    """``info()`` of the data file at ``path``, read as ``oldfmt info``
    reads it. A file that cannot be read raises UnreadableError, which is
    also the OSError of the system's error (FileNotFoundError, ...)."""
    options = _options(_NO_RELEASE, loss_list=losses)
    return _take(_report_file(_native.OPERATION_INFO, path, options), _native.OPERATION_INFO, False, path)


def check_file(
    path: StrPath,
    release: str,
    *,
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
    lossless: bool = False,
    losses: bool = False,
) -> Result[CheckRecord]:
    """``check()`` of the data file at ``path``, read as ``oldfmt check``
    reads it; a file that cannot be read raises as ``info_file()`` says."""
    options = _options(release, kind, force, ignore_checksum, lossless, losses)
    return _take(_report_file(_native.OPERATION_CHECK, path, options), _native.OPERATION_CHECK, False, path)


def losses_file(
    path: StrPath,
    release: str,
    *,
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
) -> Result[ConvertRecord]:
    """``losses()`` of the data file at ``path``; a file that cannot be read
    raises as ``info_file()`` says."""
    options = _options(release, kind, force, ignore_checksum, False, True)
    return _take(_report_file(_native.OPERATION_CONVERT, path, options), _native.OPERATION_CONVERT, False, path)


def convert_file(
    src: StrPath,
    dst: StrPath,
    release: str,
    *,
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
    lossless: bool = False,
    losses: bool = False,
    keep_time: bool = True,
) -> Result[ConvertRecord]:
    """Converts the data file at ``src`` as ``convert()`` does and writes the
    new file to ``dst`` as the tools write (missing directories made, a
    temporary beside it synced and renamed over it): when this returns, the
    file is complete and durable; when writing fails (WriteError), ``dst``
    keeps its old bytes. Nothing is written for a file that is skipped or
    fails. ``src`` and ``dst`` may be the same path. The output gets the
    input's modification time, as ``oldfmt convert`` gives it (so that
    ``oldfmt convert --update`` finds it up to date), unless ``keep_time`` is
    False. The Result has ``output`` None, and ``path`` and ``destination``
    as given. A file that cannot be read, or an output that cannot be
    written, raises the OSError of the system's error as well."""
    options = _options(release, kind, force, ignore_checksum, lossless, losses)
    _flag(keep_time, "keep_time")
    source = _c_path(src, "src")
    target = _c_path(dst, "dst")
    # The input's time as it was before it was read, as the command takes it
    # from its walk.
    try:
        mtime_ns: Optional[int] = os.stat(source).st_mtime_ns if keep_time else None
    except OSError:
        mtime_ns = None  # the read fails too, and tells why
    report = _report_file(_native.OPERATION_CONVERT, source, options)
    written = _lib.oldfmt_report_write_output(report, target)
    if written == _native.STATUS_OK and mtime_ns is not None and _lib.oldfmt_report_status(report) == _native.STATUS_OK:
        error = _keep_time(target, mtime_ns)
        if error:
            written = _lib.oldfmt_report_fail_write(report, target, error)
    if written == _native.STATUS_OK or _lib.oldfmt_report_status(report) != _native.STATUS_OK:
        return _take(report, _native.OPERATION_CONVERT, False, src, dst)
    # The write failed and the report could not even be told so.
    _lib.oldfmt_report_free(report)
    raise _refused_call(written, options)


def _keep_time(path: bytes, mtime_ns: int) -> int:
    """Gives the written output the input's modification time (its access
    time left as it is), durably; the errno when that fails, else 0."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOFOLLOW", 0))
    except OSError as error:
        return error.errno or _errno.EIO
    try:
        os.utime(fd, ns=(os.fstat(fd).st_atime_ns, mtime_ns))
        os.fsync(fd)
    except OSError as error:
        return error.errno or _errno.EIO
    finally:
        os.close(fd)
    return 0


def convert_unread(
    release: str,
    reason: Optional[str] = None,
    *,
    status: str = "unreadable",
    errno: Optional[int] = None,
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
    lossless: bool = False,
) -> Result[ConvertRecord]:
    """The conversion record of a file whose bytes the caller could not get
    (a folder that is not walked, a folder that cannot be listed), as
    ``oldfmt convert`` reports it: ``status`` (a failing status name),
    ``reason`` (None: the status's message) and ``errno`` (the system's
    error number behind it, which the record names; None for none). Returns
    the Result; it raises only for a wrong argument, not for the status
    given."""
    options = _options(release, kind, force, ignore_checksum, lossless)
    _c_text(status, "status")
    value = _STATUS_VALUES.get(status)
    if value is None:
        raise ValueError(f"oldfmt: no failing status {status!r}")
    if errno is not None and (not isinstance(errno, int) or isinstance(errno, bool)):
        raise TypeError(f"oldfmt: errno must be int or None, not {type(errno).__name__}")
    if errno is not None and not 0 <= errno <= 0x7FFFFFFF:
        raise ValueError(f"oldfmt: errno must be 0 or a positive int, not {errno}")
    report = ctypes.c_void_p()
    made = _lib.oldfmt_report_new_unread_errno(
        _native.OPERATION_CONVERT,
        ctypes.byref(options),
        value,
        None if reason is None else _c_text(reason, "reason"),
        errno or 0,
        ctypes.byref(report),
    )
    if made != _native.STATUS_OK:
        raise _refused_call(made, options)
    try:
        return _take(report, _native.OPERATION_CONVERT, False)
    except Error as error:
        return error.result


# ---- Many files: the library's batch engine ----------------------------------

from ._tree import PlanError, TreeRun, convert_tree  # noqa: E402  (it uses the calls above)

__all__ += ["PlanError", "TreeRun", "convert_tree"]
