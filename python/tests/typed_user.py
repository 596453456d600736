"""A user's script that uses every call of the module, written as a type
checker wants it: `mypy --strict` passes on it (test_types.py), and it runs
over a folder of sample files: typed_user.py FOLDER OUTPUT_FOLDER."""

from __future__ import annotations

import errno
import mmap
import pathlib
import sys
from typing import List, Optional

import oldfmt
from oldfmt import CheckRecord, ConvertRecord, InfoRecord, Loss, Losses, Result


def describe(record: ConvertRecord) -> str:
    versions = f"{record['from_version']} -> {record['to_version']}"
    return f"{record['status']} {record['action']} {record['kind']} {versions} {record['out_size']}"


def loss_texts(losses: Optional[Losses]) -> List[str]:
    if losses is None or losses["list"] is None:
        return []
    every: List[Loss] = losses["list"]
    return [loss["text"] for loss in every if loss["holds_data"]]


def main(folder: pathlib.Path, out: pathlib.Path) -> int:
    release: str = oldfmt.releases()[3]
    names = [k.kind for k in oldfmt.kinds() if k.identified]
    assert "snapshot" in names and oldfmt.__version__
    data = (folder / "snapshot_v13.bin").read_bytes()

    converted: Result[ConvertRecord] = oldfmt.convert(data, release, losses=True)
    output: Optional[bytes] = converted.output
    print(describe(converted.record), len(output or b""), len(loss_texts(converted.losses)))
    with open(folder / "snapshot_v13.bin", "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        assert oldfmt.convert(m, release).output == output
    assert oldfmt.convert(memoryview(data)[:], release, kind="snapshot", force=True).status == "ok"
    assert oldfmt.convert(bytearray(data), release, ignore_checksum=True, lossless=False).kind == "snapshot"

    checked: Result[CheckRecord] = oldfmt.check(data, release)
    verdict: CheckRecord = checked.record
    print(verdict["ok"], verdict["version_ok"], verdict["layout"], checked.action, checked.error)

    inspected: Result[InfoRecord] = oldfmt.info(data, losses=True)
    record: InfoRecord = inspected.record
    for plan in record["plans"]:
        print(plan["kind"], plan["action"], plan["to_version"], len(loss_texts(plan["losses"])))

    lost = oldfmt.losses(data, release)
    print(lost.losses["count"] if lost.losses else None)
    print(oldfmt.info_file(folder / "keyss_v13.bin").record["kinds"])
    print(oldfmt.check_file(str(folder / "keyss_v13.bin"), release, kind="keyss").record["target_version"])
    print(oldfmt.losses_file(bytes(folder / "keyss_v13.bin"), release).errno)

    written = oldfmt.convert_file(folder / "keyss_v13.bin", out / "keyss_v13.bin", release, keep_time=True)
    print(written.path, written.destination, written.outcome, written.exit_status)
    run = oldfmt.convert_tree([folder], release=release, output=out / "tree", filters=[("+", "*.bin"), ("-", "*")],
                              update=True, jobs=2)
    total: int = len(run)
    done = 0
    for each in run:
        tree_record: ConvertRecord = each.record
        print(each.path, each.output, tree_record["outcome"])
        done += 1
    assert done == total
    print(run.summary, run.exit_status)
    unread = oldfmt.convert_unread(release, "cannot list it", errno=errno.EACCES)
    print(unread.record["errno"], unread.status)

    try:
        oldfmt.info_file(folder / "missing.bin")
    except FileNotFoundError as e:
        assert isinstance(e, oldfmt.UnreadableError)
        print("missing:", e.errno, e.filename)
    try:
        oldfmt.convert(b"short", release)
    except oldfmt.ChecksumMismatchError:
        raise
    except oldfmt.Error as e:
        cls: type[oldfmt.Error] = oldfmt.error_class(e.status)
        print(e.status, e.reason, e.result.exit_status, cls.outcome)
    skipped = oldfmt.convert((folder / "tonebank_v1.bin").read_bytes(), release)
    try:
        skipped.raise_for_status()
    except oldfmt.Error as e:
        print("skipped:", e.status, skipped.record["overrides"]["kinds"])
    return 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])))
