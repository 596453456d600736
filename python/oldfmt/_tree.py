"""convert_tree(): many files and folders through the library's batch engine,
the one that `oldfmt convert` runs, with the command's options as keyword
arguments.

The engine plans when convert_tree() is called (the walk, the filters, every
output's name and the conflict check) and runs when the result is iterated:
oldfmt_batch_run() goes on a thread of its own, with the GIL released, and
its callback, which the engine calls in input order from its threads, hands
each file's result to the iterating thread through a bounded queue. A full
queue holds the engine back, so a slow reader never makes it hold every
result in memory.
"""

from __future__ import annotations

import ctypes
import json as _json
import os
import queue
import threading
from typing import Any, Iterable, Iterator, Optional, Sequence, Union, cast

from . import _native
from ._native import lib as _lib

StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: A path handed back: bytes when the paths given were all bytes, else str.
Path = Union[str, bytes]
Filter = Union[str, bytes, "tuple[str, Union[str, bytes]]"]

# ---- The batch engine's declarations (oldfmt.h, since 2.6) -------------------

STATUS_CANCELLED_NAME = "cancelled"

BATCH_RECURSIVE = 0x1
BATCH_IN_PLACE = 0x2
BATCH_DRY_RUN = 0x4
BATCH_UPDATE = 0x8
BATCH_NEW_TIMES = 0x10
BATCH_FSYNC_EACH = 0x20

OUTCOME_SKIPPED = 2

BACKUPS = {None: 0, "none": 0, "simple": 1, "numbered": 2, "existing": 3}


class BatchResult(ctypes.Structure):
    """oldfmt_batch_result."""

    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("index", ctypes.c_size_t),
        ("path", ctypes.c_char_p),
        ("output", ctypes.c_char_p),
        ("report", ctypes.c_void_p),
        ("json", ctypes.c_void_p),
        ("json_length", ctypes.c_size_t),
        ("outcome", ctypes.c_int),
        ("exit_status", ctypes.c_int),
    ]


ON_RESULT = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(BatchResult))


class BatchOptions(ctypes.Structure):
    """oldfmt_batch_options."""

    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("operation", ctypes.c_int),
        ("convert", ctypes.POINTER(_native.ConvertOptions)),
        ("paths", ctypes.POINTER(ctypes.c_char_p)),
        ("path_count", ctypes.c_size_t),
        ("outputs", ctypes.POINTER(ctypes.c_char_p)),
        ("output_dir", ctypes.c_char_p),
        ("filters", ctypes.POINTER(ctypes.c_char_p)),
        ("filter_count", ctypes.c_size_t),
        ("flags", ctypes.c_uint),
        ("backup", ctypes.c_int),
        ("backup_suffix", ctypes.c_char_p),
        ("threads", ctypes.c_uint),
        ("on_result", ON_RESULT),
        ("context", ctypes.c_void_p),
    ]


_P = ctypes.c_void_p
_SIZE = ctypes.POINTER(ctypes.c_size_t)
_declarations = {
    "oldfmt_batch_new": (ctypes.c_int, [ctypes.POINTER(BatchOptions), ctypes.POINTER(_P)]),
    "oldfmt_batch_problems": (_P, [_P, _SIZE]),
    "oldfmt_batch_size": (ctypes.c_size_t, [_P]),
    "oldfmt_batch_item": (
        ctypes.c_int,
        [_P, ctypes.c_size_t, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_char_p)],
    ),
    "oldfmt_batch_run": (ctypes.c_int, [_P]),
    "oldfmt_batch_cancel": (None, [_P]),
    "oldfmt_batch_summary_json": (_P, [_P, _SIZE]),
    "oldfmt_batch_exit_status": (ctypes.c_int, [_P]),
    "oldfmt_batch_free": (None, [_P]),
    "oldfmt_report_status": (ctypes.c_int, [_P]),
}
try:
    for _name, (_restype, _argtypes) in _declarations.items():
        _function = getattr(_lib, _name)
        _function.restype = _restype
        _function.argtypes = _argtypes
    HAS_ENGINE = True
