# make demo: build everything and convert generated sample files of every kind.
# make test: build and run the whole test suite, normal and sanitizer builds.
.PHONY: demo test
demo:
	bash scripts/demo.sh
test:
	bash scripts/test.sh
