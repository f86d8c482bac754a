# Front door: every target installs missing packages, configures and builds
# in its own folder under build/.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: all deps test run bench fuzz clean

all: test

deps:
	@scripts/install-deps.sh

build/debug/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build/debug $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DPEL_SANITIZE=ON

build/release/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

test: deps build/debug/build.ninja
	cmake --build build/debug -j $(JOBS)
	cd build/debug && ctest --output-on-failure -j $(JOBS) --timeout 300

run: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target pellamor pel-screenshot pel-desktop-demo
	scripts/run-clock.sh build/release

bench: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target pellamor_bench
	build/release/bench/pellamor_bench

# Fuzzing needs clang's libFuzzer; see fuzz/README.md.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DPEL_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS)

clean:
	rm -rf build
