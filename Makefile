# Two commands set everything up: `make run` (the window) and `make test` (every test).
BUILD ?= build
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

.PHONY: all deps configure build run test test-long bench clean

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

# Everything but the long end-to-end runs, which have their own label and target.
test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 300 -j2 -LE long $(CTEST_FLAGS)

test-long: build
	cd $(BUILD) && ctest --output-on-failure -L long $(CTEST_FLAGS)

bench: build
	./bench/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD)
