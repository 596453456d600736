"""The C library, loaded with ctypes, and the few declarations of its header
that this module calls.

ctypes' CDLL releases the GIL for the length of every call into the library,
so threads that convert at once run in parallel; the library keeps no state
between calls and is thread-safe.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from typing import Iterator, Tuple

#: The environment variable that names the shared library to load instead of
#: the installed liboldfmt.so.2 (a path, or a name for the dynamic loader).
LIBRARY_ENV = "OLDFMT_LIBRARY"

# The major version whose ABI these declarations follow (the SONAME).
_SONAME = "liboldfmt.so.2"
# The oldest library that has every call declared below.
_LEAST_VERSION = (2, 6)

OPERATION_INFO = 0
OPERATION_CHECK = 1
OPERATION_CONVERT = 2

KIND_AUTO = -1
CONVERT_FORCE = 0x1
CONVERT_IGNORE_CHECKSUM = 0x2
CONVERT_LOSSLESS = 0x4
REPORT_LOSS_LIST = 0x100

STATUS_OK = 0
ACTION_NONE = 0
OUTCOME_FAILED = 3
OUTCOME_UP_TO_DATE = 4


class ConvertOptions(ctypes.Structure):
    """oldfmt_convert_options."""

    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("release", ctypes.c_char_p),
        ("kind", ctypes.c_int),
        ("flags", ctypes.c_uint),
    ]


class KindInfo(ctypes.Structure):
    """oldfmt_kind_info."""

    _fields_ = [
        ("kind", ctypes.c_int),
        ("name", ctypes.c_char_p),
        ("tool_name", ctypes.c_char_p),
        ("container", ctypes.c_int),
        ("target_version", ctypes.c_int),
        ("source_version", ctypes.c_int),
    ]


class PyBuffer(ctypes.Structure):
    """CPython's Py_buffer, as PyObject_GetBuffer fills it."""

    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.c_void_p),
        ("strides", ctypes.c_void_p),
        ("suboffsets", ctypes.c_void_p),
        ("internal", ctypes.c_void_p),
    ]


def _candidates() -> Iterator[str]:
    """The library named in the environment alone; else the one beside this
    module (a wheel holds it there), then the system's."""
    chosen = os.environ.get(LIBRARY_ENV)
    if chosen:
        yield chosen
        return
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _SONAME)
    if os.path.exists(beside):
        yield beside
    yield _SONAME
    found = ctypes.util.find_library("oldfmt")
    if found:
        yield found


def _load() -> Tuple[ctypes.CDLL, str]:
    errors = []
    for name in _candidates():
        try:
            return ctypes.CDLL(name), name
        except OSError as error:
            errors.append(str(error))
    raise ImportError(
        "oldfmt: cannot load liboldfmt ("
        + "; ".join(errors)
        + "); install liboldfmt2, or name the library in "
        + LIBRARY_ENV
    )


lib, library_name = _load()

_P = ctypes.c_void_p
_declarations = {
    "oldfmt_version": (ctypes.c_char_p, []),
    "oldfmt_status_name": (ctypes.c_char_p, [ctypes.c_int]),
    "oldfmt_status_message": (ctypes.c_char_p, [ctypes.c_int]),
    "oldfmt_free": (None, [_P]),
    "oldfmt_kind_get": (ctypes.POINTER(KindInfo), [ctypes.c_int]),
    "oldfmt_kind_find": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]),
    "oldfmt_releases": (ctypes.POINTER(ctypes.c_char_p), [ctypes.POINTER(ctypes.c_size_t)]),
    "oldfmt_outcome_of": (ctypes.c_int, [ctypes.c_int, ctypes.c_int]),
    "oldfmt_outcome_name": (ctypes.c_char_p, [ctypes.c_int]),
    "oldfmt_report_new": (
        ctypes.c_int,
        [ctypes.c_int, _P, ctypes.c_size_t, ctypes.POINTER(ConvertOptions), ctypes.POINTER(_P)],
    ),
    "oldfmt_report_new_file": (
        ctypes.c_int,
        [ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(ConvertOptions), ctypes.POINTER(_P)],
    ),
    "oldfmt_report_new_unread": (
        ctypes.c_int,
        [ctypes.c_int, ctypes.POINTER(ConvertOptions), ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(_P)],
    ),
    "oldfmt_report_new_unread_errno": (
        ctypes.c_int,
        [ctypes.c_int, ctypes.POINTER(ConvertOptions), ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
         ctypes.POINTER(_P)],
    ),
    "oldfmt_report_write_output": (ctypes.c_int, [_P, ctypes.c_char_p]),
    "oldfmt_report_fail_write": (ctypes.c_int, [_P, ctypes.c_char_p, ctypes.c_int]),
    "oldfmt_report_errno": (ctypes.c_int, [_P]),
    "oldfmt_report_json": (_P, [_P, ctypes.POINTER(ctypes.c_size_t)]),
    "oldfmt_report_status": (ctypes.c_int, [_P]),
    "oldfmt_report_outcome": (ctypes.c_int, [_P]),
    "oldfmt_report_exit_status": (ctypes.c_int, [_P]),
    "oldfmt_report_take_output": (_P, [_P, ctypes.POINTER(ctypes.c_size_t)]),
    "oldfmt_report_free": (None, [_P]),
}



