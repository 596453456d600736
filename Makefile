# make demo: build everything and convert generated sample files of every kind.
# make test: build and run the whole test suite, normal and sanitizer builds.
# make fuzz: run every fuzz harness for FUZZ_SECONDS (default 60) each.
.PHONY: demo test fuzz
demo:
	bash scripts/demo.sh
test:
	bash scripts/test.sh
fuzz:
	bash scripts/fuzz.sh $${FUZZ_SECONDS:-60}
