#' Build an algebraic-multigrid solver for a sparse matrix
#'
#' Builds a smoothed-aggregation algebraic-multigrid (AMG) preconditioner for
#' the square matrix `A` once, and returns a solver object that [amg_solve()]
#' and [solve()] use for any number of right-hand sides.
#'
#' Any class of the Matrix package is accepted, as well as the sparse matrices
#' of the spam and SparseM packages and a numeric or logical base matrix.
#' Everything that is not already a `dgCMatrix` is converted to a general
#' `dgCMatrix` first: symmetric storage is expanded to both triangles,
#' triangular and diagonal matrices get their implicit entries, and logical or
#' pattern matrices count `TRUE` as 1; a spam or SparseM matrix is converted
#' through Matrix, its values copied once. A `dgCMatrix`, or an object of a
#' class that extends it, is used as it is.
#'
#' The solution is indexed like the columns of `A`: when `A` has column names,
#' the solver keeps them and [amg_solve()] names the entries (or rows) of `x`
#' with them.
#'
#' The solver holds its own copy of the matrix in native memory. It lives as
#' long as the R object does; an object saved with [saveRDS()] or a workspace
#' and read back no longer holds it, and [amg_solve()] then asks for a new call
#' of `amg_setup()`.
#'
#' @param A a square matrix with a nonzero diagonal: an object of any Matrix
#'   class (sparse or dense; general, symmetric, triangular or diagonal), a
#'   `spam` matrix, a SparseM matrix (`matrix.csr`, `matrix.csc` or
#'   `matrix.coo`) or a numeric or logical base matrix.
#' @param solver the iterative method: `"cg"` (conjugate gradients, for
#'   symmetric positive definite `A`) or `"bicgstab"` (BiCGStab, for general
#'   `A`). Defaults to `"cg"`; the name must be written in lower case.
#' @param tol the tolerance on the relative residual
#'   \eqn{\|b - A x\|_2 / \|b\|_2}{||b - A x|| / ||b||}: a finite, positive
#'   number.
#' @param maxiter the most iterations a solve may take: a positive whole
#'   number (`10` or `10L`; `10.5` is refused).
#' @param threads the number of threads for the setup and, unless
#'   [amg_solve()] is given another count, for the solves: a positive whole
#'   number, lowered to `amg_info()$max_threads` when larger. `NULL` (the
#'   default) lets every call, the setup and each solve, take the cores that
#'   are idle when it starts, at most `amg_info()$max_threads`: on a machine
#'   where other processes keep cores busy, a team that has to share a core
#'   runs slower than one thread. See "Threads" in [Brantel-package].
#' @return An object of class `"brantel_solver"`: a list with
#'   \item{handle}{the native solver (an external pointer).}
#'   \item{n}{the order of `A`.}
#'   \item{nnz}{the number of entries stored in the general `dgCMatrix` form
#'     of `A`.}
#'   \item{method}{the iterative method, `"cg"` or `"bicgstab"`.}
#'   \item{tol}{the tolerance on the relative residual.}
#'   \item{maxiter}{the iteration limit.}
#'   \item{threads}{the number of threads the setup used; with an explicit
#'     `threads`, also the count of every solve that names none.}
#'   \item{auto_threads}{`TRUE` when `threads` was `NULL`: each solve that
#'     names no count then takes the cores idle when it starts.}
#'   \item{setup_time}{the elapsed time of the native setup, in seconds.}
#'   \item{colnames}{the column names of `A`, which name the solution, or
#'     `NULL`.}
#' @aliases brantel_solver
#' @seealso [amg_solve()] and [solve.brantel_solver()] to solve with it,
#'   [summary.brantel_solver()] for what was built, [amg_info()] for the
#'   thread limits.
#' @examples
#' # Poisson equation on a 30 x 30 grid: 900 unknowns
#' A <- amg_gallery("poisson2d", 30)
#' s <- amg_setup(A, tol = 1e-10, threads = 2)
#' s
#' x <- solve(s, rep(1, nrow(A)))
#'
#' # a nonsymmetric system (convection-diffusion, upwind): BiCGStab
#' s2 <- amg_setup(amg_gallery("convdiff2d", 30), solver = "bicgstab", threads = 2)
#' s2$method
#'
#' # column names of A name the solution
#' B <- amg_gallery("poisson2d", 2)
#' colnames(B) <- c("sw", "se", "nw", "ne")
#' solve(amg_setup(B, threads = 1), c(1, 2, 3, 4))
#'
#' # arguments are checked by name
#' try(amg_setup(A, maxiter = 10.5))
#'
#' # spam and SparseM matrices are converted through Matrix
#' if (requireNamespace("spam", quietly = TRUE)) {
#'   S <- spam::as.spam(as.matrix(amg_gallery("poisson2d", 10)))
#'   amg_setup(S, threads = 1)$nnz
#' }
#' @export
amg_setup <- function(A, solver = c("cg", "bicgstab"), tol = 1e-8, maxiter = 1000L,
                      threads = NULL) {
  if (missing(solver)) {
    solver <- solver[[1L]]
  }
  check_setup_arguments(solver, tol, maxiter, threads)
  max_threads <- amgcl_info_cpp()$max_threads
  auto_threads <- is.null(threads)
  A <- as_general_dgc(A)
  if (auto_threads) {
    threads <- default_threads(max_threads)
  }
  started <- proc.time()[["elapsed"]]
  handle <- amgcl_setup_cpp(A, solver, tol, maxiter, threads)
  setup_time <- proc.time()[["elapsed"]] - started
  # The native setup has accepted the values, so these conversions match the
  # ones it made.
  structure(
    list(
      handle = handle,
      n = nrow(A),
      nnz = length(A@x),
      method = solver,
      tol = as.double(tol),
      maxiter = as.integer(maxiter),
      threads = min(as.integer(threads), max_threads),
      auto_threads = auto_threads,
      setup_time = setup_time,
      colnames = colnames(A)
    ),
    class = "brantel_solver"
  )
}
