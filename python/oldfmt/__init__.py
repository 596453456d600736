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
  written durably (complete and synced, or the old file left whole);
- ``check(data, release, ...)``: whether the release loads the file as it is;
- ``info(data)``: what the file is, and what each candidate kind would do;
- ``losses(data, release, ...)``: what converting loses, loss by loss;
- ``kinds()``, ``releases()``, ``__version__`` (the library's version).

``data`` is any bytes-like object (bytes, bytearray, memoryview, mmap, array),
read in place, without a copy. Paths are str, bytes or os.PathLike.

A file that fails (a damaged checksum, an unreadable container, a version no
tool converts, ...) raises the ``Error`` subclass of its status, such as
``ChecksumMismatchError``, carrying ``.status``, ``.reason`` and ``.result``;
which statuses fail is the library's call (its outcome "failed"). A file that
is skipped (unknown, ambiguous or mismatched kind, lossy) is a result:
``result.raise_for_status()`` raises for it too. Wrong arguments raise
TypeError or ValueError (an unknown release or kind name).

The library is liboldfmt.so.2, found by the dynamic loader, or the file that
the environment variable OLDFMT_LIBRARY names. The calls release the GIL while
the library works, so threads convert in parallel.
"""

from __future__ import annotations

import ctypes
import json as _json
import os
from typing import Any, NamedTuple, Optional, Union

from . import _native
from ._native import lib as _lib

__all__ = [
    "Error",
    "Kind",
    "Result",
    "check",
    "convert",
    "convert_file",
    "convert_unread",
    "error_class",
    "info",
    "kinds",
    "losses",
    "releases",
]

#: The version of the library loaded, such as "2.5.0".
__version__: str = _native.text(_lib.oldfmt_version())

BytesLike = Union[bytes, bytearray, memoryview, Any]
StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Result:
    """One file's record, as the library built it for one operation.

    Every field of the record reads as an attribute (``r.status``,
    ``r.kind``, ``r.from_version``, ``r.losses`` ...) or by key
    (``r["status"]``); ``r.record`` is the whole record as a dict and
    ``r.json`` the library's JSON text of it (keys in byte order, one line).

    Besides the record:

    - ``output``: the new file's bytes (``convert``), else None;
    - ``outcome``: how the file counts: "converted", "copied", "skipped",
      "failed" or "up_to_date" (an output that `oldfmt convert --update`
      found done; never the result of a call here, which always reads);
    - ``exit_status``: the exit status ``oldfmt`` gives for this file in
      this operation (0, or 1);
    - ``operation``: "info", "check" or "convert";
    - ``path`` and ``destination``: the paths given to ``convert_file``.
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
        self._record: Optional[dict[str, Any]] = None

    @property
    def record(self) -> dict[str, Any]:
        """The record as a dict (parsed from ``json`` on first use)."""
        if self._record is None:
            self._record = _json.loads(self.json)
        return self._record

    @property
    def status(self) -> str:
        """The file's status: "ok" or the library's name of what went wrong."""
        return self._status

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self.record[name]
        except KeyError:
            raise AttributeError(f"oldfmt.Result has no field {name!r}") from None

    def __getitem__(self, key: str) -> Any:
        return self.record[key]

    def __contains__(self, key: object) -> bool:
        return key in self.record

    def __dir__(self) -> list[str]:
        return sorted(set(super().__dir__()) | set(self.record))

    def raise_for_status(self) -> "Result":
        """Raises the Error subclass of the status unless it is "ok" (also for
        a skipped file); returns the result itself when it is."""
        if self._status != "ok":
            raise error_class(self._status)(self)
        return self

    def __repr__(self) -> str:
        return f"<oldfmt.Result {self.operation} {self.json}>"

    def __reduce__(self) -> tuple:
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
    library counts that status: "failed" or "skipped"."""

    status: str = ""
    outcome: str = ""

    def __init__(self, result: Result) -> None:
        self.result = result
        self.status = result.status
        reason = result.record.get("error") or ""
        self.reason: str = reason
        super().__init__(f"{result.status}: {reason}")

    def __reduce__(self) -> tuple:
        # Rebuilt from its result, so that it can travel between processes
        # (a cluster's worker raising it to its client).
        return (_rebuild_error, (self.result,))


def _rebuild_error(result: Result) -> Error:
    return error_class(result.status)(result)


def _class_name(status: str) -> str:
    words = [word.capitalize() for word in status.split("_")]
    if words[-1] != "Error":
        words.append("Error")
    return "".join(words)


_error_classes: dict[str, type[Error]] = {}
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
    rows = []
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


def _c_text(value: Any, what: str) -> bytes:
    if not isinstance(value, str):
        raise TypeError(f"oldfmt: {what} must be str, not {type(value).__name__}")
    encoded = value.encode("utf-8", "surrogateescape")
    if b"\0" in encoded:
        raise ValueError(f"oldfmt: embedded null character in {what}")
    return encoded


def _c_path(path: Any) -> bytes:
    encoded = os.fsencode(path)  # TypeError for anything but str, bytes, os.PathLike
    if b"\0" in encoded:
        raise ValueError("oldfmt: embedded null byte in path")
    return encoded


def _kind_value(kind: Optional[str]) -> int:
    if kind is None:
        return _native.KIND_AUTO
    name = _c_text(kind, "kind")
    value = ctypes.c_int()
    if _lib.oldfmt_kind_find(name, ctypes.byref(value)) != _native.STATUS_OK:
        names = ", ".join(k.kind for k in kinds())
        raise ValueError(f"oldfmt: unknown kind {kind!r} (a kind or its tool's name: {names})")
    return value.value


def _options(
    release: Optional[str],
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
    lossless: bool = False,
    loss_list: bool = False,
) -> _native.ConvertOptions:
    flags = (
        (_native.CONVERT_FORCE if force else 0)
        | (_native.CONVERT_IGNORE_CHECKSUM if ignore_checksum else 0)
        | (_native.CONVERT_LOSSLESS if lossless else 0)
        | (_native.REPORT_LOSS_LIST if loss_list else 0)
    )
    options = _native.ConvertOptions(
        ctypes.sizeof(_native.ConvertOptions),
        None if release is None else _c_text(release, "release"),
        _kind_value(kind),
        flags,
    )
    return options


def _refused_call(status: int, release: Optional[str]) -> Exception:
    """The exception of a report call that made no report (the arguments)."""
    name = _native.text(_lib.oldfmt_status_name(status))
    if name == "out_of_memory":
        return MemoryError("oldfmt: out of memory")
    if name == "unknown_release":
        return ValueError(f"oldfmt: unknown release {release!r} (one of {', '.join(releases())})")
    return ValueError(f"oldfmt: {_native.text(_lib.oldfmt_status_message(status))}")


def _take(
    report: ctypes.c_void_p,
    operation: int,
    want_output: bool,
    path: Optional[StrPath] = None,
    destination: Optional[StrPath] = None,
) -> Result:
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
    result = Result(_OPERATION_NAMES[operation], text, status, outcome, exit_status, output, path, destination)
    if outcome_value == _native.OUTCOME_FAILED:
        raise error_class(status)(result)
    return result


def _report(operation: int, data: BytesLike, options: _native.ConvertOptions, release: Optional[str]) -> Result:
    report = ctypes.c_void_p()
    with _native.HeldBuffer(data) as held:
        status = _lib.oldfmt_report_new(operation, held.pointer, held.size, ctypes.byref(options), ctypes.byref(report))
    if status != _native.STATUS_OK:
        raise _refused_call(status, release)
    return _take(report, operation, operation == _native.OPERATION_CONVERT)


def convert(
    data: BytesLike,
    release: str,
    *,
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
    lossless: bool = False,
    losses: bool = False,
) -> Result:
    """Converts a whole data file held in memory for ``release``, as
    ``oldfmt convert`` does: identifies its kind (or takes ``kind``, a kind's
    or its tool's name), refuses an unknown, ambiguous or mismatched kind
    (unless ``force``) and a damaged checksum (unless ``ignore_checksum``),
    and converts as the kind's tool, byte for byte. With ``lossless`` a
    conversion that would lose data is skipped ("lossy").

    Returns a Result: ``output`` holds the new file (None when skipped), the
    record's fields say what was done (status, action, kind, tool,
    from_version, to_version, in_size, out_size, losses, overrides, error,
    ...). ``losses=True`` lists every loss in ``result.losses["list"]``.
    Raises the status's Error subclass when the file fails."""
    options = _options(release, kind, force, ignore_checksum, lossless, losses)
    return _report(_native.OPERATION_CONVERT, data, options, release)


def check(
    data: BytesLike,
    release: str,
    *,
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
    lossless: bool = False,
    losses: bool = False,
) -> Result:
    """Whether ``release`` loads the file as it stands, as ``oldfmt check``
    says: ``ok``, ``container_ok``, ``checksum_ok``, ``version``,
    ``version_ok``, ``layout``, ``target_version``, ``error`` (the reason),
    and ``losses`` (what converting for the release loses). ``kind`` is
    judged as named. ``status`` is that of converting with these options, and
    a status that fails raises its Error subclass."""
    options = _options(release, kind, force, ignore_checksum, lossless, losses)
    return _report(_native.OPERATION_CHECK, data, options, release)


def info(data: BytesLike, *, losses: bool = False) -> Result:
    """What a data file is, as ``oldfmt info`` says: ``container``,
    ``reader_result``, ``stored_length``, ``checksum_stored``,
    ``checksum_computed``, ``checksum_ok``, ``user_mark``, ``body_length``,
    ``version``, the candidate ``kinds`` and per candidate its ``plans``
    (with what converting loses; ``losses=True`` lists every loss). A file
    that reads as neither container form raises UnreadableError."""
    options = _options(None, loss_list=losses)
    return _report(_native.OPERATION_INFO, data, options, None)


def losses(
    data: BytesLike,
    release: str,
    *,
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
) -> Result:
    """What converting the file for ``release`` loses: ``convert()`` with
    every loss listed, without the output. ``result.losses`` holds
    ``count``, ``holding_data``, ``loses_nothing``, ``summary`` and ``list``
    (each loss: its block, offset, width, values and ``text``); it is None
    for a file that is not converted (see ``status`` and ``error``)."""
    options = _options(release, kind, force, ignore_checksum, False, True)
    report = ctypes.c_void_p()
    with _native.HeldBuffer(data) as held:
        status = _lib.oldfmt_report_new(
            _native.OPERATION_CONVERT, held.pointer, held.size, ctypes.byref(options), ctypes.byref(report)
        )
    if status != _native.STATUS_OK:
        raise _refused_call(status, release)
    return _take(report, _native.OPERATION_CONVERT, False)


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
) -> Result:
    """Converts the data file at ``src`` as ``convert()`` does and writes the
    new file to ``dst`` as the tools write (missing directories made, a
    temporary beside it synced and renamed over it): when this returns, the
    file is complete and durable; when writing fails (WriteError), ``dst``
    keeps its old bytes. Nothing is written for a file that is skipped or
    fails. ``src`` and ``dst`` may be the same path. The Result has
    ``output`` None, and ``path`` and ``destination`` as given."""
    options = _options(release, kind, force, ignore_checksum, lossless, losses)
    source, target = _c_path(src), _c_path(dst)
    report = ctypes.c_void_p()
    status = _lib.oldfmt_report_new_file(
        _native.OPERATION_CONVERT, source, ctypes.byref(options), ctypes.byref(report)
    )
    if status != _native.STATUS_OK:
        raise _refused_call(status, release)
    written = _lib.oldfmt_report_write_output(report, target)
    if written == _native.STATUS_OK or _lib.oldfmt_report_status(report) != _native.STATUS_OK:
        return _take(report, _native.OPERATION_CONVERT, False, src, dst)
    # The write failed and the report could not even be told so.
    _lib.oldfmt_report_free(report)
    raise _refused_call(written, release)


