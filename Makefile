# Two commands set everything up: `make run` (the window) and `make test` (every test).
BUILD ?= build
WIN_BUILD ?= build-win
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

.PHONY: all deps configure build run test test-long bench robustness sanitize tsan fuzz clean windows

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

run: build
	./$(BUILD)/brevant

# Everything but the long end-to-end runs, which have their own label and target; then the
# Windows stage, when the cross compiler and Wine are there (the deps script installs them).
test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 300 -j2 -LE 'long|wine' $(CTEST_FLAGS)
	@if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then \
	  ./scripts/windows-stage.sh $(BUILD) $(WIN_BUILD); \
	else \
	  echo "No mingw-w64 or Wine: the Windows stage did not run (make windows installs them)"; \
	fi

# build-win/brevant-cli.exe and its tests, run under Wine, with downloads against the Linux
# box emulator.
windows: build
	./scripts/windows-stage.sh $(BUILD) $(WIN_BUILD)

# The Debian package, build/brevant_<version>_<arch>.deb, from what the build holds.
.PHONY: package
package: build
	cmake --build $(BUILD) --target package

test-long: build
	cd $(BUILD) && ctest --output-on-failure -L long $(CTEST_FLAGS)

bench: build
	./bench/run-benchmarks.sh $(BUILD)

# Faulty-line completion per method and bit error rate, aborts, long runs, fuzz figures.
ROBUSTNESS_RUNS ?= 100
robustness: build
	./bench/robustness.sh $(BUILD) $(ROBUSTNESS_RUNS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer. LeakSanitizer skips
# only what system libraries keep for good (the window's font cache): see the file.
sanitize: deps
	cmake -S . -B build-asan -G Ninja -DBREVANT_SANITIZE=address,undefined
	cmake --build build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/robustness/lsan.supp \
	  ctest --output-on-failure --timeout 600 -j2 -LE long

# Two threads share a session's values: the session framework, the command line and the
# end-to-end runs under ThreadSanitizer (without the window, whose toolkit is not built for it).
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DBREVANT_SANITIZE=thread -DBREVANT_GUI=OFF
	cmake --build build-tsan
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure --timeout 600 -j2 -LE long

# Every fuzz target for FUZZ_TIME seconds, or for FUZZ_RUNS executions when that is set,
# FUZZ_JOBS at a time (libFuzzer with ASan and UBSan, built by clang); FUZZ_TARGETS names
# some of them (without the fuzz_ prefix) to run only those.
FUZZ_TIME ?= 60
FUZZ_RUNS ?=
FUZZ_JOBS ?= 1
FUZZ_TARGETS ?=
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DBREVANT_FUZZ=ON \
	  -DBREVANT_SANITIZE=address,undefined -DBREVANT_GUI=OFF
	cmake --build build-fuzz
	./fuzz/run-fuzzers.sh build-fuzz $(FUZZ_TIME) "$(FUZZ_RUNS)" $(FUZZ_JOBS) "$(FUZZ_TARGETS)"

clean:
	rm -rf $(BUILD) $(WIN_BUILD) build-asan build-tsan build-fuzz
