#' Solve a linear system with a prepared AMG solver
#'
#' Solves \eqn{A x = b} with the solver that [amg_setup()] built for `A`,
#' starting from a zero initial guess. `b` may hold several right-hand sides as
#' the columns of a matrix; they are solved one after another with the same
#' preconditioner.
#'
#' A solve that reaches `maxiter` before the relative residual falls to `tol`
#' is not an error: its `converged` entry is `FALSE`. [solve()] warns about it.
#'
#' @param solver an object of class `"brantel_solver"` made by [amg_setup()].
#' @param b the right-hand side: a numeric, integer or logical vector of
#'   length `nrow(A)` (a Matrix `sparseVector` too), or a matrix (base or
#'   Matrix) or a data frame of numeric columns with `nrow(A)` rows, one
#'   right-hand side per column.
#' @param threads the number of threads for the solve, a positive whole
#'   number; `NULL` (the default) takes the count the solver was set up with,
#'   or, when that was `NULL` too, the cores idle when each right-hand side's
#'   solve starts. Requests above `amg_info()$max_threads` are lowered to it.
#'   Built-in engine only.
#' @param x0 PETSc engine only: the initial guess, shaped like `b` (a vector
#'   of length `nrow(A)`, or a matrix with one column per column of `b`);
#'   `NULL` starts from zero. The built-in engine always starts from zero.
#' @param tol,maxiter PETSc engine only: the tolerance and the iteration limit
#'   of this solve; `NULL` takes those of the set-up.
#' @param history PETSc engine only: `TRUE` adds the relative residual
#'   \eqn{\|b - A x_k\|_2 / \|b\|_2}{||b - A x_k|| / ||b||} of every iteration
#'   (the method's own recurrence) as element `history`.
#' @return An object of class `"brantel_solution"`: a list of six elements,
#'   \item{x}{the solution: a numeric vector, or a matrix with one column per
#'     column of `b` that keeps the column names of `b`. Its entries (rows) are
#'     named by the column names of `A` when `A` has them.}
#'   \item{iterations}{the iterations taken (integer).}
#'   \item{error}{the iterative method's own estimate of the relative
#'     residual.}
#'   \item{residual}{the relative residual \eqn{\|b - A x\|_2 / \|b\|_2}{||b -
#'     A x|| / ||b||}, computed afresh from `x` (0 when `b` is zero).}
#'   \item{converged}{`TRUE` when `residual` is at most the solver's `tol`.}
#'   \item{threads}{the number of threads the solve used (integer).}
#'   For a matrix `b`, every element except `x` is a vector with one entry per
#'   column of `b`. With a solver of the PETSc engine, `threads` is the number
#'   of MPI ranks, `converged` compares `residual` with the `tol` of the solve,
#'   and two elements are added: `reason`, PETSc's converged reason (such as
#'   `"CONVERGED_RTOL"` or `"DIVERGED_ITS"`), and with `history = TRUE`,
#'   `history` (a numeric vector, or for a matrix `b` a list of them).
#' @aliases brantel_solution
#' @seealso [solve.brantel_solver()] for just the solution,
#'   [summary.brantel_solution()].
#' @examples
#' A <- amg_gallery("poisson2d", 30)
#' s <- amg_setup(A, threads = 2)
#'
#' r <- amg_solve(s, rep(1, nrow(A)))
#' r$iterations
#' r$residual
#'
#' # three right-hand sides at once, on one thread
#' B <- cbind(1, seq_len(nrow(A)), rnorm(nrow(A)))
#' r3 <- amg_solve(s, B, threads = 1)
#' dim(r3$x)
#' summary(r3)
#'
#' # a one-column data frame, and a wrong length
#' r_df <- amg_solve(s, data.frame(load = rep(1, nrow(A))), threads = 1)
#' colnames(r_df$x)
#' try(amg_solve(s, rep(1, 899)))
#' @export
amg_solve <- function(solver, b, threads = NULL, x0 = NULL, tol = NULL, maxiter = NULL,
                      history = FALSE) {
  if (!inherits(solver, "brantel_solver")) {
    stop("solver must be an object of class 'brantel_solver' made by amg_setup()",
         call. = FALSE)
  }
  if (inherits(solver, "brantel_petsc_solver")) {
    if (!is.null(threads)) {
      stop("threads is for the built-in engine; this solver runs on the ranks it was set up with", call. = FALSE)
    }
    result <- petsc_solve(solver, as_right_hand_side(b, solver$n), x0, tol, maxiter, history)
    return(structure(name_solution(result, solver$colnames), class = "brantel_solution"))
  }
  refuse_petsc_arguments(x0 = x0, tol = tol, maxiter = maxiter, history = if (!isFALSE(history)) history)
  if (is_null_pointer(solver$handle)) {
    stop("solver must be built again with amg_setup(): it was saved and read back, ",
         "which keeps no native solver", call. = FALSE)
  }
  check_threads(threads)
  thread_count <- solve_threads(solver, threads)
  b <- as_right_hand_side(b, solver$n)
  result <- if (is.matrix(b)) {
    solve_columns(solver$handle, b, thread_count)
  } else {
    amgcl_solve_cpp(solver$handle, b, thread_count())
  }
  structure(name_solution(result, solver$colnames), class = "brantel_solution")
}

