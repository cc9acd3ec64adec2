# make run ARGS="<vantor arguments>"   installs what the program needs, builds it, runs vantor
# make test                            installs what the tests need too, builds everything, runs every test
# make sanitize                        runs the fuzz targets over their seeds, built with the sanitizers
# make sanitize-all                    builds everything with the sanitizers, runs every test
# make clang                           builds everything with clang in build-clang/, runs every test
#                                       (another clang: make clang CC=clang-16 CXX=clang++-16)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
# make clang's compilers: clang and clang++ unless CC and CXX are given on the command line or
# in the environment (make's own defaults, cc and g++, do not count), and its build directory,
# named after the C++ compiler so that each clang keeps its own (build-clang, build-clang-16).
CLANG_CC := $(if $(filter default undefined,$(origin CC)),clang,$(CC))
CLANG_CXX := $(if $(filter default undefined,$(origin CXX)),clang++,$(CXX))
CLANG_BUILD ?= build-$(subst clang++,clang,$(notdir $(CLANG_CXX)))
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# How every build directory is configured; each adds its own -B and options.
CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Release

.PHONY: setup setup-tests configure configure-tests configure-sanitize program build test sanitize sanitize-all clang run bench clean
.SILENT:

setup:
	bash scripts/setup.sh >&2

setup-tests:
	bash scripts/setup.sh --tests >&2

# The program alone needs neither GoogleTest nor cpp-httplib: a new build directory is
# configured without the tests. One already configured, with or without them, is kept.
configure: setup
	[ -f $(BUILD)/build.ninja ] || $(CONFIGURE) -B $(BUILD) -DVANTOR_BUILD_TESTS:BOOL=OFF >&2

# A build directory configured without the tests (by make run) is configured again with them.
configure-tests: setup-tests
	if [ ! -f $(BUILD)/build.ninja ] || ! grep -qx 'VANTOR_BUILD_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt 2>/dev/null; then \
	  $(CONFIGURE) -B $(BUILD) -DVANTOR_BUILD_TESTS:BOOL=ON >&2; \
	fi

# The program alone: no test source is compiled.
program: configure
	cmake --build $(BUILD) --target vantor -j $(JOBS) >&2

# The program, its test-mode twin and the tests.
build: configure-tests
	cmake --build $(BUILD) -j $(JOBS) >&2

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A build directory of its own with the address and undefined-behaviour sanitizers
# (VANTOR_SANITIZE) on every target of ours.
configure-sanitize: setup-tests
	if ! grep -qx 'VANTOR_SANITIZE:BOOL=ON' $(SANITIZE_BUILD)/CMakeCache.txt 2>/dev/null; then \
	  $(CONFIGURE) -B $(SANITIZE_BUILD) -DVANTOR_BUILD_TESTS:BOOL=ON -DVANTOR_SANITIZE:BOOL=ON >&2; \
	fi

# How the sanitized tests run: leaks are not looked for (a test program, or the program it
# runs, that ends with memory still held is not at fault), every finding of undefined
# behaviour stops the program with its stack, and a finding of either sanitizer fails the test.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# The fuzz targets and the layer libraries they link, run over their seeds: a fault a seed
# meets stops its target and fails the run. Nothing else of the tree is built.
sanitize: configure-sanitize
	cmake --build $(SANITIZE_BUILD) --target fuzzers -j $(JOBS) >&2
	cd $(SANITIZE_BUILD) && ctest -R '^fuzz_' --output-on-failure -j $(JOBS)

# Every target and every test (the fuzz targets' seed runs among them), in the same build
# directory: a fault any test meets, in the test program or in a program it runs, fails it.
sanitize-all: configure-sanitize
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) >&2
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

# Every target and every test, built by clang with the project's warnings as errors, in a build
# directory of its own; one configured with another compiler is configured afresh.
clang: setup-tests
	$(CLANG_CXX) --version 2>/dev/null | grep -q clang || { echo "make clang: $(CLANG_CXX) is not a clang" >&2; exit 1; }
	if ! grep -qx "CMAKE_CXX_COMPILER:FILEPATH=$$(command -v $(CLANG_CXX))" $(CLANG_BUILD)/CMakeCache.txt 2>/dev/null || \
	   ! grep -qx 'VANTOR_BUILD_TESTS:BOOL=ON' $(CLANG_BUILD)/CMakeCache.txt; then \
	  CC=$(CLANG_CC) CXX=$(CLANG_CXX) $(CONFIGURE) --fresh -B $(CLANG_BUILD) -DVANTOR_BUILD_TESTS:BOOL=ON >&2; \
	fi
	cmake --build $(CLANG_BUILD) -j $(JOBS) >&2
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS)

run: program
	./$(BUILD)/vantor $(ARGS)

bench: program
	bash scripts/setup.sh --bench >&2
	bash scripts/bench-startup.sh $(BUILD)/vantor

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(CLANG_BUILD)
