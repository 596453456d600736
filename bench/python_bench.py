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
