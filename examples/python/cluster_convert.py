#!/usr/bin/python3
"""cluster_convert.py: converts files and folder trees on a dask.distributed
cluster, as `oldfmt convert --json` does on one machine, by the same engine.

    cluster_convert.py --release R -o OUTDIR [--kind K [--force]]
                       [--ignore-checksum] [--lossless] [-r]
                       [--include GLOB] [--exclude GLOB] [--update]
                       [--no-keep-time] [--dry-run] [--scheduler ADDRESS]
                       [--timeout SECONDS] [--workers N] [--batch N] PATH...

The library's batch engine plans the run once, here: the walk of the folders
given with -r (regular files in byte order, symbolic links not followed and
counted, the output folder and temporaries never taken), the --include and
--exclude rules in their order, the first that matches deciding, every
output's name, and the check that no two inputs share an output. A plan that
does not hold is refused before anything is written.

The workers then each run the engine on batches of the planned (input, output)
pairs (--batch files each): they read their files and write the outputs
themselves, made durable a batch at a time, with their inputs' times (unless
--no-keep-time); with --update an output that has its input's time is left
as it is. So the folders must be on a file system that every worker sees.
Without --scheduler a LocalCluster of --workers processes (default: the
number of cores) is started here.

Prints one JSON line per file in input order, the same line as
`oldfmt convert --json`, then the summary line with the same counts. Exit
status: 0 when every file was converted, copied or up to date, 1 when any was
skipped or failed, 2 for a usage error, a plan that does not hold, or a
scheduler that cannot be reached.
"""

from __future__ import annotations

import argparse
import json
import os
import sys

import oldfmt

PROG = "cluster_convert.py"


def convert_batch(inputs: list[bytes], outputs: list[bytes], options: dict) -> tuple[list[tuple[str, str, int]], int]:
    """Runs on a worker: the engine on one batch of planned pairs; per file
    its line, outcome and exit status, and the temporaries of killed runs
    that the engine removed."""
    import oldfmt as worker_oldfmt  # the worker's own copy of the module

    with worker_oldfmt.convert_tree(inputs, outputs=outputs, jobs=1, **options) as run:
        records = [(r.json, r.outcome, r.exit_status) for r in run]
    return records, run.summary["stale_temporaries_removed"] if run.summary else 0


class Parser(argparse.ArgumentParser):
    """Usage errors in one line, exit status 2."""

    def error(self, message: str) -> None:  # type: ignore[override]
        print(f"{PROG}: {message} (see --help)", file=sys.stderr)
        raise SystemExit(2)


def positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds") from None
    if not value > 0:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number of seconds")
    return value


def parse(argv: list[str]) -> argparse.Namespace:
    parser = Parser(prog=PROG, description=__doc__.split("\n\n")[0])
    parser.add_argument("--release", required=True)
    parser.add_argument("-o", dest="out", required=True, help="the output folder")
    parser.add_argument("--kind")
    parser.add_argument("--force", action="store_true")
    parser.add_argument("--ignore-checksum", action="store_true")
    parser.add_argument("--lossless", action="store_true")
    parser.add_argument("-r", dest="recursive", action="store_true")
    # Both kinds of rule go to one list, so that their order is kept.
    parser.add_argument("--include", dest="filters", action="append", type=lambda p: ("+", os.fsencode(p)),
                        default=[], metavar="GLOB")
    parser.add_argument("--exclude", dest="filters", action="append", type=lambda p: ("-", os.fsencode(p)),
                        default=[], metavar="GLOB")
    parser.add_argument("--update", action="store_true")
    parser.add_argument("--no-keep-time", action="store_true")
    parser.add_argument("--dry-run", action="store_true")
    parser.add_argument("--scheduler", help="the address of a running scheduler")
    parser.add_argument("--timeout", type=seconds, default=5.0, help="seconds to wait for the scheduler (default 5)")
    parser.add_argument("--workers", type=positive, default=os.cpu_count() or 1, help="LocalCluster processes")
    parser.add_argument("--batch", type=positive, default=500, help="files per task (default 500)")
    parser.add_argument("paths", nargs="+", type=os.fsencode, metavar="PATH")
    return parser.parse_args(argv)


def main(argv: list[str]) -> int:
    try:
        args = parse(argv)
    except SystemExit as e:
        return 2 if e.code else 0
    options = {
        "release": args.release, "kind": args.kind, "force": args.force, "ignore_checksum": args.ignore_checksum,
        "lossless": args.lossless, "update": args.update, "keep_time": not args.no_keep_time, "dry_run": args.dry_run,
    }
    try:
        plan = oldfmt.convert_tree(args.paths, output=os.fsencode(args.out), recursive=args.recursive,
                                   filters=args.filters, jobs=1, **options)
    except ValueError as e:  # a wrong option, or a plan that does not hold (PlanError: one line per reason)
        for line in str(e).splitlines():
            print(f"{PROG}: {line.removeprefix('oldfmt: ')}", file=sys.stderr)
        return 2
    with plan:
        items = plan.items()
        links = plan.links_not_followed
    if links:
        print(f"{PROG}: {links} symbolic link{'s' if links != 1 else ''} below the folders not followed",
              file=sys.stderr)

    from dask.distributed import Client, LocalCluster

    cluster = None
    if args.scheduler:
        try:
            client = Client(args.scheduler, timeout=args.timeout)
        except (OSError, ValueError, TypeError) as e:  # refused, timed out, or no address
            print(f"{PROG}: cannot reach the scheduler at {args.scheduler}: {e}", file=sys.stderr)
            return 2
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(cluster)
    counts = {"converted": 0, "copied": 0, "skipped": 0, "failed": 0, "up_to_date": 0}
    exit_status = 0
    stale = 0
    futures: list = []  # per batch its future; per file without an output its path
    try:
        # Consecutive files go together, so that the lines come back in input
        # order a batch at a time. A file without an output (a folder that
        # could not be listed, or one given without -r) is told here, by the
        # engine on that one path (nothing below it taken).
        for start in range(0, len(items), args.batch):
            share = items[start : start + args.batch]
            while share:
                if share[0][1] is None:
                    futures.append(share[0][0])
                    share = share[1:]
                    continue
                end = next((i for i, (_, o) in enumerate(share) if o is None), len(share))
                futures.append(client.submit(convert_batch, [i for i, _ in share[:end]], [o for _, o in share[:end]],
                                             options, pure=False))
                share = share[end:]
        out = sys.stdout
        for index, future in enumerate(futures):
            if isinstance(future, bytes):
                with oldfmt.convert_tree(future, output=os.fsencode(args.out), recursive=args.recursive,
                                         filters=[("-", "*")], jobs=1, **options) as one:
                    records, removed = [(r.json, r.outcome, r.exit_status) for r in one], 0
            else:
                records, removed = future.result()
            futures[index] = None  # its results are not kept on the cluster
            stale += removed
            for line, outcome, status in records:
                out.write(line + "\n")
                counts[outcome] += 1
                exit_status = max(exit_status, status)
    finally:
        # Nothing left running on the workers, then the client before the
        # cluster: the workers then stop at once, without being killed.
        client.cancel([f for f in futures if f is not None and not isinstance(f, bytes)])
        client.close()
        if cluster is not None:
            cluster.close()
    summary = dict(counts, dry_run=args.dry_run, files=len(items), links_not_followed=links,
                   stale_temporaries_removed=stale, summary=True)
    print(json.dumps(summary, sort_keys=True, separators=(",", ":")), flush=True)
    return exit_status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
