#!/usr/bin/python3
"""cluster_convert.py: converts files and folder trees on a dask.distributed
cluster, as `oldfmt convert --json` does on one machine.

    cluster_convert.py --release R -o OUTDIR [--kind K [--force]]
                       [--ignore-checksum] [--lossless] [-r]
                       [--scheduler ADDRESS] [--workers N] PATH...

Folders given with -r are walked as `oldfmt convert -r` walks them: every
regular file below, in byte order of the paths; symbolic links are not
followed (and counted), leftover temporaries (*.oldfmt-tmp.*) and the output
folder are never taken. A file D/a/b.dat found below the argument D goes to
OUTDIR/a/b.dat, a file given directly to OUTDIR/ + its name.

The workers get PATHS, not bytes: each reads its files and writes their
outputs itself with oldfmt.convert_file (complete and synced, or the old file
left whole), so the folders must be on a file system that every worker sees.
Without --scheduler a LocalCluster of --workers processes (default: the
number of cores) is started here.

Prints one JSON line per file in input order (the library's record, plus
path, output and dry_run, as `oldfmt convert --json`), then the summary line
with the same counts. Exit status: 0 when every file was converted or copied,
1 when any was skipped or failed, 2 for a usage error.
"""

from __future__ import annotations

import argparse
import errno
import json
import os
import stat
import sys

import oldfmt

# Files per task: a task costs the scheduler about a millisecond, so small
# files travel in small groups.
CHUNK = 16


def shown_json(path: bytes) -> str:
    """A path as JSON text: each byte that is not UTF-8 becomes U+FFFD, as
    `oldfmt` writes it."""
    text = path.decode("utf-8", "surrogateescape")
    return "".join("\ufffd" if "\udc80" <= c <= "\udcff" else c for c in text)


def put_path(record: dict, key: str, path: bytes | None) -> None:
    if path is None:
        record[key] = None
        return
    record[key] = shown_json(path)
    try:
        path.decode("utf-8")
    except UnicodeDecodeError:
        record[key + "_hex"] = path.hex()


class Walk:
    """The files below folders, as `oldfmt convert -r` finds them."""

    def __init__(self, skip: tuple[int, int] | None) -> None:
        self.skip = skip
        self.links = 0

    def files_below(self, folder: bytes) -> list[tuple[bytes, bytes, str | None]]:
        found: list[tuple[bytes, bytes, str | None]] = []
        self._walk(folder, b"", found)
        found.sort(key=lambda f: f[0])
        return found

    def _walk(self, folder: bytes, relative: bytes, found: list) -> None:
        try:
            names = os.listdir(folder)
        except OSError as e:
            found.append((folder, relative, os.strerror(e.errno or errno.EIO)))
            return
        for name in names:
            path = folder + name if folder.endswith(b"/") else folder + b"/" + name
            rel = name if not relative else relative + b"/" + name
            try:
                st = os.lstat(path)
            except OSError as e:
                if e.errno != errno.ENOENT:
                    found.append((path, rel, os.strerror(e.errno or errno.EIO)))
                continue
            if stat.S_ISLNK(st.st_mode):
                self.links += 1
            elif stat.S_ISDIR(st.st_mode):
                if self.skip != (st.st_dev, st.st_ino):
                    self._walk(path, rel, found)
            elif stat.S_ISREG(st.st_mode) and b".oldfmt-tmp." not in name:
                found.append((path, rel, None))


def base_name(path: bytes) -> bytes:
    while len(path) > 1 and path.endswith(b"/"):
        path = path[:-1]
    return path.rsplit(b"/", 1)[-1]


def join_path(folder: bytes, name: bytes) -> bytes:
    return folder + name if folder.endswith(b"/") else folder + b"/" + name


def jobs_of(paths: list[bytes], out: bytes, recursive: bool) -> tuple[list[tuple[bytes, bytes | None, str | None]], int]:
    """(input, output, error found before reading) per file, and the links not followed."""
    try:
        st = os.stat(out)
        skip = (st.st_dev, st.st_ino)
    except OSError:
        skip = None
    walk = Walk(skip)
    jobs = []
    for path in paths:
        try:
            is_folder = stat.S_ISDIR(os.stat(path).st_mode)
        except OSError:
            is_folder = False
        if not is_folder:
            jobs.append((path, join_path(out, base_name(path)), None))
        elif not recursive:
            jobs.append((path, None, "is a folder (give -r to convert the files below it)"))
        else:
            for found, rel, error in walk.files_below(path):
                jobs.append((found, None if error else join_path(out, rel), error))
    return jobs, walk.links


