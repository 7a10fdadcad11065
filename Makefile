# Every target installs what it needs first (tools/install-deps.sh is quick when nothing is missing).
SHELL := /bin/bash
R_CXXFLAGS := $(shell R CMD config CXXFLAGS 2>/dev/null)
JOBS ?= 2
RLIB := build/rlib
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$(R_CXXFLAGS)"

.PHONY: deps install engine-test r-test test bench-driver demo

deps:
	@bash tools/install-deps.sh

install: deps
	@mkdir -p $(RLIB)
	R CMD INSTALL --no-test-load --library=$(RLIB) . >build/install.log 2>&1 || (cat build/install.log; exit 1)

engine-test: deps
	cmake -S tests/engine -B build/engine $(CMAKE_FLAGS) >/dev/null
	cmake --build build/engine -j $(JOBS)
	cd build/engine && ctest --output-on-failure

r-test: install
	cd tests && R_LIBS=$(CURDIR)/$(RLIB) Rscript testthat.R

test: engine-test r-test

bench-driver: deps
	cmake -S bench/engine -B build/bench $(CMAKE_FLAGS) >/dev/null
	cmake --build build/bench -j $(JOBS)

demo: bench-driver
	@test -f build/bench/poisson3d_100.mtx || build/bench/genmat poisson3d 100 build/bench/poisson3d_100.mtx
	build/bench/amg_bench build/bench/poisson3d_100.mtx --solver cg
