"""The Python side of scripts/bench-python.sh, with Debian's python3:

  python_bench.py loop RELEASE RUNS FILE...
      converts every file (held in memory) RUNS times over with
      oldfmt.convert(); prints the median, minimum and maximum time of one
      pass over all files in milliseconds, as oldfmt_bench_report does in C.
  python_bench.py threads RELEASE RUNS FILE THREADS CONVERSIONS
      CONVERSIONS conversions of FILE shared by THREADS threads; prints the
      median, minimum and maximum time of the whole in milliseconds.
"""

import statistics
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


def main(argv):
    mode, release, runs = argv[0], argv[1], int(argv[2])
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
        threads, conversions = int(argv[4]), int(argv[5])
        share = conversions // threads
        pool = ThreadPoolExecutor(threads)

        def one_thread():
            for _ in range(share):
                oldfmt.convert(data, release)

        def work():
            for future in [pool.submit(one_thread) for _ in range(threads)]:
                future.result()

        result = timed(runs, work)
        pool.shutdown()
    print("%.3f %.3f %.3f" % result)


if __name__ == "__main__":
    main(sys.argv[1:])
