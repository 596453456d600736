# make demo: build everything and convert generated sample files of every kind.
# make test: build and run the whole test suite: normal, sanitizer and s390x (big-endian, qemu-user) builds.
# make fuzz: run every fuzz harness for FUZZ_SECONDS (default 60) each.
# make bench: every tool against the floor of its work, BENCH_RUNS (default 31) timed runs each.
.PHONY: demo test fuzz bench
demo:
	bash scripts/demo.sh
test:
	bash scripts/test.sh
fuzz:
	bash scripts/fuzz.sh $${FUZZ_SECONDS:-60}
bench:
	bash scripts/bench.sh $${BENCH_RUNS:-31}
