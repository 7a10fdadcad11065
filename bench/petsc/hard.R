# Rscript bench/petsc/hard.R — problems the built-in configuration does not solve well, through the PETSc engine
# with the options that fit them, beside the built-in engine (1 thread, maxiter 1000): 2D elasticity with the
# rigid-body modes of its coordinates, and bcsstk13 (tests/engine/data) with a direct solver and with the default.
# Needs the package installed (R_LIBS=build/rlib) and the program of `make petsc`. Results to petsc.jsonl, keyed
# "petsc-hard NAME".
source("bench/common.R")
suppressPackageStartupMessages(library(Matrix))
source("tests/testthat/helper-petsc.R")
Sys.setenv(BRANTEL_PETSC_PROGRAM = normalizePath("build/petsc/brantel-petsc"))

bcsstk13 <- function() as_general(Matrix::readMM("tests/engine/data/bcsstk13.mtx"))
mumps <- "-ksp_type preonly -pc_type lu -pc_factor_mat_solver_type mumps"
cases <- list(
  list(name = "elasticity2d_64_nu0.3", problem = function() elasticity2d(64, 0.3), coordinates = TRUE),
  list(name = "elasticity2d_64_nu0.49", problem = function() elasticity2d(64, 0.49), coordinates = TRUE),
  list(name = "elasticity2d_256_nu0.3", problem = function() elasticity2d(256, 0.3), coordinates = TRUE),
  list(name = "bcsstk13 mumps", problem = function() list(A = bcsstk13()), options = mumps),
  list(name = "bcsstk13 default", problem = function() list(A = bcsstk13()))
)

done <- row_keys(read_rows(results_file("petsc.jsonl")))
for (case in cases) {
  key <- paste("petsc-hard", case$name)
  if (!case_wanted(key, 0, done)) next
  say(key)
  p <- case$problem()
  b <- if (is.null(p$coordinates)) rep(1, nrow(p$A)) else rep(c(0, -1), nrow(p$A) / 2)
  builtin <- Brantel::amg_solve(Brantel::amg_setup(p$A, maxiter = 1000, threads = 1), b)
  s <- Brantel::amg_setup(p$A, engine = "petsc", ranks = 2, petsc_options = case$options,
                          coordinates = if (isTRUE(case$coordinates)) p$coordinates)
  r <- Brantel::amg_solve(s, b)
  row <- list(key = key, n = nrow(p$A), ranks = 2L, commit = git_commit(), run = run_id(),
              options = paste(c(case$options, if (isTRUE(case$coordinates)) "coordinates"), collapse = " "),
              pc_type = s$petsc$pc_type, iterations = r$iterations, reason = r$reason, residual = r$residual,
              setup_s = s$petsc$petsc_setup_time, builtin_iterations = builtin$iterations,
              builtin_residual = builtin$residual)
  rm(s)
  invisible(gc())
  write_rows(results_file("petsc.jsonl"), list(row))
  say(sprintf("  PETSc %s: %d its, residual %.2g (%s); built-in: %d its, residual %.2g", row$pc_type, r$iterations,
              r$residual, r$reason, builtin$iterations, builtin$residual))
}