def _declare() -> None:
    """Declares each call, after checking that the library is liboldfmt, and
    one recent enough for them."""
    try:
        version_call = lib.oldfmt_version
    except AttributeError:
        raise ImportError(
            f"oldfmt: {library_name} is not liboldfmt (it has no oldfmt_version); "
            f"unset {LIBRARY_ENV} or name liboldfmt.so.2 in it"
        ) from None
    version_call.restype = ctypes.c_char_p
    version_call.argtypes = []
    version = (version_call() or b"").decode("utf-8", "replace")
    numbers = tuple(int(n) if n.isdigit() else -1 for n in version.split(".")[:2])
    if len(numbers) != 2 or numbers[0] != _LEAST_VERSION[0] or numbers < _LEAST_VERSION:
        raise ImportError(
            f"oldfmt: {library_name} is liboldfmt {version}; this module needs liboldfmt "
            f"{_LEAST_VERSION[0]}.{_LEAST_VERSION[1]} or a later {_LEAST_VERSION[0]}.x"
        )
    for name, (restype, argtypes) in _declarations.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise ImportError(f"oldfmt: {library_name} (liboldfmt {version}) lacks {name}") from None
        function.restype = restype
        function.argtypes = argtypes


_declare()

# Zero-copy access to the caller's bytes: the buffer protocol, held for the
# length of the call (a bytearray cannot be resized, nor an mmap closed,
# while it is held). These run with the GIL, as the C API requires.
_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.restype = ctypes.c_int
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(PyBuffer), ctypes.c_int]
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.restype = None
_release_buffer.argtypes = [ctypes.POINTER(PyBuffer)]
_PYBUF_SIMPLE = 0  # contiguous bytes, read-only access is enough


class HeldBuffer:
    """The bytes of a bytes-like object, without a copy, while the ``with``
    block runs: ``.pointer`` and ``.size`` for the library."""

    __slots__ = ("_view", "pointer", "size")

    def __init__(self, data: object) -> None:
        if isinstance(data, str):
            raise TypeError("oldfmt: data must be a bytes-like object, not str")
        self._view = PyBuffer()
        # Raises TypeError for an object without the buffer protocol and
        # BufferError for one that is not contiguous.
        try:
            _get_buffer(data, ctypes.byref(self._view), _PYBUF_SIMPLE)
        except TypeError:
            raise TypeError(f"oldfmt: data must be a bytes-like object, not {type(data).__name__}") from None
        self.pointer = self._view.buf
        self.size = self._view.len

    def __enter__(self) -> "HeldBuffer":
        return self

    def __exit__(self, *exc: object) -> None:
        _release_buffer(ctypes.byref(self._view))


def text(value: bytes | None) -> str:
    """A constant string of the library."""
    return value.decode("utf-8") if value is not None else ""


def status_names() -> dict[str, int]:
    """Every status name of the library but "ok", with its value, up to the
    first value the library does not name."""
    names: dict[str, int] = {}
    value = 1
    while True:
        name = text(lib.oldfmt_status_name(value))
        if name == "unknown":
            return names
        names[name] = value
        value += 1