except AttributeError:  # a library older than the engine: the calls of one file still work
    HAS_ENGINE = False

# ---------------------------------------------------------------------------------

# Results waiting for the reader; the engine waits when this many are unread.
QUEUE_SIZE = 256
_END = object()


class PlanError(ValueError):
    """The plan of a run does not hold (two inputs with one output, an output
    that is an input, ...): ``lines`` are the engine's reasons, as
    `oldfmt convert` prints them, the hint last. Nothing was written."""

    def __init__(self, lines: list[str]) -> None:
        self.lines = lines
        super().__init__("\n".join(lines))


def _text(pointer: Optional[int], length: int) -> str:
    return ctypes.string_at(pointer, length).decode("utf-8") if pointer else ""


def _path_bytes(path: Any, what: str) -> bytes:
    try:
        encoded = os.fsencode(path)
    except TypeError:
        raise TypeError(f"oldfmt: {what} must be str, bytes or os.PathLike, not {type(path).__name__}") from None
    if b"\0" in encoded:
        raise ValueError(f"oldfmt: embedded null byte in {what}")
    if not encoded:
        raise ValueError(f"oldfmt: {what} is empty")
    return encoded


def _filter_rule(rule: Any) -> bytes:
    """One rule as the engine takes it: b"+ PATTERN" or b"- PATTERN"."""
    if isinstance(rule, tuple) and len(rule) == 2:
        sign, pattern = rule
        signs = {"+": b"+ ", "include": b"+ ", "-": b"- ", "exclude": b"- "}
        if not isinstance(sign, str) or sign not in signs:
            raise ValueError(f"oldfmt: a filter rule is ('+', PATTERN) or ('-', PATTERN), not {rule!r}")
        encoded = signs[sign] + _path_bytes(pattern, "a filter's pattern")
    elif isinstance(rule, (str, bytes)):
        encoded = os.fsencode(rule)
        if encoded != b"!" and (encoded[:2] not in (b"+ ", b"- ") or len(encoded) < 3):
            raise ValueError(f"oldfmt: a filter rule is '+ PATTERN', '- PATTERN' or '!', not {rule!r}")
        if b"\0" in encoded:
            raise ValueError("oldfmt: embedded null byte in a filter rule")
    else:
        raise TypeError(f"oldfmt: a filter rule is a (sign, pattern) pair or a str, not {type(rule).__name__}")
    return encoded


def _char_array(values: Sequence[Optional[bytes]]) -> "ctypes.Array[ctypes.c_char_p]":
    return (ctypes.c_char_p * max(1, len(values)))(*values)


class _Feed:
    """What the engine's callback shares with the reader: the queue, and
    whether results are still wanted. Holds no reference to the TreeRun, so
    an abandoned run can be collected."""

    __slots__ = ("queue", "dropping", "callback", "error")

    def __init__(self) -> None:
        self.queue: "queue.Queue[Any]" = queue.Queue(QUEUE_SIZE)
        self.dropping = False
        self.error: Optional[BaseException] = None
        self.callback = ON_RESULT(self._on_result)

    def _on_result(self, _context: Optional[int], pointer: Any) -> None:
        # Called by the engine's threads, one call at a time. An exception
        # cannot cross into C: it is kept and raised to the reader.
        if self.dropping:
            return
        try:
            r = pointer.contents
            item = (
                r.path,
                r.output,
                ctypes.string_at(r.json, r.json_length),
                _lib.oldfmt_report_status(r.report),
                r.outcome,
                r.exit_status,
            )
            while not self.dropping:
                try:
                    self.queue.put(item, timeout=0.1)
                    return
                except queue.Full:
                    continue
        except BaseException as error:  # noqa: BLE001 - nothing may unwind through the engine
            if self.error is None:
                self.error = error


