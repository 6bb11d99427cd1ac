# Everything a fresh machine needs is behind these two targets:
#   make demo   build, then run the plugin in a host and show its replies
#   make test   install what is missing, build, run every test
#   make fuzz SECONDS=N   fuzz the plugin for N seconds (default 60)
#   make bench            time the plugin against its floor and its peer
.PHONY: all demo test deps build clean fuzz bench instruction-counts

PRESET ?= default
BUILD_DIR := build/$(PRESET)

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --parallel

# The plain suite, the same suite under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and last a timed fuzz
# run, whose ctest summary closes the output.
test: build
	ctest --preset $(PRESET) --parallel 2
	cmake --preset asan
	cmake --build --preset asan --parallel 2
	ctest --preset asan --parallel 2
	cmake --preset tsan
	cmake --build --preset tsan --parallel 2
	ctest --preset tsan --parallel 2
	MARROWFINCH_FUZZ_SECONDS=$(SECONDS) ctest --preset fuzz

SECONDS ?= 60

fuzz: deps
	cmake --preset asan
	cmake --build --preset asan --parallel 2 --target fuzz_plugin
	sh fuzz/run_fuzzer.sh build/asan/fuzz/fuzz_plugin fuzz $(SECONDS)

bench: build
	$(BUILD_DIR)/bench/plugin_bench --benchmark_repetitions=9 \
	    --benchmark_enable_random_interleaving=true \
	    --benchmark_report_aggregates_only=true \
	    --benchmark_out=$(BUILD_DIR)/bench.json --benchmark_out_format=json
	@python3 bench/ratios.py $(BUILD_DIR)/bench.json

instruction-counts: build
	sh bench/instruction_counts.sh $(BUILD_DIR)/bench/instruction_count_driver

demo: build
	@echo
	$(BUILD_DIR)/examples/host_example $(BUILD_DIR)/src/libmarrowfinch.so

clean:
	rm -rf build
