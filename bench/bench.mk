# Benchmarks (included by the Makefile). The full run is long (see bench/README.md): run it on a quiet machine,
# in pieces if need be. Every piece is resumable: a case with a result is skipped unless BENCH_REDO matches it.
# Options, on the make command line or in the environment: BENCH_ONLY, BENCH_REDO, BENCH_MAX_N, BENCH_RESULTS,
# BENCH_REPEAT, BENCH_TIME_LIMIT, BENCH_MEM_LIMIT (see bench/common.R, bench/engine/run.R, bench/r/run.R).
.PHONY: bench bench-engine bench-r bench-report bench-summary bench-reference bench-reference-r bench-cost bench-threads \
	bench-interrupt bench-side-by-side

# One piece after the other, even under make -j: two at once would time each other.
bench:
	$(MAKE) bench-engine
	$(MAKE) bench-r
	$(MAKE) bench-summary

bench-engine: bench-driver
	Rscript bench/engine/run.R

bench-r: install
	R_LIBS=$(CURDIR)/$(RLIB) Rscript bench/r/run.R

bench-report:
	Rscript bench/report.R

bench-summary: bench-report
	Rscript bench/summary.R

bench-reference:
	bash bench/engine/reference_check.sh

bench-cost: bench-driver
	Rscript bench/engine/cost.R

bench-side-by-side: bench-driver
	Rscript bench/engine/side_by_side.R

bench-reference-r: install bench-driver
	R_LIBS=$(CURDIR)/$(RLIB) Rscript bench/r/reference_check.R

bench-threads: install
	R_LIBS=$(CURDIR)/$(RLIB) Rscript bench/threads/busy_neighbour.R

bench-interrupt: install
	R_LIBS=$(CURDIR)/$(RLIB) Rscript bench/interrupt/latency.R

# The PETSc engine: candidates for its default preconditioner, the cost of the transfer from R, hard problems;
# then results/petsc.md. About 10 minutes on a quiet machine.
.PHONY: bench-petsc
bench-petsc: install petsc
	R_LIBS=$(CURDIR)/$(RLIB) Rscript bench/petsc/run.R
	R_LIBS=$(CURDIR)/$(RLIB) Rscript bench/petsc/transfer.R
	R_LIBS=$(CURDIR)/$(RLIB) Rscript bench/petsc/hard.R
	R_LIBS=$(CURDIR)/$(RLIB) Rscript bench/petsc/report.R
