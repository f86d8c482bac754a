# Front door: every target installs missing packages, configures and builds
# in its own folder under build/.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: all deps test tsan run bench fuzz fuzz-smoke clean

all: test

deps:
	@scripts/install-deps.sh

# The test builds link the engine's libraries shared: hundreds of test
# executables then take a fraction of the disk and of the link time.
build/debug/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build/debug $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DPEL_SANITIZE=ON -DPEL_SHARED_LIBS=ON

build/release/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

test: deps build/debug/build.ninja
	cmake --build build/debug -j $(JOBS)
	cd build/debug && ctest --output-on-failure -j $(JOBS) --timeout 300

build/tsan/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DPEL_TSAN=ON -DPEL_SHARED_LIBS=ON

# The tests labelled `threaded` (see cmake/Pellamor.cmake) under
# ThreadSanitizer; scripts/tsan.supp silences only libraries from outside.
TSAN_OPTIONS_ALL := suppressions=$(CURDIR)/scripts/tsan.supp halt_on_error=1 \
	second_deadlock_stack=1 history_size=4
tsan: deps build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS) --target pel_threaded_tests
	cd build/tsan && TSAN_OPTIONS="$(TSAN_OPTIONS_ALL)" \
	  ctest -L threaded --output-on-failure -j $(JOBS) --timeout 600

run: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target pellamor clock_assets pel-screenshot pel-desktop-demo
	scripts/run-clock.sh build/release

# One run of each benchmark, in their order. For steadier pair ratios on a
# host whose speed moves, BENCH_FLAGS="--benchmark_repetitions=5
# --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1
# --benchmark_report_aggregates_only=true" runs each five times among the
# others, and a pair's ratio is that of the two medians; the engine's heap is
# then shared with what ran before, which the heap rows show.
BENCH_FLAGS ?=
bench: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target pellamor_bench pellamor clock_assets pel-screenshot
	build/release/bench/pellamor_bench $(BENCH_FLAGS)
	scripts/bench-clock.sh build/release

# Fuzzing needs clang's libFuzzer; see fuzz/README.md.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DPEL_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS) --target pel_fuzz_targets

# A short run of every fuzz target from its seeds (scripts/fuzz-smoke.sh).
fuzz-smoke: fuzz
	FUZZ_JOBS=$(JOBS) scripts/fuzz-smoke.sh build/fuzz

clean:
	rm -rf build
