#' Brantel: algebraic multigrid solvers for sparse linear systems
#'
#' Builds a smoothed-aggregation algebraic-multigrid preconditioner once for a
#' sparse matrix and solves A x = b with preconditioned conjugate gradients
#' (symmetric positive definite A) or BiCGStab (general A), in parallel
#' through OpenMP.
#'
#' @keywords internal
#' @useDynLib Brantel, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
