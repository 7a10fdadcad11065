# Rscript bench/r/one-case.R PROBLEM [--rhs=K] METHOD...
#
# Solves one problem from R with each METHOD in turn, all in this one R process, and prints one JSON line per
# method. PROBLEM is KIND:M (a model problem of problems.R) or a MatrixMarket file. With one right-hand side (the
# default) it is A 1, so the solution is all ones; with K > 1 they are K columns of standard normal draws (seed 1),
# as when sampling from a Gaussian field, solved with one setup or factorisation. METHOD is one of
#   amg:T      Brantel: amg_setup with T threads (CG for symmetric matrices, BiCGStab for others), then amg_solve
#              on all right-hand sides
#   cholmod    CHOLMOD's sparse Cholesky of the symmetric form (dsCMatrix): Matrix::solve for one right-hand side;
#              for K, the factor of Matrix::Cholesky (supernodal or not, as CHOLMOD chooses, like Matrix::solve)
#              reused by Matrix::solve for all K at once
#   lu         Matrix::solve on the general form (dgCMatrix): sparse LU
#   rlinsolve  rlinsolve's conjugate gradients (symmetric matrices) or BiCGStab, from zero, as R users call them
# Iterative methods run to a relative residual of 1e-8. The BLAS is the one bench/r/run.R put in the environment
# (bench/r/blas.R); every line records it.
#
# Memory: the peak resident size during a phase over the resident size just before it. The peak is reset through
# /proc/self/clear_refs before each phase, so what the matrix generation left behind does not count.
source("bench/r/problems.R")
source("bench/r/blas.R")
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

# The largest relative residual over the columns of b (a vector is one column).
relative_residual <- function(A, x, b) {
  b <- as.matrix(b)
  max(sqrt(colSums((b - as.matrix(A %*% x))^2)) / sqrt(colSums(b^2)))
}
# With A 1 as the right-hand side, the largest error against the solution of all ones.
solution_error <- function(x) if (rhs == 1L) max(abs(x - 1)) else NA

run_amg <- function(A, b, threads, symmetric) {
  krylov <- if (symmetric) "cg" else "bicgstab"
  setup <- measure(Brantel::amg_setup(A, solver = krylov, tol = tol, threads = threads))
  solve <- measure(Brantel::amg_solve(setup$value, b))
  r <- solve$value
  list(solver = krylov, threads = r$threads[1], setup_s = setup$seconds, solve_s = solve$seconds,
       total_s = setup$seconds + solve$seconds, setup_peak_mib = setup$peak_mib, solve_peak_mib = solve$peak_mib,
       peak_mib = max(setup$peak_mib, solve$peak_mib), iterations = max(r$iterations),
       iterations_total = sum(r$iterations), residual = max(r$residual), converged = all(r$converged),
       max_error = solution_error(r$x))
}

run_direct <- function(A, b, symmetric_form) {
  # The symmetric form is the user's to build; only the solve is timed.
  M <- if (symmetric_form) forceSymmetric(A) else A
  solve <- measure(as.vector(Matrix::solve(M, b)))
  x <- solve$value
  residual <- relative_residual(A, x, b)
  list(threads = 1L, total_s = solve$seconds, peak_mib = solve$peak_mib, residual = residual,
       converged = residual <= tol, max_error = solution_error(x))
}

# One factorisation, then every right-hand side: the way to use a direct solver for many.
run_factor <- function(A, b) {
  factor <- measure(Matrix::Cholesky(forceSymmetric(A), super = NA))
  solve <- measure(Matrix::solve(factor$value, b))
  residual <- relative_residual(A, solve$value, b)
  list(threads = 1L, setup_s = factor$seconds, solve_s = solve$seconds, total_s = factor$seconds + solve$seconds,
       setup_peak_mib = factor$peak_mib, solve_peak_mib = solve$peak_mib,
       peak_mib = max(factor$peak_mib, solve$peak_mib), residual = residual, converged = residual <= tol,
       max_error = solution_error(solve$value))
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
rhs_option <- grep("^--rhs=", args, value = TRUE)
rhs <- if (length(rhs_option) == 1) as.integer(sub("^--rhs=", "", rhs_option)) else 1L
args <- setdiff(args, rhs_option)
if (length(args) < 2 || is.na(rhs) || rhs < 1) stop("usage: one-case.R PROBLEM [--rhs=K] METHOD...", call. = FALSE)
problem <- args[1]
methods <- args[-1]
blas <- loaded_blas()

# Loading a package and starting OpenMP's threads are not part of a solve: do both before any timing.
if (any(startsWith(methods, "amg:"))) {
  suppressPackageStartupMessages(library(Brantel))
  invisible(Brantel::amg_solve(Brantel::amg_setup(Brantel::amg_gallery("poisson2d", 10), threads = 2), rep(1, 100)))
}
if ("rlinsolve" %in% methods) suppressPackageStartupMessages(library(Rlinsolve))

loaded <- system.time(A <- load_cached(problem))[["elapsed"]]
b <- if (rhs == 1L) {
  Matrix::rowSums(A)  # A 1, summed in the order of a product
} else {
  set.seed(1)
  matrix(rnorm(nrow(A) * rhs), nrow(A), rhs)
}
symmetric <- isSymmetric(A)
about <- c(list(n = nrow(A), nnz = length(A@x), symmetric = symmetric, rhs = rhs,
                matrix_mib = as.numeric(object.size(A)) / 2^20, load_s = loaded), blas)

for (method in methods) {
  result <- if (startsWith(method, "amg:")) {
    run_amg(A, b, as.integer(sub("amg:", "", method, fixed = TRUE)), symmetric)
  } else if (rhs > 1L) {
    if (method != "cholmod") stop("only amg:T and cholmod take more than one right-hand side", call. = FALSE)
    run_factor(A, b)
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
