"""Threads converting at once each get the right result: the library keeps
no state, and the calls release the GIL."""

from concurrent.futures import ThreadPoolExecutor

import oldfmt
from conftest import RELEASE


def result_of(data, kind=None):
    try:
        r = oldfmt.convert(data, RELEASE, kind=kind, losses=True)
    except oldfmt.Error as e:
        r = e.result
    return r.json, r.output


def test_threads_convert_at_once(samples):
    _, files = samples
    jobs = [(data, kind) for data in files.values() for kind in (None, "keyframe", "snapshot")]
    expected = [result_of(*job) for job in jobs]
    with ThreadPoolExecutor(8) as pool:
        for _ in range(5):
            assert list(pool.map(lambda job: result_of(*job), jobs)) == expected
