# The two commands that do everything: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_BUILD_TYPE ?= RelWithDebInfo
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
WIN_DIR ?= build-windows
FUZZ_SECONDS ?= 60
JOBS ?= 2
PREFIX ?= /usr/local
MAKEFLAGS += --no-print-directory

.PHONY: all build build-asan programs run test unit test-windows package-windows fuzz lint install package bench clean format

all: build

# Everything, the tests and benchmarks included: GoogleTest is needed, and
# a compiler warning is an error.
build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) \
	  -DAREAREAP_REQUIRE_TESTS=ON -DAREAREAP_WERROR=ON >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the programs, their manual pages and the example's base writer: no
# GoogleTest needed. What `make run`, `make install` and `make package` build.
PROGRAMS = areareap sqcheck sqrepair areareap-batch make_bases compressed_docs
programs:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) \
	  -DAREAREAP_REQUIRE_TESTS=OFF >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(PROGRAMS)

run: programs
	example/run-example.sh $(BUILD_DIR) $(BUILD_DIR)/example-run

# Every test, then every test again under AddressSanitizer and
# UndefinedBehaviorSanitizer. After each run, the tests that were skipped
# and why (needs root, a program not installed).
test: build build-asan
	status=0; ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) \
	  --output-junit ctest.xml || status=$$?; \
	  tests/say_skipped.sh $(BUILD_DIR)/ctest.xml; exit $$status
	status=0; ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS) --output-junit ctest.xml || \
	  status=$$?; tests/say_skipped.sh $(ASAN_DIR)/ctest.xml; exit $$status

build-asan:
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DAREAREAP_SANITIZE=ON \
	  -DAREAREAP_REQUIRE_TESTS=ON -DAREAREAP_WERROR=ON >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# Ratios of a run's cost to the floor of starting its check programs; see
# bench/README.md. Takes a few minutes.
BENCH_REPEATS ?= 3
# BENCH_LARGE=0 leaves out the base of 1,000,000 messages (1.8 GiB; some
# 8 GiB of disk while it is repaired).
BENCH_LARGE ?= 1
bench: build
	$(BUILD_DIR)/bench/areareap_bench $(BUILD_DIR)/areareap $(BUILD_DIR)/bench-work $(BENCH_REPEATS)
	BENCH_LARGE=$(BENCH_LARGE) $(BUILD_DIR)/bench/sqcheck_bench $(BUILD_DIR)/sqcheck \
	  $(BUILD_DIR)/sqrepair $(BUILD_DIR)/bench-work $(BENCH_REPEATS)

# The unit tests alone: no program is built for them, and they run in
# seconds.
unit:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) \
	  -DAREAREAP_REQUIRE_TESTS=ON -DAREAREAP_WERROR=ON >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS) --target unit_tests
	cd $(BUILD_DIR) && ctest -L unit -j $(JOBS) --output-on-failure

# The Windows build, cross-compiled with mingw-w64, and its tests under Wine.
test-windows:
	cmake -S . -B $(WIN_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DAREAREAP_WERROR=ON \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WIN_DIR) -j $(JOBS)
	JOBS=$(JOBS) tests/run-under-wine.sh $(WIN_DIR)

# The release for Windows: areareap-VERSION-win64.zip in $(WIN_DIR), the four
# programs, nightly.cmd, README and the manual pages as text, with CR LF.
package-windows:
	cmake -S . -B $(WIN_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DAREAREAP_WERROR=ON \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WIN_DIR) -j $(JOBS) --target package_windows
	@ls $(WIN_DIR)/areareap-*-win64.zip

# Installs the programs, their manual pages and the documentation under
# PREFIX (and DESTDIR).
install: programs
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A Debian package in $(BUILD_DIR).
package: programs
	cd $(BUILD_DIR) && cpack -G DEB

# clang-tidy with the committed .clang-tidy, and cppcheck, over the program.
lint: build
	clang-tidy -p $(BUILD_DIR) --quiet $(filter-out %_win32.cpp,$(wildcard src/*/*.cpp))
	cppcheck --enable=warning,performance,portability,style --std=c++17 --error-exitcode=1 \
	  --inline-suppr --quiet -I src src

# Each fuzz target for FUZZ_SECONDS, from the seeds and the real configurations;
# what they find new stays in $(FUZZ_DIR)/corpus for the next run.
fuzz:
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DAREAREAP_FUZZ=ON -DAREAREAP_TESTS=OFF -DAREAREAP_WERROR=ON >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	mkdir -p $(FUZZ_DIR)/corpus/options $(FUZZ_DIR)/corpus/config $(FUZZ_DIR)/corpus/squish \
	  $(FUZZ_DIR)/corpus/spread
	fuzz/run-fuzzer.sh $(FUZZ_DIR)/fuzz/options_fuzzer $(FUZZ_SECONDS) \
	  $(FUZZ_DIR)/corpus/options fuzz/seeds/options
	fuzz/run-fuzzer.sh $(FUZZ_DIR)/fuzz/config_fuzzer $(FUZZ_SECONDS) \
	  $(FUZZ_DIR)/corpus/config fuzz/seeds/config tests/fixtures/real-configs
	fuzz/run-fuzzer.sh $(FUZZ_DIR)/fuzz/squish_fuzzer $(FUZZ_SECONDS) \
	  $(FUZZ_DIR)/corpus/squish fuzz/seeds/squish
	fuzz/run-fuzzer.sh $(FUZZ_DIR)/fuzz/squish_spread_fuzzer $(FUZZ_SECONDS) \
	  $(FUZZ_DIR)/corpus/spread fuzz/seeds/spread

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(WIN_DIR)