class TreeRun:
    """A planned run of the engine: ``len()`` is the number of files planned
    (each gets one result); iterating runs it, once, and yields each file's
    Result as it is done, in input order. After the iteration ``summary``
    (a dict), ``summary_json`` and ``exit_status`` are those of the run, as
    `oldfmt convert --json` ends. Leaving the iteration early (``break``,
    an exception, ``close()``, the iterator dropped) cancels the run: the
    files already staged are still made durable, no file is left half
    written, and no temporary is left. Use it as a context manager to close
    it at the end of a block."""

    def __init__(self, batch: ctypes.c_void_p, feed: _Feed, wants_bytes: bool) -> None:
        # Takes the batch: freed with the TreeRun.
        self._batch = batch
        self._feed = feed
        self._wants_bytes = wants_bytes
        self._thread: Optional[threading.Thread] = None
        self._started = False
        self._run_status: Optional[int] = None
        self._size = 0
        self.summary_json: Optional[str] = None
        self.summary: Optional[dict[str, Any]] = None
        self.exit_status: Optional[int] = None
        length = ctypes.c_size_t()
        problems = _text(_lib.oldfmt_batch_problems(self._batch, ctypes.byref(length)), length.value)
        if problems:
            self._free()
            raise PlanError(problems.split("\n"))
        self._size = int(_lib.oldfmt_batch_size(self._batch))

    def __len__(self) -> int:
        return self._size

    @property
    def links_not_followed(self) -> int:
        """The symbolic links below the folders that the walk did not follow
        (known from the plan on)."""
        if not self._batch:
            return int(self.summary["links_not_followed"]) if self.summary else 0
        length = ctypes.c_size_t()
        summary = _json.loads(_text(_lib.oldfmt_batch_summary_json(self._batch, ctypes.byref(length)), length.value))
        return int(summary["links_not_followed"])

    def _path(self, value: Optional[bytes]) -> Optional[Path]:
        if value is None:
            return None
        return value if self._wants_bytes else os.fsdecode(value)

    def items(self) -> list[tuple[Path, Optional[Path]]]:
        """The plan: (input, output) per file, in input order; the output is
        None for a file that has none (a folder that cannot be listed, ...).
        A client can hand shares of it to ``convert_tree(inputs,
        outputs=...)`` elsewhere."""
        if not self._batch:
            raise ValueError("oldfmt: the run is closed")
        found = []
        path, output = ctypes.c_char_p(), ctypes.c_char_p()
        for index in range(self._size):
            if _lib.oldfmt_batch_item(self._batch, index, ctypes.byref(path), ctypes.byref(output)) != _native.STATUS_OK:
                raise IndexError(index)
            found.append((self._path(path.value) or b"", self._path(output.value)))
        return found

    def __iter__(self) -> Iterator[Any]:
        if self._started or not self._batch:
            raise RuntimeError("oldfmt: a run is iterated once")
        self._started = True
        return self._results()

    def _run(self) -> None:
        # ctypes releases the GIL for the length of the call.
        self._run_status = _lib.oldfmt_batch_run(self._batch)
        self._feed.queue.put(_END)

    def _results(self) -> Iterator[Any]:
        from . import Result  # the module's own record type

        feed = self._feed
        self._thread = threading.Thread(target=self._run, name="oldfmt-batch", daemon=True)
        self._thread.start()
        finished = False
        try:
            while True:
                item = feed.queue.get()
                if item is _END:
                    finished = True
                    break
                path, output, text, status, outcome, exit_status = item
                # The record names an output only where one was (or, in a
                # dry run, would be) written.
                written = self._path(output) if outcome not in (OUTCOME_SKIPPED, _native.OUTCOME_FAILED) else None
                yield Result(
                    "convert",
                    text.decode("utf-8"),
                    _native.text(_lib.oldfmt_status_name(status)),
                    _native.text(_lib.oldfmt_outcome_name(outcome)),
                    exit_status,
                    output=cast(Any, written),  # a path here, where convert() gives bytes
                    path=self._path(path),
                    destination=written,
                )
        finally:
            self._stop(cancel=not finished)
        if feed.error is not None:
            raise feed.error
        if self._run_status not in (_native.STATUS_OK, None):
            name = _native.text(_lib.oldfmt_status_name(self._run_status))
            if name == "out_of_memory":
                raise MemoryError("oldfmt: out of memory")
            raise RuntimeError(f"oldfmt: the run ended with {name}")

    def _stop(self, cancel: bool) -> None:
        """Ends the run (cancelling it when asked), waits for its thread and
        takes the summary."""
        thread = self._thread
        if thread is not None:
            if cancel:
                self._feed.dropping = True
                _lib.oldfmt_batch_cancel(self._batch)
            thread.join()
            self._thread = None
        if self._batch and self._run_status is not None and self.summary_json is None:
            length = ctypes.c_size_t()
            self.summary_json = _text(_lib.oldfmt_batch_summary_json(self._batch, ctypes.byref(length)), length.value)
            self.summary = _json.loads(self.summary_json) if self.summary_json else None
            self.exit_status = int(_lib.oldfmt_batch_exit_status(self._batch))

    def close(self) -> None:
        """Cancels a run still going, waits for it, and frees the plan."""
        self._stop(cancel=True)
        self._free()

    def _free(self) -> None:
        if self._batch:
            _lib.oldfmt_batch_free(self._batch)
            self._batch = ctypes.c_void_p()

    def __enter__(self) -> "TreeRun":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # noqa: BLE001 - at interpreter exit the module may be half gone
            pass

    def __repr__(self) -> str:
        return f"<oldfmt.TreeRun of {self._size} files>"


