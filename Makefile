# Every target installs what it needs first (tools/install-deps.sh is quick when nothing is missing).
SHELL := /bin/bash
R_CXXFLAGS := $(shell R CMD config CXXFLAGS 2>/dev/null)
JOBS ?= 2
RLIB := build/rlib
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$(R_CXXFLAGS)"

.PHONY: deps install petsc engine-test r-test test bench-driver genmat demo demo-engine check document fuzz \
	check-memory memory-install valgrind asan-install asan gctorture soak

deps:
	@bash tools/install-deps.sh

# R's build does not track headers: objects older than any header under src/ are built again.
install: deps
	@mkdir -p $(RLIB)
	@if [ -f src/Brantel.so ] && [ -n "$$(find src -name '*.h' -newer src/Brantel.so)" ]; then rm -f src/*.o src/*.so; fi
	R CMD INSTALL --no-test-load --library=$(RLIB) . >build/install.log 2>&1 || (cat build/install.log; exit 1)

# The PETSc engine's program, for the shell and the tests: against the PETSc that PETSC_DIR names, or else the one
# pkg-config finds (the package is called PETSc in older releases and petsc in newer ones).
PETSC_PC_PATH := $(if $(PETSC_DIR),$(PETSC_DIR)/$(PETSC_ARCH)/lib/pkgconfig:$(PETSC_DIR)/lib/pkgconfig:)$(PKG_CONFIG_PATH)
PETSC_SOURCES := $(wildcard inst/petsc/*.c inst/petsc/*.h)

petsc: build/petsc/brantel-petsc

build/petsc/brantel-petsc: $(PETSC_SOURCES) | deps
	@mkdir -p build/petsc
	export PKG_CONFIG_PATH=$(PETSC_PC_PATH); \
	  pc=$$(pkg-config --exists PETSc && echo PETSc || echo petsc); \
	  mpicc -O2 -o $@ $(filter %.c,$^) $$(pkg-config --cflags --libs $$pc)

engine-test: deps
	cmake -S tests/engine -B build/engine $(CMAKE_FLAGS) >/dev/null
	cmake --build build/engine -j $(JOBS)
	cd build/engine && ctest --output-on-failure

# The R tests compare the model problems of amg_gallery() with the engine's generator, built here on its own, and
# the PETSc engine's tests use the program that `make petsc` built.
r-test: install genmat petsc
	cd tests && BRANTEL_GENMAT=$(CURDIR)/build/bench/genmat BRANTEL_PETSC_PROGRAM=$(CURDIR)/build/petsc/brantel-petsc \
		R_LIBS=$(CURDIR)/$(RLIB) Rscript testthat.R

test: engine-test r-test

bench-driver: deps
	cmake -S bench/engine -B build/bench $(CMAKE_FLAGS) >/dev/null
	cmake --build build/bench -j $(JOBS)

genmat: deps
	cmake -S bench/engine -B build/bench $(CMAKE_FLAGS) >/dev/null
	cmake --build build/bench --target genmat

# A 3D Poisson problem with 10^6 unknowns, set up once and solved for two right-hand sides from R.
demo: install
	R_LIBS=$(CURDIR)/$(RLIB) Rscript demo/poisson3d.R

# The same problem through the engine alone, with the hierarchy's figures.
demo-engine: bench-driver
	build/bench/amg_bench poisson3d:100 --solver cg

# Regenerates man/ and NAMESPACE from the roxygen comments in R/ (sourced, not compiled).
document: deps
	Rscript -e 'roxygen2::roxygenise(load_code = "source")'

# R CMD check --as-cran on the built tarball, offline: an empty local repository stands in for
# CRAN and the remote incoming checks are off. The package is built from a copy of the work tree
# without build/ and .git, so that earlier outputs are not copied along. Fails unless the check
# ends in Status: OK.
CHECK_DIR := build/check
# The installed library is stripped of its debug information, as binary distributions install it: with R's -g
# the information is nine tenths of the library's 4.6 MB and alone nearly reaches the 5 MB at which the check
# notes the installed size.
CHECK_ENV := R_PROFILE_USER=$(CURDIR)/$(CHECK_DIR)/Rprofile MAKEFLAGS=-j$(JOBS) \
	_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=0 _R_SHLIB_STRIP_=true \
	R_STRIP_SHARED_LIB="strip --strip-debug"
PKG_VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)

check: deps
	@rm -rf $(CHECK_DIR) && mkdir -p $(CHECK_DIR)/Brantel $(CHECK_DIR)/repo/src/contrib
	@tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C $(CHECK_DIR)/Brantel
	@touch $(CHECK_DIR)/repo/src/contrib/PACKAGES
	@echo 'options(repos = c(CRAN = "file://$(CURDIR)/$(CHECK_DIR)/repo"))' >$(CHECK_DIR)/Rprofile
	cd $(CHECK_DIR) && $(CHECK_ENV) R CMD build Brantel
	cd $(CHECK_DIR) && $(CHECK_ENV) R CMD check --as-cran --no-manual Brantel_$(PKG_VERSION).tar.gz
	@grep -q '^Status: OK' $(CHECK_DIR)/Brantel.Rcheck/00check.log || (echo "make check: status is not OK"; exit 1)

# libFuzzer over the matrix intake (Matrix::from_csc and validate) with AddressSanitizer and
# UndefinedBehaviorSanitizer, for FUZZ_TIME seconds. New inputs go to build/fuzz/corpus; the seed
# corpus in tests/fuzz/corpus is only read. A crash leaves its input in build/fuzz/ and fails.
FUZZ_TIME ?= 60
FUZZ_CXXFLAGS := -std=c++17 -g -O1 -ffp-contract=off -fno-omit-frame-pointer -fopenmp \
	-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined

fuzz: deps
	@mkdir -p build/fuzz/corpus
	clang++-14 $(FUZZ_CXXFLAGS) -Isrc tests/fuzz/fuzz_from_csc.cpp src/matrix.cpp -o build/fuzz/fuzz_from_csc
	build/fuzz/fuzz_from_csc -max_total_time=$(FUZZ_TIME) -print_final_stats=1 \
		-artifact_prefix=build/fuzz/ build/fuzz/corpus tests/fuzz/corpus 2>build/fuzz/fuzz.log \
		|| (tail -40 build/fuzz/fuzz.log; exit 1)
	@grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' build/fuzz/fuzz.log

# Memory checks of the R package, each with its own report in build/memory:
# - valgrind: the R test suite under valgrind; fails on any error or definite leak whose stack passes through the
#   package (libgomp's and R's own thread stacks show as "possibly lost" and are not counted);
# - asan: the R test suite with the package built with AddressSanitizer and UndefinedBehaviorSanitizer, from a clean
#   copy of the sources (src/ may hold objects of a plain build), and the sanitizer runtime preloaded into R;
# - gctorture: setup, solve, info and failing calls with a garbage collection at every allocation, with the plain and
#   the sanitized build (a reclaimed R object that is still used shows as a wrong result or a use after free).
MEMORY_DIR := build/memory
MEMORY_LIB := $(MEMORY_DIR)/rlib
ASAN_LIB := $(MEMORY_DIR)/asan/rlib
# A small quarantine: the default one holds 256 MB of freed memory, which the tests that watch the resident memory
# of a dropped solver would read as a leak.
ASAN_RUN := LD_PRELOAD=$$(gcc -print-file-name=libasan.so) ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=8 \
	UBSAN_OPTIONS=print_stacktrace=1
VALGRIND := valgrind --leak-check=full --errors-for-leak-kinds=definite --num-callers=30

check-memory: valgrind asan gctorture

# valgrind runs long double arithmetic in double precision and delays signals, so tests of extended-precision
# results (R's parsing of subnormal literals, the residual's bits) and of interrupts sent to the process itself may
# fail under it: their failures are shown, but only a run that ends early or a report against the package fails
# the target.
# The checks install into libraries of their own, which no other make target rewrites while they run.
memory-install: deps
	@mkdir -p $(MEMORY_LIB)
	R CMD INSTALL --no-test-load --library=$(MEMORY_LIB) . >$(MEMORY_DIR)/install.log 2>&1 \
		|| (cat $(MEMORY_DIR)/install.log; exit 1)

valgrind: memory-install
	-cd tests && R_LIBS=$(CURDIR)/$(MEMORY_LIB) R -d "$(VALGRIND) --log-file=$(CURDIR)/$(MEMORY_DIR)/valgrind.log" \
		--vanilla -f testthat.R >$(CURDIR)/$(MEMORY_DIR)/valgrind-tests.log 2>&1
	@grep -E '^\[ FAIL' $(MEMORY_DIR)/valgrind-tests.log || (tail -40 $(MEMORY_DIR)/valgrind-tests.log; exit 1)
	@grep -E '^(── |Failure|Error) ' $(MEMORY_DIR)/valgrind-tests.log || true
	@bash tests/memory/valgrind_report.sh $(MEMORY_DIR)/valgrind.log

asan-install: deps
	@rm -rf $(MEMORY_DIR)/asan && mkdir -p $(MEMORY_DIR)/asan/src $(ASAN_LIB)
	@tar --exclude=./build --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - . | tar -xf - -C $(MEMORY_DIR)/asan/src
	R_MAKEVARS_USER=$(CURDIR)/tests/memory/Makevars.asan MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-test-load \
		--library=$(ASAN_LIB) $(MEMORY_DIR)/asan/src >$(MEMORY_DIR)/asan/install.log 2>&1 \
		|| (cat $(MEMORY_DIR)/asan/install.log; exit 1)

asan: asan-install
	cd tests && $(ASAN_RUN) R_LIBS=$(CURDIR)/$(ASAN_LIB) Rscript testthat.R >$(CURDIR)/$(MEMORY_DIR)/asan/tests.log 2>&1 \
		|| (tail -60 $(CURDIR)/$(MEMORY_DIR)/asan/tests.log; exit 1)
	@grep -E '^\[ FAIL' $(MEMORY_DIR)/asan/tests.log
	@! grep -E 'ERROR: AddressSanitizer|runtime error:' $(MEMORY_DIR)/asan/tests.log
	@echo "asan: no AddressSanitizer or UndefinedBehaviorSanitizer reports"

gctorture: memory-install asan-install
	R_LIBS=$(CURDIR)/$(MEMORY_LIB) Rscript tests/memory/gctorture.R
	$(ASAN_RUN) R_LIBS=$(CURDIR)/$(ASAN_LIB) Rscript tests/memory/gctorture.R

include bench/bench.mk

# 2000 setup/solve/gc cycles on a small matrix; fails when resident memory grows by 5% or more after cycle 100.
# Takes minutes: not part of make test.
soak: memory-install
	R_LIBS=$(CURDIR)/$(MEMORY_LIB) Rscript bench/soak/soak.R 2000
