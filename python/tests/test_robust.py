"""Random and damaged bytes never crash the process: every call gives a
result or raises an oldfmt.Error, with a record that parses."""

import json

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import oldfmt
from conftest import RELEASE

SAMPLES = {}


def outcome(call, data, *args, **kwargs):
    try:
        r = call(data, *args, **kwargs)
    except oldfmt.Error as e:
        assert e.outcome == "failed" and e.result.exit_status == 1
        r = e.result
    assert json.loads(r.json) == r.record and r.record.get("status", r.status) == r.status
    return r


def every_call(data):
    for kind in (None, "snapshot", "keyframe", "setup", "tonebank"):
        r = outcome(oldfmt.convert, data, RELEASE, kind=kind, force=kind is not None, ignore_checksum=True)
        assert (r.output is not None) == (r.status == "ok")
        outcome(oldfmt.check, data, RELEASE, kind=kind, losses=True)
    outcome(oldfmt.losses, data, RELEASE)
    outcome(oldfmt.info, data, losses=True)


def sample(samples, index):
    names = sorted(samples[1])
    return samples[1][names[index % len(names)]]


@settings(max_examples=150, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.binary(max_size=4096))
def test_random_bytes(data):
    every_call(data)


@settings(max_examples=150, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    st.integers(0, 1000),
    st.lists(st.tuples(st.integers(0, 1 << 20), st.integers(0, 255)), max_size=8),
    st.integers(0, 1 << 20),
)
def test_damaged_samples(samples, index, changes, cut):
    data = bytearray(sample(samples, index))
    for at, value in changes:
        data[at % len(data)] = value
    every_call(bytes(data[: max(0, len(data) - cut % 64)]) if cut % 3 == 0 else bytes(data))
