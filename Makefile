# Tallix: top-level commands. Everything goes through the CMake presets.
#   make test      install what is missing, build every flavour, run all tests
#   make run       build and start the simulator window
#   make bench     run the benchmarks (not part of make test)
#   make firmware  build the board image and report flash, RAM and stack use
#   make coverage  the image's coverage by the scenarios and the board tests'
#                  scripts on the emulated board: build/coverage/index.html
#   make fault-check  plant each known firmware fault; each must fail a board test
#   (windows: the engine, tallix-headless.exe and tallix-bench.exe built with
#   MinGW-w64, their tests run under Wine; see docs/windows.md)
#   FUZZ_SECONDS=N how long each fuzz target runs in make test (default 20)
#   TEST_JOBS=N    tests run side by side in each flavour (default: the
#                  machine's cores; tests that need to run alone say so)

TEST_PRESETS := host board asan tsan fuzz windows
FUZZ_SECONDS ?= 20
TEST_JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps test run bench firmware coverage fault-check clean $(addprefix test-,$(TEST_PRESETS)) $(addprefix build-,$(TEST_PRESETS))

all: test

deps:
	@tools/setup/install-deps.sh

$(addprefix build-,$(TEST_PRESETS)): build-%: deps
	cmake --preset $* -DTALLIX_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build --preset $*

# The host flavours run the board image on the emulated core.
build-host build-asan build-tsan: build-board

$(addprefix test-,$(TEST_PRESETS)): test-%: build-%
	ctest --preset $* -j $(TEST_JOBS)

test: $(addprefix test-,$(TEST_PRESETS))
	@echo "All test flavours passed: $(TEST_PRESETS)"

bench: build-host build-windows
	@for b in $$(find build/host/bench -type f -name '*_bench' -perm -u+x | sort); do echo "== $$b"; "$$b" || exit 1; done
	@for b in $$(find build/windows/bench -type f -name '*_bench.exe' | sort); do echo "== $$b (under Wine)"; cmake/mingw-wine-run.sh "$$b" || exit 1; done

run: build-host
	@tools/run-simulator.sh

coverage: build-host
	@tools/coverage.sh

# Every fault of firmware/faults/ planted in turn: each must fail the board suite.
fault-check: build-host
	@tools/faults/fault_check.py --build build/host

firmware: build-board
	@cmake --build --preset board --target firmware_report

clean:
	rm -rf build
