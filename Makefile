# make run ARGS="<vantor arguments>"   installs what is missing, builds the program, runs vantor
# make test                            installs what is missing, builds everything, runs every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: setup configure program build test run bench clean
.SILENT:

setup:
	bash scripts/setup.sh >&2

configure: setup
	[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >&2

# The program alone: no test source is compiled.
program: configure
	cmake --build $(BUILD) --target vantor -j $(JOBS) >&2

# The program, its test-mode twin and the tests.
build: configure
	cmake --build $(BUILD) -j $(JOBS) >&2

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: program
	./$(BUILD)/vantor $(ARGS)

bench: program
	bash scripts/bench-startup.sh $(BUILD)/vantor

clean:
	rm -rf $(BUILD)
