# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test bench clean sanitize-build test-sanitize test-asan test-tsan fuzz test-crash test-browser bench-load
.PHONY: deps-windows windows windows-package windows-test windows-installer windows-installer-test

all: build

deps:
	scripts/install-deps

# CMAKE_ARGS passes further settings (CI: -DAGENT_BUILD_BENCH=OFF).
configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps build
	./$(BUILD_DIR)/local_agent

test: deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps build
	bench/run-all

# Checked builds, each in a folder of its own, with Debian's clang: -O1 with
# line tables only keeps them quick to build and their reports readable.
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
CHECKED_FLAGS = -O1 -gline-tables-only
CHECKED_CMAKE = CC=clang CXX=clang++ cmake -DCMAKE_BUILD_TYPE=Debug \
	-DCMAKE_C_FLAGS_DEBUG="$(CHECKED_FLAGS)" -DCMAKE_CXX_FLAGS_DEBUG="$(CHECKED_FLAGS)" -DAGENT_BUILD_BENCH=OFF
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan_suppressions.txt
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/tests/lsan_suppressions.txt:print_suppressions=0

# One AddressSanitizer + UndefinedBehaviorSanitizer build serves the whole
# test suite and the fuzz targets (fuzz/).
sanitize-build: deps
	$(CHECKED_CMAKE) -S . -B $(SANITIZE_DIR) -DAGENT_SANITIZE=address,undefined -DAGENT_FUZZ=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

test-asan: sanitize-build
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

test-tsan: deps
	$(CHECKED_CMAKE) -S . -B $(TSAN_DIR) -DAGENT_SANITIZE=thread
	cmake --build $(TSAN_DIR) -j $(JOBS) --target agent_concurrency_tests
	$(TSAN_DIR)/agent_concurrency_tests

# The whole suite under ASan and UBSan, then the concurrency tests under TSan.
test-sanitize: test-asan test-tsan

# Each fuzz target for FUZZ_SECONDS, from its seed corpus (fuzz/run).
FUZZ_SECONDS ?= 300
fuzz: sanitize-build
	fuzz/run $(SANITIZE_DIR) $(FUZZ_SECONDS)

# SIGKILL at random moments, CRASH_ROUNDS times, against the built agent.
CRASH_ROUNDS ?= 100
test-crash: deps build
	cd $(BUILD_DIR) && AGENT_CRASH_ROUNDS=$(CRASH_ROUNDS) ./agent_tests --gtest_filter='CrashSafetyTest.*'

# The agent called cross-origin from Debian's chromium (tests/browser).
test-browser: deps build
	tests/browser/run $(BUILD_DIR)/local_agent

# Load on the agent while 5,000-student analyses run (bench/load_bench).
bench-load: deps build
	bench/load_bench

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR)

# The Windows x64 package, cross-compiled with mingw-w64 and tested under Wine (scripts/windows).
deps-windows:
	scripts/install-deps --windows

windows: deps-windows
	JOBS=$(JOBS) scripts/windows build

windows-package: windows
	scripts/windows package

windows-test: windows
	scripts/windows test

windows-installer: windows-package
	scripts/windows installer

windows-installer-test: windows-installer
	scripts/windows installer-test
