# Everything a fresh machine needs is behind these two targets:
#   make demo   build, then run the plugin in vesk-host and show its replies
#   make test   install what is missing, build, run every test
.PHONY: all demo test test-windows deps build clean

PRESET ?= default
BUILD_DIR := build/$(PRESET)

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --parallel

test: build
	ctest --preset $(PRESET) --parallel 2
	@$(MAKE) --no-print-directory test-windows

# The shipped form: the Windows x64 DLL, cross-built with MinGW-w64 and tested
# under Wine (the build creates Wine's prefix inside the build tree).
test-windows: deps
	cmake --preset windows-x64
	cmake --build --preset windows-x64 --parallel 2
	ctest --preset windows-x64 --parallel 2

demo: build
	@echo
	$(BUILD_DIR)/host/vesk-host/vesk-host run --script examples/demo.events $(BUILD_DIR)/src/libmarrowfinch.so

clean:
	rm -rf build