# x is indexed like the columns of A, and named by them.
name_solution <- function(result, names) {
  if (is.matrix(result$x)) {
    rownames(result$x) <- names
  } else {
    names(result$x) <- names
  }
  result
}

# A function giving the thread count of each native solve: the one asked for, else the solver's, else the cores
# idle when the solve starts.
solve_threads <- function(solver, threads) {
  if (!is.null(threads)) {
    return(function() threads)
  }
  if (isTRUE(solver$auto_threads)) {
    return(default_threads)
  }
  function() solver$threads
}

# One native solve per column, gathered into the shape of a single solve.
solve_columns <- function(handle, b, thread_count) {
  gather_columns(b, function(j) amgcl_solve_cpp(handle, b[, j], thread_count()),
                 list(iterations = integer(1L), error = numeric(1L), residual = numeric(1L),
                      converged = logical(1L), threads = integer(1L)))
}

# Solves column j of b with solve_column(j), a list of the solution `x` and a value of each of `fields` (named, each
# a prototype as vapply() takes it), and gathers the columns: x a matrix named by b's columns, filled as the
# solutions come so that they are held once, and each field a vector with one entry per column.
gather_columns <- function(b, solve_column, fields) {
  x <- matrix(0, nrow(b), ncol(b), dimnames = list(NULL, colnames(b)))
  columns <- vector("list", ncol(b))
  for (j in seq_len(ncol(b))) {
    column <- solve_column(j)
    x[, j] <- column$x
    columns[[j]] <- column[names(fields)]
  }
  c(list(x = x), Map(function(name, value) vapply(columns, `[[`, value, name), names(fields), fields))
}

#' Solve with a prepared AMG solver, as base R's solve()
#'
#' `solve(a, b)` with a solver from [amg_setup()] returns the solution of
#' \eqn{A x = b}, like [base::solve()] for an explicit matrix. It warns when
#' the solution of a right-hand side did not reach the solver's tolerance,
#' naming the column of `b`, its relative residual and the tolerance. Use
#' [amg_solve()] for the iteration counts and residuals.
#'
#' @param a an object of class `"brantel_solver"` made by [amg_setup()].
#' @param b the right-hand side: a numeric vector of length `nrow(A)`, or a
#'   matrix with `nrow(A)` rows, one right-hand side per column; every form
#'   that [amg_solve()] accepts.
#' @param threads the number of threads, a positive whole number; `NULL` takes
#'   the count the solver was set up with (see [amg_solve()]).
#' @param ... not used; a warning names any argument given here.
#' @return The solution: a numeric vector for a vector `b`, a matrix with one
#'   column per column of `b` otherwise, named as in [amg_solve()].
#' @seealso [amg_solve()].
#' @examples
#' A <- amg_gallery("poisson2d", 30)
#' s <- amg_setup(A, threads = 2)
#' x <- solve(s, rep(1, nrow(A)))
#' max(abs(A %*% x - 1))
#'
#' # too few iterations: a warning names the column, its residual and tol
#' few <- amg_setup(A, maxiter = 2, threads = 2)
#' X <- solve(few, cbind(1, seq_len(nrow(A))))
#' @method solve brantel_solver
#' @export
solve.brantel_solver <- function(a, b, threads = NULL, ...) {
  chkDots(...)
  result <- amg_solve(a, b, threads)
  warn_unconverged(result, a$tol)
  result$x
}

warn_unconverged <- function(result, tol) {
  failed <- which(!result$converged)
  if (length(failed) == 0L) {
    return(invisible())
  }
  where <- if (is.matrix(result$x)) sprintf("column %d of b", failed) else "b"
  warning(
    paste(sprintf("the solve did not converge for %s: relative residual %s > tol %s after %d iterations",
                  where, format_number(result$residual[failed]), format_number(tol),
                  result$iterations[failed]),
          collapse = "\n"),
    call. = FALSE
  )
}

format_number <- function(x) formatC(x, digits = 3L, format = "g")
