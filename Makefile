# make run   - install what is missing, build, start the program
# make test  - install what is missing, build, run every test
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all bootstrap configure build test run bench test-sanitize test-tsan clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

# Re-run every time (it is quick): a new source folder needs a configure.
configure:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: bootstrap build
	bash scripts/run-tests.sh $(BUILD)

# The window with a display (DISPLAY or WAYLAND_DISPLAY), else the page in a
# browser through `quorrin serve --open`.
run: bootstrap build
	@bash scripts/run.sh $(BUILD) $(ARGS)

bench: bootstrap
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORRIN_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	bash scripts/run-bench.sh build-bench

# AddressSanitizer + UndefinedBehaviorSanitizer in a tree of their own.
test-sanitize: bootstrap
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORRIN_SANITIZE=address -DQUORRIN_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 bash scripts/run-tests.sh build-asan

# ThreadSanitizer in a tree of its own.
test-tsan: bootstrap
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORRIN_SANITIZE=thread -DQUORRIN_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 bash scripts/run-tests.sh build-tsan

clean:
	rm -rf build build-asan build-tsan build-bench