def convert_tree(
    paths: Union[StrPath, Iterable[StrPath]],
    *,
    release: str,
    output: Optional[StrPath] = None,
    in_place: bool = False,
    recursive: bool = True,
    filters: Iterable[Filter] = (),
    kind: Optional[str] = None,
    force: bool = False,
    ignore_checksum: bool = False,
    lossless: bool = False,
    dry_run: bool = False,
    update: bool = False,
    keep_time: bool = True,
    backup: Optional[str] = None,
    suffix: Optional[str] = None,
    jobs: Optional[int] = None,
    outputs: Optional[Iterable[Optional[StrPath]]] = None,
) -> TreeRun:
    """Converts files and folders as ``oldfmt convert -r --json`` does, by the
    same engine: the options are the command's, as keyword arguments.

    - ``output``: the output folder (``-o``), or ``in_place=True``
      (``--in-place``); one of the two is needed.
    - ``recursive`` (``-r``, here the default): a folder stands for the
      files below it; ``filters``: the ``--include``/``--exclude`` rules in
      their order, each ``("+", PATTERN)`` or ``("-", PATTERN)`` (or the
      text ``"+ PATTERN"``); the first rule that matches decides.
    - ``kind``, ``force`` (needs ``kind``), ``ignore_checksum``,
      ``lossless``, ``dry_run``: as the command's options.
    - ``update`` (``--update``): an output that has its input's time is up
      to date and not made again; ``keep_time=False`` (``--no-keep-time``):
      outputs get the time they are written.
    - ``backup`` (with ``in_place``): ``"simple"``, ``"numbered"``,
      ``"existing"`` or None/``"none"``; ``suffix``: the simple backups'
      suffix (default ".orig"), which implies ``backup="existing"``. The
      environment (VERSION_CONTROL, SIMPLE_BACKUP_SUFFIX) is not read.
    - ``jobs`` (``-j``): files converted at once (default: the cores).
    - ``outputs``: instead of ``output``, each input's output path, in order
      (each input a file): a plan made elsewhere, handed out in shares.

    Plans at once: bad arguments raise TypeError or ValueError, a plan that
    does not hold raises PlanError (a ValueError) with the command's
    reasons, and nothing is written. Returns a TreeRun, whose ``len()`` is
    the number of files; iterating it runs the conversion and yields a
    Result per file, in input order, as each is done (durable); a file that
    fails is a result too (``result.raise_for_status()``). A result's
    ``path`` is its input and ``output`` (also ``destination``) its output
    path, None when it has none; they are bytes when every path given is
    bytes, else str. ``result.json`` is the line `oldfmt convert --json`
    prints; after the iteration ``summary_json`` is its last line."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    given = list(paths)
    inputs = [_path_bytes(p, "a path") for p in given]
    wants_bytes = bool(given) and all(isinstance(os.fspath(p), bytes) for p in given)
    if not isinstance(release, str):
        raise TypeError(f"oldfmt: release must be str, not {type(release).__name__}")
    if force and kind is None:
        raise ValueError("oldfmt: force needs kind (force converts as that kind whatever the file holds)")
    planned: Optional[list[Optional[bytes]]] = None
    if outputs is not None:
        planned = [None if p is None else _path_bytes(p, "an output") for p in outputs]
        if len(planned) != len(inputs):
            raise ValueError(f"oldfmt: {len(planned)} outputs for {len(inputs)} inputs")
        if output is not None or in_place:
            raise ValueError("oldfmt: outputs excludes output and in_place")
    elif in_place and output is not None:
        raise ValueError("oldfmt: output excludes in_place")
    elif not in_place and output is None:
        raise ValueError("oldfmt: convert_tree needs output (a folder) or in_place=True")
    if update and (in_place or not keep_time):
        raise ValueError("oldfmt: update excludes in_place and keep_time=False")
    if backup not in BACKUPS:
        raise ValueError(f"oldfmt: backup is None, 'none', 'simple', 'numbered' or 'existing', not {backup!r}")
    if suffix is not None:
        if not isinstance(suffix, str):
            raise TypeError(f"oldfmt: suffix must be str, not {type(suffix).__name__}")
        if not suffix or "/" in suffix or "\0" in suffix:
            raise ValueError("oldfmt: suffix needs a suffix that is not empty and has no /")
        if backup is None:
            backup = "existing"
    if (backup not in (None, "none") or suffix is not None) and not in_place:
        raise ValueError("oldfmt: backup and suffix need in_place")
    if jobs is None:
        jobs = max(1, os.cpu_count() or 1)
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"oldfmt: jobs must be int, not {type(jobs).__name__}")
    if not 1 <= jobs <= 1024:
        raise ValueError(f"oldfmt: jobs is 1 to 1024, not {jobs}")
    rules = [_filter_rule(rule) for rule in filters]

    from . import _options, _refused_call  # the module's options of one file, checked as there

    convert = _options(release, kind, force, ignore_checksum, lossless)
    path_array = _char_array(inputs)
    output_array = _char_array(planned) if planned is not None else None
    filter_array = _char_array(rules)
    flags = (
        (BATCH_RECURSIVE if recursive else 0)
        | (BATCH_IN_PLACE if in_place else 0)
        | (BATCH_DRY_RUN if dry_run else 0)
        | (BATCH_UPDATE if update else 0)
        | (0 if keep_time else BATCH_NEW_TIMES)
    )
    options = BatchOptions()
    options.struct_size = ctypes.sizeof(BatchOptions)
    options.operation = _native.OPERATION_CONVERT
    options.convert = ctypes.pointer(convert)
    options.paths = path_array
    options.path_count = len(inputs)
    options.outputs = output_array
    options.output_dir = None if output is None else _path_bytes(output, "output")
    options.filters = filter_array
    options.filter_count = len(rules)
    options.flags = flags
    options.backup = BACKUPS[backup]
    options.backup_suffix = None if suffix is None else suffix.encode("utf-8", "surrogateescape")
    options.threads = jobs
    if not HAS_ENGINE:
        raise RuntimeError("oldfmt: the library loaded has no batch engine (liboldfmt 2.6 or later)")
    feed = _Feed()
    options.on_result = feed.callback
    batch = ctypes.c_void_p()
    status = _lib.oldfmt_batch_new(ctypes.byref(options), ctypes.byref(batch))
    if status != _native.STATUS_OK:
        raise _refused_call(status, convert)
    return TreeRun(batch, feed, wants_bytes)
