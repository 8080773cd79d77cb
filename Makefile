# make test: installs what is missing, builds, and runs the whole suite three ways
# (plain, address+undefined sanitizers, thread sanitizer; the real-time tests in the plain run only),
# then the fuzzers for a bounded time.
JOBS ?= $(shell nproc)
# The real-time tests judge delivery against the wall clock: they run after the rest, few at a time.
REALTIME_JOBS ?= 4
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=
# make run: the hub's folder (recordings and its files) and, when set, its listen address.
HUB_DIR ?= $(HOME)/.velqon-hub
LISTEN ?=

.PHONY: all setup build test test-plain test-sanitize test-thread fuzz bench run clean

all: build

setup:
	bash scripts/setup

build: setup
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test: test-plain test-sanitize test-thread fuzz

test-plain: build
	ctest --test-dir build --output-on-failure -j $(JOBS) -LE realtime
	ctest --test-dir build --output-on-failure -j $(REALTIME_JOBS) -L realtime

test-sanitize: setup
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE realtime

test-thread: setup
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE_THREAD=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -LE realtime

fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELQON_FUZZ=ON -DVELQON_TESTS=OFF -DVELQON_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	bash scripts/fuzz build-fuzz $(FUZZ_SECONDS)

bench: build
	bash scripts/bench build

# The hub in the foreground with its log on standard error; Ctrl-C stops it.
run: build
	mkdir -p -m 0700 "$(HUB_DIR)"
	VELQON_CONSOLE=1 exec build/programs/velqon-hub/velqon-hub -p "$(HUB_DIR)" $(if $(LISTEN),-l "$(LISTEN)")

clean:
	rm -rf build build-asan build-tsan build-fuzz
