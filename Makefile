# Everything a fresh machine needs is behind these two targets:
#   make demo   build, then run the plugin in vesk-host and show its replies
#   make test   install what is missing, build, run every test
# and, for the people working on the plugin:
#   make fuzz SECONDS=N   fuzz the plugin for N seconds (default 60)
#   make bench            time the plugin against its floor and its peer
#   make instruction-counts   per-call instruction counts under callgrind
#   make reproducible-check   build the release twice, compare, print SHA-256s
#   make fresh-machine-check  both commands above in a throwaway Debian root
#   make mutation-check       plant faults one by one, see which tests catch them
.PHONY: all demo test deps demo-deps build clean fuzz bench instruction-counts \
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

bench: build
	$(BUILD_DIR)/bench/plugin_bench --benchmark_repetitions=9 \
	    --benchmark_enable_random_interleaving=true \
	    --benchmark_report_aggregates_only=true \
	    --benchmark_out=$(BUILD_DIR)/bench.json --benchmark_out_format=json
	@python3 bench/ratios.py $(BUILD_DIR)/bench.json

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
