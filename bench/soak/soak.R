# Soak test: many setup/solve/gc cycles on a small matrix, with a failing setup and a failing solve in each cycle.
# The resident memory of the process must settle: after the first 100 cycles it may grow by less than 5%.
# Each cycle ends in a collection of the young generation, which runs the finalizers of the handles it frees; a full
# collection (slow with the Matrix package loaded) comes before each reading of the resident memory, so that every
# solver that is no longer referenced has been deleted when it is measured.
# Usage: Rscript bench/soak/soak.R [cycles]   (default 2000; the package must be on the library path)
library(Brantel)

cycles <- if (length(commandArgs(TRUE)) > 0) as.integer(commandArgs(TRUE)[1]) else 2000L
settle <- 100L
limit <- 0.05

rss_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("^VmRSS:\\s+(\\d+) kB$", "\\1", grep("^VmRSS:", status, value = TRUE))) / 1024
}

A <- amg_gallery("poisson2d", 30)
b <- 1 + sin(seq_len(nrow(A)))
singular <- Matrix::sparseMatrix(c(1, 1, 2, 2), c(1, 2, 1, 2), x = 1)
marks <- unique(c(1L, settle, seq_len(cycles %/% 500L) * 500L, cycles))
rss <- numeric(0)
started <- proc.time()[["elapsed"]]
for (cycle in seq_len(cycles)) {
  solver <- amg_setup(A, threads = 2)
  result <- amg_solve(solver, b)
  if (!result$converged) stop("cycle ", cycle, ": the solve did not converge")
  failed_setup <- tryCatch(amg_setup(singular, threads = 2), error = function(e) "failed")
  failed_solve <- tryCatch(amg_solve(solver, b[-1]), error = function(e) "failed")
  if (!identical(c(failed_setup, failed_solve), c("failed", "failed"))) stop("cycle ", cycle, ": a bad call passed")
  rm(solver, result)
  invisible(gc(full = FALSE))
  if (cycle %in% marks) {
    invisible(gc())
    rss[as.character(cycle)] <- rss_mb()
  }
}
elapsed <- proc.time()[["elapsed"]] - started

growth <- rss[[as.character(cycles)]] / rss[[as.character(settle)]] - 1
cat(sprintf("soak: %d cycles of setup, solve, failing setup, failing solve and gc on n = %d in %.1f s\n",
            cycles, nrow(A), elapsed))
cat(sprintf("soak: RSS after cycle %5s: %7.1f MB\n", names(rss), rss), sep = "")
cat(sprintf("soak: growth after cycle %d: %+.2f%% (limit %.0f%%)\n", settle, 100 * growth, 100 * limit))
if (growth >= limit) stop("resident memory kept growing")
