# Rscript bench/r/one-case.R PROBLEM METHOD...
#
# Solves one problem from R with each METHOD in turn, all in this one R process, and prints one JSON line per
# method. PROBLEM is KIND:M (a model problem of problems.R) or a MatrixMarket file. The right-hand side is A 1, so
# the solution is all ones. METHOD is one of
#   amg:T      Brantel: amg_setup with T threads (CG for symmetric matrices, BiCGStab for others), one amg_solve
#   cholmod    Matrix::solve on the symmetric form (dsCMatrix): CHOLMOD's sparse Cholesky
#   lu         Matrix::solve on the general form (dgCMatrix): sparse LU
#   rlinsolve  rlinsolve's conjugate gradients (symmetric matrices) or BiCGStab, from zero, as R users call them
# Iterative methods run to a relative residual of 1e-8.
#
# Memory: the peak resident size during a phase over the resident size just before it. The peak is reset through
# /proc/self/clear_refs before each phase, so what the matrix generation left behind does not count.
source("bench/r/problems.R")
suppressPackageStartupMessages(library(Matrix))

tol <- 1e-8

status_kib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# Time and peak memory of EXPR, evaluated in the caller's frame.
measure <- function(expr) {
  invisible(gc(full = TRUE))
  before <- status_kib("VmRSS")
  writeLines("5", "/proc/self/clear_refs")
  started <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - started, peak_mib = (status_kib("VmHWM") - before) / 1024)
}

relative_residual <- function(A, x, b) sqrt(sum((b - as.vector(A %*% x))^2)) / sqrt(sum(b^2))

run_amg <- function(A, b, threads, symmetric) {
  krylov <- if (symmetric) "cg" else "bicgstab"
  setup <- measure(Brantel::amg_setup(A, solver = krylov, tol = tol, threads = threads))
  solve <- measure(Brantel::amg_solve(setup$value, b))
  r <- solve$value
  list(solver = krylov, threads = r$threads, setup_s = setup$seconds, solve_s = solve$seconds, total_s = setup$seconds + solve$seconds,
       setup_peak_mib = setup$peak_mib, solve_peak_mib = solve$peak_mib,
       peak_mib = max(setup$peak_mib, solve$peak_mib), iterations = r$iterations, residual = r$residual,
       converged = r$converged, max_error = max(abs(r$x - 1)))
}

run_direct <- function(A, b, symmetric_form) {
  # The symmetric form is the user's to build; only the solve is timed.
  M <- if (symmetric_form) forceSymmetric(A) else A
  solve <- measure(as.vector(Matrix::solve(M, b)))
  x <- solve$value
  residual <- relative_residual(A, x, b)
  list(threads = 1L, total_s = solve$seconds, peak_mib = solve$peak_mib, residual = residual,
       converged = residual <= tol, max_error = max(abs(x - 1)))
}

run_rlinsolve <- function(A, b, symmetric) {
  krylov <- if (symmetric) Rlinsolve::lsolve.cg else Rlinsolve::lsolve.bicgstab
  zero <- rep(0, nrow(A))
  solve <- measure(krylov(A, b, xinit = zero, reltol = tol, maxiter = 10000, verbose = FALSE))
  x <- as.vector(solve$value$x)
  residual <- relative_residual(A, x, b)
  list(threads = 1L, total_s = solve$seconds, peak_mib = solve$peak_mib, iterations = solve$value$iter,
       residual = residual, converged = residual <= tol, max_error = max(abs(x - 1)))
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) stop("usage: one-case.R PROBLEM METHOD...", call. = FALSE)
problem <- args[1]

# Loading a package and starting OpenMP's threads are not part of a solve: do both before any timing.
if (any(startsWith(args[-1], "amg:"))) {
  suppressPackageStartupMessages(library(Brantel))
  invisible(Brantel::amg_solve(Brantel::amg_setup(poisson2d(10), threads = 2), rep(1, 100)))
}
if ("rlinsolve" %in% args[-1]) suppressPackageStartupMessages(library(Rlinsolve))

loaded <- system.time(A <- load_cached(problem))[["elapsed"]]
b <- Matrix::rowSums(A)  # A 1, summed in the order of a product
symmetric <- isSymmetric(A)
about <- list(n = nrow(A), nnz = length(A@x), symmetric = symmetric,
              matrix_mib = as.numeric(object.size(A)) / 2^20, load_s = loaded)

for (method in args[-1]) {
  result <- if (startsWith(method, "amg:")) {
    run_amg(A, b, as.integer(sub("amg:", "", method, fixed = TRUE)), symmetric)
  } else {
    switch(method,
           cholmod = run_direct(A, b, symmetric_form = TRUE),
           lu = run_direct(A, b, symmetric_form = FALSE),
           rlinsolve = run_rlinsolve(A, b, symmetric),
           stop("unknown method ", method))
  }
  row <- c(list(problem = problem, method = method, pid = Sys.getpid()), about, result)
  cat(jsonlite::toJSON(row, auto_unbox = TRUE, digits = NA), "\n", sep = "")
  flush(stdout())
}
