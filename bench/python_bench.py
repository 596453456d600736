"""The Python side of scripts/bench-python.sh, with Debian's python3:

  python_bench.py loop RELEASE RUNS FILE...
      converts every file (held in memory) RUNS times over with
      oldfmt.convert(); prints the median, minimum and maximum time of one
      pass over all files in milliseconds, as oldfmt_bench_report does in C.
  python_bench.py threads RELEASE RUNS FILE CONVERSIONS
      CONVERSIONS conversions of FILE by one thread, then shared by two
      threads, taking turns RUNS times; prints for each the median, minimum
      and maximum time in milliseconds, then the median of the rounds'
      ratios (two threads / one), each round's two runs having seen the same
      load.
  python_bench.py cluster RELEASE RUNS OLDFMT FOLDER WORK
      `OLDFMT convert -r -j 2 --json` on FOLDER against oldfmt.convert_tree
      (jobs=2, each line written out) and against the cluster example on a
      LocalCluster of 2 worker processes (started first, and not timed),
      taking turns RUNS times, each into a new folder below WORK (removed
      between runs, untimed), after a warm-up on a few files; checks once
      that all three wrote the same files and lines; prints the time the
      cluster took to start, then for each the median, minimum and maximum
      time in seconds, then the medians of the rounds' ratios
      (convert_tree / command, cluster / command).
"""

import contextlib
import importlib.util
import pathlib
import shutil
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import oldfmt


def timed(runs, work):
    work()  # warm-up
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times), min(times), max(times)


def tree_of(folder):
    return {p.relative_to(folder): p.read_bytes() for p in sorted(pathlib.Path(folder).rglob("*")) if p.is_file()}


def cluster(release, runs, oldfmt_program, folder, work):
    from dask.distributed import LocalCluster

    root = pathlib.Path(__file__).resolve().parents[1]
    found = importlib.util.spec_from_file_location("cluster_convert", root / "examples" / "python" / "cluster_convert.py")
    example = importlib.util.module_from_spec(found)
    found.loader.exec_module(example)
    work = pathlib.Path(work)
    warm = work / "warm"
    warm.mkdir(parents=True, exist_ok=True)
    for path in sorted(pathlib.Path(folder).rglob("*"))[:40]:
        if path.is_file():
            shutil.copyfile(path, warm / path.name)

    def by_command(out, source):
        with open(out.with_suffix(".txt"), "wb") as lines:
            run = subprocess.run([oldfmt_program, "convert", "--json", "--release", release, "-r", "-j", "2", "-o",
                                  str(out), str(source)], stdout=lines, check=False)
        assert run.returncode in (0, 1), run.returncode  # 1: some file was skipped

    def by_tree(out, source):
        with open(out.with_suffix(".txt"), "w") as lines:
            run = oldfmt.convert_tree([source], release=release, output=out, jobs=2)
            for result in run:
                lines.write(result.json + "\n")
            lines.write(run.summary_json + "\n")

    def by_cluster(out, source, address):
        with open(out.with_suffix(".txt"), "w") as lines, contextlib.redirect_stdout(lines):
            status = example.main(["--release", release, "-r", "-o", str(out), "--scheduler", address, str(source)])
        assert status in (0, 1), status

    start = time.perf_counter()
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as local:
        started = time.perf_counter() - start
        address = local.scheduler_address
        by_command(work / "warm-cli", warm)
        by_cluster(work / "warm-cluster", warm, address)
        commands, trees, clusters = [], [], []
        for round_ in range(runs):
            for side, times in (("cli", commands), ("tree", trees), ("cluster", clusters)):
                out = work / side
                for old in (out, out.with_suffix(".txt")):
                    if old.is_dir():
                        shutil.rmtree(old)
                subprocess.run(["sync"], check=True)
                began = time.perf_counter()
                if side == "cli":
                    by_command(out, folder)
                elif side == "tree":
                    by_tree(out, folder)
                else:
                    by_cluster(out, folder, address)
                times.append(time.perf_counter() - began)
            if round_ == 0:
                for other in ("tree", "cluster"):
                    assert tree_of(work / "cli") == tree_of(work / other)
                    cli_lines = (work / "cli.txt").read_text().replace(str(work / "cli"), str(work / other))
                    assert cli_lines == (work / other).with_suffix(".txt").read_text()
    figures = [started]
    for times in (commands, trees, clusters):
        figures += [statistics.median(times), min(times), max(times)]
    figures += [statistics.median(t / o for o, t in zip(commands, trees)),
                statistics.median(c / o for o, c in zip(commands, clusters))]
    print(" ".join("%.3f" % f for f in figures))


def main(argv):
    mode, release, runs = argv[0], argv[1], int(argv[2])
    if mode == "cluster":
        cluster(release, runs, *argv[3:6])
        return
    if mode == "loop":
        files = []
        for path in argv[3:]:
            with open(path, "rb") as f:
                files.append(f.read())

        def work():
            for data in files:
                oldfmt.convert(data, release)

        result = timed(runs, work)
    else:
        with open(argv[3], "rb") as f:
            data = f.read()
        conversions = int(argv[4])
        pool = ThreadPoolExecutor(2)

        def convert(n):
            for _ in range(n):
                oldfmt.convert(data, release)

        def one_thread():
            convert(conversions)

        def two_threads():
            for future in [pool.submit(convert, conversions // 2) for _ in range(2)]:
                future.result()

        one_thread()
        two_threads()
        ones, twos = [], []
        for _ in range(runs):
            for work, times in ((one_thread, ones), (two_threads, twos)):
                start = time.perf_counter()
                work()
                times.append((time.perf_counter() - start) * 1e3)
        pool.shutdown()
        ratio = statistics.median(t / o for o, t in zip(ones, twos))
        print("%.3f %.3f %.3f %.3f %.3f %.3f %.3f" % (
            statistics.median(ones), min(ones), max(ones), statistics.median(twos), min(twos), max(twos), ratio))
        return
    print("%.3f %.3f %.3f" % result)


if __name__ == "__main__":
    main(sys.argv[1:])
