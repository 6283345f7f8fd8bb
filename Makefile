# Entry points for people: `make demo` and `make test` install what is
# missing, build, and run.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
RELEASE_BUILD ?= build-release
DEB_BUILD ?= build-deb
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)

.PHONY: deps build demo test sanitize fuzz install uninstall deb bench clean

SHELL := /bin/bash
# CMake names each object by its path under CMakeFiles/; the source path
# says the same in fewer columns. Sub-makes do not announce their folders.
# awk, because sed has no flag that makes it pass each line on at once on
# both GNU and macOS (-u is GNU's; macOS's -l is GNU's line width).
BUILD_LINES = awk '{ \
  if (match($$0, /(object|executable|library) (tests\/|bench\/)?CMakeFiles\/[^\/ ]+\.dir\//)) { \
    m = substr($$0, RSTART, RLENGTH); sub(/CMakeFiles\/[^\/ ]+\.dir\/$$/, "", m); \
    $$0 = substr($$0, 1, RSTART - 1) m substr($$0, RSTART + RLENGTH) \
  } \
  print; fflush() }'
CMAKE_BUILD = set -o pipefail; cmake --build
QUIET_MAKE = -- --no-print-directory

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@$(CMAKE_BUILD) $(BUILD) -j $(JOBS) $(QUIET_MAKE) | $(BUILD_LINES)

# Only the program it runs, built without a line of its own unless it fails.
demo: deps
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target tallyhaven-collect >$(BUILD)/demo-build.log 2>&1 \
	  || { cat $(BUILD)/demo-build.log; exit 1; }
	@scripts/demo $(BUILD)/tallyhaven-collect

test: build
	@scripts/run-tests $(BUILD) $(JOBS)

sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DTALLYHAVEN_SANITIZE=ON -DTALLYHAVEN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@$(CMAKE_BUILD) $(SANITIZE_BUILD) -j $(JOBS) $(QUIET_MAKE) | $(BUILD_LINES)
	@scripts/run-tests $(SANITIZE_BUILD) $(JOBS)

# libFuzzer targets (fuzz/) built with clang 16, each run for FUZZ_SECONDS.
fuzz:
	@scripts/install-deps --fuzz
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++-16 -DTALLYHAVEN_FUZZ=ON -DTALLYHAVEN_TESTS=OFF -DTALLYHAVEN_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz $(FUZZ_BUILD)

# A hardened Release build of the program alone, stripped on install; it
# needs none of the test-only packages. DESTDIR is honoured.
install:
	@scripts/install-deps --build
	@cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTALLYHAVEN_TESTS=OFF \
	  -DTALLYHAVEN_BENCH=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)
	@cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) --strip

# Removes what `make install` put under the prefix, as listed in
# $(RELEASE_BUILD)/install_manifest.txt (run it as the install ran: as root,
# or with sudo); the configuration and the state in your home folder stay.
# DESTDIR is honoured.
uninstall:
	@scripts/uninstall $(RELEASE_BUILD)/install_manifest.txt

# The Debian package, built from a copy of the sources so that the checkout
# stays clean; the .deb files land in $(DEB_BUILD)/.
deb:
	@scripts/install-deps --deb
	@JOBS=$(JOBS) scripts/build-deb $(DEB_BUILD)

bench: build
	@scripts/install-deps bench
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(RELEASE_BUILD) $(DEB_BUILD) $(FUZZ_BUILD)
