# Lumivale developer entry points. `make test` does everything on a fresh Debian 12 machine.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
TSAN_DIR  ?= build-tsan
FUZZ_DIR  ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 20
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
DATA      ?= data
RUN_ARGS  ?=
# How many times longer the sanitizer builds' tests may wait on a deadline.
SANITIZER_TIME_SCALE ?= 10

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: all deps configure build test bench asan tsan crash fuzz-build fuzz fuzz-smoke format run clean

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@./scripts/check-tools.sh
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@echo "benchmarks are in $(BUILD_DIR)/benchmarks/"

asan: deps
	@test -f $(ASAN_DIR)/build.ninja || cmake -S . -B $(ASAN_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DLUMIVALE_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	# Sanitized frames are several times larger: the deep-nesting checks get a larger stack. The
	# unoptimised sanitized code runs many times slower: deadlines that tests wait on stretch.
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LUMIVALE_TEST_STACK_KB=65536 LUMIVALE_TEST_TIME_SCALE=$(SANITIZER_TIME_SCALE) \
	  ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer build of the engine; runs the core, the query, the ml and the server tests (the
# query tests run pipelines and expansions on the worker pool, the ml tests their blocks, the
# server tests the Bolt connection loops, the blocking pool and the HTTP, WebSocket and MCP
# sessions in process). Sanitized frames are larger: the deep-nesting checks get a larger stack,
# as under asan. The deep-nesting checks hold about 11 GB under the sanitizer whatever their stack
# (60 MB without it): they run after the others, alone, so that peak never meets the other tests'.
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
  LUMIVALE_TEST_STACK_KB=65536 LUMIVALE_TEST_TIME_SCALE=$(SANITIZER_TIME_SCALE)
tsan: deps
	@test -f $(TSAN_DIR)/build.ninja || cmake -S . -B $(TSAN_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVALE_TSAN=ON $(CMAKE_ARGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target core_tests cypher_tests ml_tests server_tests
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -R '^(core|cypher|ml|server)\.' \
	  -E '^cypher\.DeepStatements\.'
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -R '^cypher\.DeepStatements\.'

# Simulated power loss at every file operation of the crash workload (ctest power_loss takes a
# seeded sample of them).
crash: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target power_loss
	$(BUILD_DIR)/tests/power_loss --all

# libFuzzer targets (tests/fuzz/), built by clang with AddressSanitizer and UBSan in $(FUZZ_DIR);
# this also compiles every library and program with clang. `make fuzz` runs each target for
# FUZZ_SECONDS on FUZZ_JOBS processes; `make fuzz-smoke` replays every seed corpus file and runs
# each target for FUZZ_SMOKE_SECONDS. Findings land in $(FUZZ_DIR)/fuzz-findings/.
FUZZ_JOBS ?= $(JOBS)
FUZZ_FLAGS := -O1 -gline-tables-only
# The programs too, so that every library and program compiles with clang as well as g++.
FUZZ_PROGRAMS := lumivale-server lumivale-cli lumivale-admin lumi-inspect
fuzz-build: deps
	@test -f $(FUZZ_DIR)/build.ninja || cmake -S . -B $(FUZZ_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DLUMIVALE_FUZZ=ON -DLUMIVALE_BENCHMARKS=OFF "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(FUZZ_FLAGS)" \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(FUZZ_FLAGS)"
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets $(FUZZ_PROGRAMS)

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) tests/fuzz/run.sh long $(FUZZ_DIR)

fuzz-smoke: fuzz-build
	FUZZ_SMOKE_SECONDS=$(FUZZ_SMOKE_SECONDS) tests/fuzz/run.sh smoke $(FUZZ_DIR)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Serves Bolt on 127.0.0.1:7690 and HTTP on 127.0.0.1:7691 with the databases in $(DATA): it
# starts without users, so it is not opened to the network unless RUN_ARGS says so
# (RUN_ARGS='--listen 0.0.0.0:7690'). Every acknowledged commit is durable at once
# (RUN_ARGS='--durability snapshot' saves at stop only).
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target lumivale-server
	@mkdir -p $(DATA)
	$(BUILD_DIR)/server/lumivale-server --data $(DATA) --listen 127.0.0.1:7690 --durability wal --http-listen 127.0.0.1:7691 --grpc-listen 127.0.0.1:50051 $(RUN_ARGS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
