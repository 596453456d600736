# The entry points; each target runs a script in scripts/. Plain `make` lists them.
# The scripts install missing Debian packages with apt-get, and say so first.
PREFIX ?= /usr/local
BUILD_TYPE ?= Release

.PHONY: help demo test stress fuzz bench package wheel install web clean
help:
	@echo "make demo      build the tools, oldfmt and the sample program (nothing else) into build/demo-bin,"
	@echo "               convert generated sample files (build/demo): one line per file, then a tour of"
	@echo "               oldfmt (DEMO_HEX=1 adds hex dumps of the headers and bodies)"
	@echo "make test      build and run the whole test suite: a normal build (build/normal), one with"
	@echo "               AddressSanitizer and UndefinedBehaviorSanitizer (build/asan), the WebAssembly module and"
	@echo "               page (build/web, in Node.js and headless Chromium), the thread tests"
	@echo "               with ThreadSanitizer (build/tsan), and a big-endian s390x cross build run under"
	@echo "               qemu-user (build/s390x)"
	@echo "make stress    the whole fault matrix (build/normal): every I/O call of the nine tools, of"
	@echo "               oldfmt convert on 20 files and of oldfmt_write_file fails in turn (EIO, ENOSPC,"
	@echo "               EINTR, a short transfer) or crashes the run; prints the totals (files lost: 0)"
	@echo "make fuzz      build the libFuzzer harnesses with clang and run each for FUZZ_SECONDS (default 60)"
	@echo "make bench     time every tool against the floor of its work, BENCH_RUNS (default 31) runs each;"
	@echo "               then oldfmt on folders, the WebAssembly build against the native library, and"
	@echo "               the Python module against C and its cluster example beside oldfmt convert -j 2"
	@echo "make package   build the Debian packages liboldfmt<N>, liboldfmt-dev, oldfmt and python3-oldfmt"
	@echo "               into build/package"
	@echo "make wheel     build the Python module's wheel, with liboldfmt.so.2 beside the module, into build/"
	@echo "               (scripts/wheel.sh; pip installs it into any Python 3, offline)"
	@echo "make install   build (BUILD_TYPE, default Release) and install the tools, the library, its header,"
	@echo "               CMake package, oldfmt.pc, the man pages and the Python module under PREFIX"
	@echo "               (default /usr/local);"
	@echo "               DESTDIR is honoured"
	@echo "make web       build the WebAssembly library, the npm package and the static page into build/web"
	@echo "               (scripts/web.sh; zlib from Debian's source of the installed zlib1g, built with emcc)"
	@echo "make clean     remove build/ (every build directory, the demo and benchmark files)"
demo:
	bash scripts/demo.sh $${DEMO_HEX:+--hex}
test:
	bash scripts/test.sh
stress:
	bash scripts/stress.sh
fuzz:
	bash scripts/fuzz.sh $${FUZZ_SECONDS:-60}
bench:
	bash scripts/bench.sh $${BENCH_RUNS:-31}
package:
	bash scripts/package.sh
web:
	bash scripts/web.sh
wheel:
	bash scripts/wheel.sh
install:
	bash scripts/install-deps.sh
	cmake -S . -B build/install -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DBUILD_TESTING=OFF -DOLDFMT_DEV_PROGRAMS=OFF >/dev/null
	cmake --build build/install
	cmake --install build/install --prefix $(PREFIX)
clean:
	rm -rf build
