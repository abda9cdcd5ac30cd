# make run   - install what is missing, build, start the program
# make test  - install what is missing, build, run every test
# make install [PREFIX=/usr/local] [DESTDIR=] - the program, its menu entry, icon and metadata
# make uninstall - removes what the last `make install` put there
# make package - the Debian package quorrin_<version>_<arch>.deb in the build folder
# make fuzz  - build the fuzz harnesses with clang, run each FUZZ_SECONDS (60)
# make windows - cross-build build-windows/quorrin.exe for 64-bit Windows
# make test-windows - the tests built for Windows, run under Wine
# make package-windows - build-windows/quorrin-<version>-windows-x64.zip
BUILD      ?= build
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all bootstrap configure build test run install uninstall package bench test-sanitize test-tsan fuzz clean \
	bootstrap-windows configure-windows windows test-windows package-windows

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

# Only what gets installed is built (not the tests). The binary is stripped
# on the way; DESTDIR stages the files elsewhere.
INSTALLED_TARGETS = quorrin quorrin_icons

# The list of installed files is kept apart from CMake's own manifest,
# which every `cmake --install` (the packaging tests' too) rewrites.
INSTALLED_LIST = $(BUILD)/installed_by_make.txt

install: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALLED_TARGETS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip
	awk -v d="$(DESTDIR)" '{ print d $$0 }' $(BUILD)/install_manifest.txt > $(INSTALLED_LIST)

uninstall:
	@test -f $(INSTALLED_LIST) || { echo "nothing installed from $(BUILD) (no $(INSTALLED_LIST))" >&2; exit 1; }
	xargs -r -d '\n' rm -fv -- < $(INSTALLED_LIST)
	rm -f $(INSTALLED_LIST)

package: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALLED_TARGETS)
	cd $(BUILD) && cpack -G DEB

bench: bootstrap
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORRIN_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	bash scripts/run-bench.sh build-bench

# AddressSanitizer + UndefinedBehaviorSanitizer in a tree of their own.
test-sanitize: bootstrap
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORRIN_SANITIZE=address -DQUORRIN_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 bash scripts/run-tests.sh build-asan

# ThreadSanitizer in a tree of its own. GLib, GTK, WebKit and the other
# system libraries are not instrumented: their own locking is invisible to
# it, so what it would see inside them is left out.
test-tsan: bootstrap
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORRIN_SANITIZE=thread -DQUORRIN_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1" bash scripts/run-tests.sh build-tsan

# libFuzzer harnesses (fuzz/) in a clang tree of their own; not part of test.
# FUZZ_SECONDS per harness; FUZZ_TARGETS limits the run to some harnesses.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz:
	@bash scripts/bootstrap.sh fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) bash scripts/fuzz.sh build-fuzz $(FUZZ_TARGETS)

# ---- Windows, cross-built with mingw-w64 and tested under Wine --------------
WINDOWS_BUILD ?= build-windows

bootstrap-windows: bootstrap
	@bash scripts/bootstrap-windows.sh

configure-windows:
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQUORRIN_BENCH=OFF \
	  -DQUORRIN_FAKE_BINARY_DIR=$(abspath $(BUILD)) $(CMAKE_ARGS)

windows: bootstrap-windows configure-windows
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target quorrin_windows

# The Windows program's tests start the Linux build's fakes.
test-windows: bootstrap-windows configure-windows configure
	cmake --build $(BUILD) -j $(JOBS) --target fake_chat_server
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	bash scripts/run-tests-windows.sh $(WINDOWS_BUILD)

package-windows: windows
	cmake --build $(WINDOWS_BUILD) --target quorrin_windows_zip

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz build-windows
