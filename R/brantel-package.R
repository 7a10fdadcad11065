#' Brantel: algebraic multigrid solvers for large sparse linear systems
#'
#' Solves \eqn{A x = b} for large sparse matrices with conjugate gradients or
#' BiCGStab, preconditioned by smoothed-aggregation algebraic multigrid (AMG).
#' The preconditioner is built once and then serves any number of right-hand
#' sides, in parallel through OpenMP.
#'
#' @section Usage:
#' * [amg_setup()] builds a solver from a matrix of any Matrix class or a base
#'   matrix and prints what it built;
#' * [solve()] (see [solve.brantel_solver()]) returns the solution for a
#'   vector or a matrix of right-hand sides, and [amg_solve()] also reports
#'   the iterations and residuals;
#' * [amg_info()] tells how many threads a call can use.
#'
#' The vignette "Solving sparse systems from R" walks through a partial
#' differential equation and compares the time with `Matrix::solve()`:
#' `vignette("brantel", package = "Brantel")`.
#'
#' @section Threads:
#' Every setup and solve runs on the number of threads it is given, at most
#' `amg_info()$max_threads`, and restores OpenMP's settings when it returns.
#' Set `OMP_THREAD_LIMIT` before R starts to cap all of them.
#'
#' @useDynLib Brantel, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importClassesFrom Matrix dgCMatrix
"_PACKAGE"
