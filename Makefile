# make run ARGS="<vantor arguments>"   installs what is missing, builds, runs vantor
# make test                            installs what is missing, builds, runs every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: setup build test run bench clean
.SILENT:

setup:
	bash scripts/setup.sh >&2

build: setup
	[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
	cmake --build $(BUILD) -j $(JOBS) >&2

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	./$(BUILD)/vantor $(ARGS)

bench: build
	bash scripts/bench-startup.sh $(BUILD)/vantor

clean:
	rm -rf $(BUILD)
