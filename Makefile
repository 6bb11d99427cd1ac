# Everything a fresh machine needs is behind these two targets:
#   make demo   build, then run the plugin in vesk-host and show its replies
#   make test   install what is missing, build, run every test
# and, for the people working on the plugin:
#   make fuzz SECONDS=N   fuzz the plugin for N seconds (default 60)
#   make bench            time the plugin against its floor and its peers, and chart it
#   make dll-bench        time the Windows DLL against a GCC build, under Wine
#   make compiler-bench   time a Clang build of the plugin against the GCC one
#   make instruction-counts   per-call instruction counts under callgrind
#   make reproducible-check   build the release twice, compare, print SHA-256s
#   make fresh-machine-check  both commands above in a throwaway Debian root
#   make mutation-check       plant faults one by one, see which tests catch them
.PHONY: all demo test deps demo-deps build clean fuzz bench dll-bench compiler-bench \
        instruction-counts \
        reproducible-check fresh-machine-check mutation-check

MAKEFLAGS += --no-print-directory

PRESET ?= default
BUILD_DIR := build/$(PRESET)
SECONDS ?= 60
# Jobs for builds and tests: the cores this process may run on, unless set
# (make test JOBS=2). The suite's budget is for two cores.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
export JOBS

all: build

deps:
	@sh scripts/install-deps.sh test

demo-deps:
	@sh scripts/install-deps.sh demo

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --parallel $(JOBS)

# Every leg in turn: the demo; the plain suite with lint; each x86-64 echo
# path on an emulated processor that has it; the same suite
# under AddressSanitizer with UndefinedBehaviorSanitizer; the threaded tests
# under ThreadSanitizer; the Windows DLL under Wine; the Linux aarch64
# library under qemu; and beside those three, a timed fuzz run on the
# AddressSanitizer build. It closes with a table of the
# legs' times and counts, and a last line that adds them all up. While
# changing a file: cmake --build --preset default && ctest --preset quick
test: deps
	@MARROWFINCH_FUZZ_SECONDS=$(SECONDS) sh scripts/run-all-tests.sh

fuzz: deps
	cmake --preset asan
	cmake --build --preset asan --parallel $(JOBS) --target fuzz_plugin
	sh fuzz/run_fuzzer.sh build/asan/fuzz/fuzz_plugin fuzz $(SECONDS)

# The chart is drawn by Debian's python3, for its python3-matplotlib (a
# python3 found first on PATH may lack it).
DEBIAN_PYTHON ?= /usr/bin/python3
bench: build
	$(BUILD_DIR)/bench/plugin_bench --benchmark_repetitions=9 \
	    --benchmark_enable_random_interleaving=true \
	    --benchmark_report_aggregates_only=true \
	    --benchmark_out=$(BUILD_DIR)/bench.json --benchmark_out_format=json
	@python3 bench/ratios.py $(BUILD_DIR)/bench.json
	@$(DEBIAN_PYTHON) bench/chart.py $(BUILD_DIR)/bench.json $(BUILD_DIR)/bench.svg

# The shipped DLL's entry points against a GCC (MinGW-w64) build of the same
# source, in one run under Wine; pin it to one core (taskset -c N make
# dll-bench). DLL_BENCH_FLAGS="--rounds 21" and the like go to the driver.
WINDOWS_DIR := build/windows-x64
dll-bench: deps
	cmake --preset windows-x64
	cmake --build --preset windows-x64 --parallel $(JOBS) --target library_bench
	cd $(WINDOWS_DIR) && WINEPREFIX=$$PWD/wine-prefix WINEDEBUG=-all \
	    sh ../../cmake/run-under-wine.sh wineserver wine bench/library_bench.exe \
	    --goal ping=1.15 --goal all=1.0 $(DLL_BENCH_FLAGS) \
	    gcc=bin/marrowfinch_gcc.dll shipped=bin/marrowfinch.dll

# The plugin built by Clang against the GCC build, both Linux shared objects,
# in one run (build/clang: the plugin alone, optimised as the default preset;
# configured afresh each time, so that no cached setting of an earlier one
# stays).
CLANG_DIR := build/clang
compiler-bench: build
	cmake --fresh -S . -B $(CLANG_DIR) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARROWFINCH_WERROR=ON -DMARROWFINCH_BUILD_TESTS=OFF \
	    -DMARROWFINCH_BUILD_BENCHMARKS=OFF
	cmake --build $(CLANG_DIR) --parallel $(JOBS) --target marrowfinch
	cmake --build --preset $(PRESET) --target library_bench
	$(BUILD_DIR)/bench/library_bench --goal "echo mixed=1.05" $(DLL_BENCH_FLAGS) \
	    gcc=$(BUILD_DIR)/src/libmarrowfinch.so clang=$(CLANG_DIR)/src/libmarrowfinch.so

instruction-counts: build
	sh bench/instruction_counts.sh $(BUILD_DIR)/bench/instruction_count_driver

# Only what the demo runs, in its own quick build (build/demo: optimised,
# no tests, vesk-host in unity batches), with the build's chatter kept in a
# log that is shown when something goes wrong.
DEMO_DIR := build/demo
DEMO_LOG := build/demo.log
demo: demo-deps
	@mkdir -p build
	@echo "building the plugin and vesk-host (log: $(DEMO_LOG))"
	@{ cmake --preset demo && cmake --build --preset demo --parallel $(JOBS); \
	 } >$(DEMO_LOG) 2>&1 || { tail -n 40 $(DEMO_LOG); exit 1; }
	@echo "vesk-host run --script examples/demo.events libmarrowfinch.so"
	@$(DEMO_DIR)/host/vesk-host/vesk-host run --script examples/demo.events \
	    $(DEMO_DIR)/src/libmarrowfinch.so

reproducible-check: deps
	sh scripts/reproducible-check.sh

fresh-machine-check:
	@sh scripts/fresh-machine-check.sh

# Plants each fault of scripts/mutations.txt (the plugin),
# scripts/mutations-host.txt (the checker) and scripts/mutations-host-library.txt
# (the host library) in a copy of the tree and runs the tests that can see it
# (long; not part of CI).
mutation-check: deps
	python3 scripts/mutation-check.py

clean:
	rm -rf build