def convert_unread(
    release: str,
    reason: Optional[str] = None,
    *,
    status: str = "unreadable",
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
    lossless: bool = False,
) -> Result:
    """The conversion record of a file whose bytes the caller could not get
    (a folder that is not walked, a folder that cannot be listed), as
    ``oldfmt convert`` reports it: ``status`` (a failing status name) and
    ``reason`` (None: the status's message). Returns the Result; it raises
    only for a wrong argument, not for the status given."""
    options = _options(release, kind, force, ignore_checksum, lossless)
    _c_text(status, "status")
    value = _STATUS_VALUES.get(status)
    if value is None:
        raise ValueError(f"oldfmt: no failing status {status!r}")
    report = ctypes.c_void_p()
    made = _lib.oldfmt_report_new_unread(
        _native.OPERATION_CONVERT,
        ctypes.byref(options),
        value,
        None if reason is None else _c_text(reason, "reason"),
        ctypes.byref(report),
    )
    if made != _native.STATUS_OK:
        raise _refused_call(made, release)
    try:
        return _take(report, _native.OPERATION_CONVERT, False)
    except Error as error:
        return error.result


# ---- Many files: the library's batch engine ----------------------------------

from ._tree import PlanError, TreeRun, convert_tree  # noqa: E402  (it uses the calls above)

__all__ += ["PlanError", "TreeRun", "convert_tree"]
