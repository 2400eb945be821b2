# Two commands do everything on a fresh Debian 12 machine:
#   make run   installs what is missing, builds, runs the service on a local stage
#   make test  installs what is missing, builds with sanitizers, runs every test
# and one more puts the system on it:
#   make install   builds, installs into /usr (DESTDIR= to stage it elsewhere)
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= build-test
CMAKE_FLAGS ?=
# ccache, where the machine has it, keeps rebuilds of other checkouts short: paths below the
# checkout are hashed relative to it, so a clone elsewhere finds what this one compiled.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: all deps build run test test-build install package bench bench-build clang-build fuzz walk \
  tsan every-boundary places walk-stored-values clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -G Ninja -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_TESTS=OFF $(LAUNCHER) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The programs in /usr/lib/kelvane (commands in /usr/bin), the data in /usr/share/kelvane, the
# desktop entries; then the group kelvane, /etc/kelvane/cipher.key and /var/log/kelvane.
install: build
	cmake --install $(BUILD)

# The Debian package of the same layout, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

run: build
	scripts/run-stage $(BUILD)

# -O1 with line tables: sanitizer reports keep their file and line, and the build takes about
# a third less time than -O2 with full debug information.
test-build: deps
	cmake -G Ninja -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_SANITIZE=ON \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" $(LAUNCHER) $(CMAKE_FLAGS)
	cmake --build $(TEST_BUILD) -j $(JOBS)

# The format and code checks run first: an unformatted C++ file, a class member outside the
# files named after its class, a function of more than 100 lines or a source of more than
# 1000, a file or a line of code no build reads, an include up a layer, into another family's
# detail/ or round a cycle of folders (read by clang from the build's compile commands, as
# every configuration CI builds compiles them) fails the run as a failing test does.
test: test-build
	scripts/check-format
	scripts/check-class-files --build $(TEST_BUILD) --max-lines 100 --max-file-lines 1000
	scripts/run-tests $(TEST_BUILD)

# Every path that keeps a user's data with every one of its file calls failing in turn
# (tests/stores): `make test` walks every call of each path but the longest, whose calls it
# samples; this walks every call of every path.
walk: test-build
	cd $(TEST_BUILD) && KV_FAILING_CALL_EVERY=1 QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800 -R '^Stores/'

# Benchmarks are built without sanitizers, at -O3 (Release); figures come from here, never
# from tests. BENCH=hostile runs bench_hostile alone.
bench-build: deps
	cmake -G Ninja -S . -B build-bench -DCMAKE_BUILD_TYPE=Release $(LAUNCHER) $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target benchmarks

bench: bench-build
	BENCH='$(BENCH)' scripts/run-bench build-bench

# The fuzz targets as libFuzzer programs (clang), the libraries under test built with the
# coverage the fuzzer follows and AddressSanitizer; each runs FUZZ_SECONDS, its corpus kept
# in build-fuzz/fuzz between runs.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = xml_fuzz_reader mail_fuzz_mime mail_fuzz_message mail_fuzz_smtp_reply \
  mail_fuzz_pop3_reply lookup_fuzz_dns lookup_fuzz_whois hosttools_fuzz_activeports \
  files_fuzz_ini timeclient_fuzz_sntp timeclient_fuzz_time timeclient_fuzz_daytime \
  timeclient_fuzz_nist mail_fuzz_pop3_transfer
fuzz: deps
	CC=clang CXX=clang++ cmake -G Ninja -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKELVANE_GUI=OFF "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address" \
	  "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link,address" $(LAUNCHER) $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	scripts/run-fuzz build-fuzz $(FUZZ_SECONDS)

# The every-boundary walks whole: each recorded conversation of the programs below cut at
# every byte boundary, where make test walks a fixed sample of the cuts.
EVERY_BOUNDARY_TESTS = mail_every_boundary
every-boundary: test-build
	@status=0; for t in $(EVERY_BOUNDARY_TESTS); do \
	  KV_EVERY_BOUNDARY=all ASAN_OPTIONS=detect_leaks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(TEST_BUILD)/bin/$$t || status=1; \
	done; exit $$status

# The whole tree with its tests built by clang, whose warnings are not GCC's: a warning stops
# it as it stops every other configuration. CI builds it; nothing of it runs.
clang-build: deps
	CC=clang CXX=clang++ cmake -G Ninja -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(LAUNCHER) $(CMAKE_FLAGS)
	cmake --build build-clang -j $(JOBS)

# The service's threads under ThreadSanitizer, run as `make test` runs its tests (each alone,
# then each program whole, the machine's places watched); a report fails its test.
tsan: deps
	cmake -G Ninja -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_TSAN=ON $(LAUNCHER) $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	JOBS=$(JOBS) scripts/run-tests build-tsan

# Every state of every place the programs keep, walked whole in the package's namespace (make
# test walks a fixed sample of it); as root, with dpkg and unshare.
places: test-build
	cd $(TEST_BUILD) && KVTEST_EVERY_PLACE=1 ctest --output-on-failure --timeout 25000 \
	  -R '^Package\.EveryStateOfEveryPlace$$'

# Every stored value in every form through the running service (`make test` walks a sample):
# some 330 starts of KelvaneSync, about 20 minutes.
walk-stored-values: test-build
	cd $(TEST_BUILD) && bin/test_service_stored_values --gtest_also_run_disabled_tests \
	  --gtest_filter='ServiceStoredValues.DISABLED_*'

clean:
	rm -rf $(BUILD) $(TEST_BUILD) build-bench build-clang build-tsan build-fuzz