def convert_chunk(chunk: list[tuple[bytes, bytes]], release: str, options: dict) -> list[str]:
    """Runs on a worker: converts each file to its output; the records' JSON."""
    import oldfmt as worker_oldfmt  # the worker's own copy of the module

    records = []
    for src, dst in chunk:
        try:
            result = worker_oldfmt.convert_file(src, dst, release, **options)
        except worker_oldfmt.Error as error:
            result = error.result
        records.append(result.json)
    return records


def line_of(record_json: str, src: bytes, dst: bytes | None) -> tuple[str, dict]:
    record = json.loads(record_json)
    put_path(record, "path", src)
    put_path(record, "output", dst if record["status"] == "ok" else None)
    record["dry_run"] = False
    return json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False), record


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="cluster_convert.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--release", required=True)
    parser.add_argument("-o", dest="out", required=True, help="the output folder")
    parser.add_argument("--kind")
    parser.add_argument("--force", action="store_true")
    parser.add_argument("--ignore-checksum", action="store_true")
    parser.add_argument("--lossless", action="store_true")
    parser.add_argument("-r", dest="recursive", action="store_true")
    parser.add_argument("--scheduler", help="the address of a running scheduler")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="LocalCluster processes")
    parser.add_argument("paths", nargs="+", type=os.fsencode)
    try:
        args = parser.parse_args(argv)
    except SystemExit as e:
        return 2 if e.code else 0
    options = {"kind": args.kind, "force": args.force, "ignore_checksum": args.ignore_checksum, "lossless": args.lossless}
    try:  # the library judges the release and the kind before anything runs
        oldfmt.convert_unread(args.release, **options)
    except ValueError as e:
        print(f"cluster_convert.py: {e}", file=sys.stderr)
        return 2
    if args.force and not args.kind:
        print("cluster_convert.py: --force needs --kind", file=sys.stderr)
        return 2

    jobs, links = jobs_of(args.paths, os.fsencode(args.out), args.recursive)
    seen: dict[bytes, bytes] = {}
    for src, dst, _ in jobs:
        if dst is None:
            continue
        key = os.path.realpath(dst)
        if key in seen:
            print(f"cluster_convert.py: {shown_json(seen[key])} and {shown_json(src)} would both be written "
                  f"to {shown_json(dst)}; nothing was converted", file=sys.stderr)
            return 2
        seen[key] = src
    if links:
        print(f"cluster_convert.py: {links} symbolic link{'s' if links != 1 else ''} below the folders not followed",
              file=sys.stderr)

    from dask.distributed import Client, LocalCluster

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(cluster)
    counts = {"converted": 0, "copied": 0, "skipped": 0, "failed": 0, "up_to_date": 0}
    exit_status = 0
    try:
        # Files found unreadable before reading are reported here; the others
        # go to the workers in chunks, and come back in input order.
        work = [(i, src, dst) for i, (src, dst, error) in enumerate(jobs) if error is None]
        chunks = [work[i : i + CHUNK] for i in range(0, len(work), CHUNK)]
        futures = [
            client.submit(convert_chunk, [(src, dst) for _, src, dst in chunk], args.release, options, pure=False)
            for chunk in chunks
        ]
        done: dict[int, str] = {}
        next_chunk = 0
        for index, (src, dst, error) in enumerate(jobs):
            if error is not None:
                record_json = oldfmt.convert_unread(args.release, error, **options).json
            else:
                while index not in done:
                    for (i, _, _), record in zip(chunks[next_chunk], futures[next_chunk].result()):
                        done[i] = record
                    futures[next_chunk] = None
                    next_chunk += 1
                record_json = done.pop(index)
            text, record = line_of(record_json, src, dst)
            print(text, flush=False)
            counts[record["outcome"]] += 1
            exit_status = max(exit_status, 0 if record["outcome"] in ("converted", "copied") else 1)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    summary = dict(counts, dry_run=False, files=len(jobs), links_not_followed=links,
                   stale_temporaries_removed=0, summary=True)  # it removes no one else's temporaries
    print(json.dumps(summary, sort_keys=True, separators=(",", ":")), flush=True)
    return exit_status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
