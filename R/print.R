#' Describe a prepared AMG solver
#'
#' `summary()` gathers what [amg_setup()] built: the size of the matrix, its
#' stored entries, the method, the tolerance, the iteration limit, the threads
#' and the setup time, and whether the native solver is still held (it is not
#' after the object was saved and read back). `format()` gives the same as
#' lines of text and `print()` shows them.
#'
#' @param object,x an object of class `"brantel_solver"`, or for `format()`
#'   and `print()` also its summary.
#' @param ... not used.
#' @return `summary()`: an object of class `"summary.brantel_solver"`, a list
#'   with the elements `n`, `nnz`, `method`, `tol`, `maxiter`, `threads`,
#'   `auto_threads`, `setup_time` of the solver (see [amg_setup()]) and
#'   `live`, `FALSE` when
#'   the native solver is gone. `format()`: a character vector, one line per
#'   field. `print()`: `x`, invisibly.
#' @examples
#' A <- amg_gallery("poisson2d", 10)
#' s <- amg_setup(A, threads = 2)
#' print(s)
#' summary(s)$nnz
#'
#' # after a round trip through a file the native solver is gone
#' file <- tempfile(fileext = ".rds")
#' saveRDS(s, file)
#' readRDS(file)
#' unlink(file)
#' @method summary brantel_solver
#' @export
summary.brantel_solver <- function(object, ...) {
  fields <- object[c("n", "nnz", "method", "tol", "maxiter", "threads", "auto_threads", "setup_time")]
  structure(c(fields, live = !is_null_pointer(object$handle)),
            class = "summary.brantel_solver")
}

#' @rdname summary.brantel_solver
#' @method format summary.brantel_solver
#' @export
format.summary.brantel_solver <- function(x, ...) {
  c(
    sprintf("AMG-preconditioned %s (smoothed aggregation)", method_name(x$method)),
    problem_lines(x),
    sprintf("  threads:    %d%s", x$threads,
            if (isTRUE(x$auto_threads)) " in the setup; each solve takes the cores idle when it starts" else ""),
    sprintf("  setup time: %.3f s", x$setup_time),
    if (!x$live) "  not usable: it was saved and read back; run amg_setup() again"
  )
}

#' @rdname summary.brantel_solver
#' @method format brantel_solver
#' @export
format.brantel_solver <- function(x, ...) format(summary(x))

#' @rdname summary.brantel_solver
#' @method print summary.brantel_solver
#' @export
print.summary.brantel_solver <- function(x, ...) {
  cat(format(x), sep = "\n")
  invisible(x)
}

#' @rdname summary.brantel_solver
#' @method print brantel_solver
#' @export
print.brantel_solver <- function(x, ...) {
  cat(format(x), sep = "\n")
  invisible(x)
}

#' Describe the result of a solve
#'
#' `summary()` tabulates, for each right-hand side of an [amg_solve()] result,
#' whether it converged, the iterations, the relative residual, the method's
#' error estimate and the threads used. `print()` shows the size of the
#' solution and that table; the solution itself is element `x`.
#'
#' @param object,x an object of class `"brantel_solution"` returned by
#'   [amg_solve()].
#' @param ... not used.
#' @return `summary()`: a data frame with one row per right-hand side and the
#'   columns `converged`, `iterations`, `residual`, `error` and `threads`.
#'   `print()`: `x`, invisibly.
#' @examples
#' A <- amg_gallery("poisson2d", 10)
#' s <- amg_setup(A, threads = 2)
#' r <- amg_solve(s, cbind(a = 1, b = 1:100))
#' r
#' summary(r)$iterations
#' @method summary brantel_solution
#' @export
summary.brantel_solution <- function(object, ...) {
  data.frame(
    converged = object$converged,
    iterations = object$iterations,
    residual = object$residual,
    error = object$error,
    threads = object$threads,
    row.names = colnames(object$x)
  )
}

#' @rdname summary.brantel_solution
#' @method print brantel_solution
#' @export
print.brantel_solution <- function(x, ...) {
  rhs <- length(x$converged)
  cat(sprintf("AMG solve: %s unknowns, %d right-hand side%s, %d converged; solution in $x\n",
              format_count(NROW(x$x)), rhs, if (rhs == 1L) "" else "s", sum(x$converged)))
  print(summary(x), digits = 3)
  invisible(x)
}

method_name <- function(method) c(cg = "conjugate gradients", bicgstab = "BiCGStab")[[method]]

# The lines of a solver's summary that both engines share: the matrix and the stopping rule.
problem_lines <- function(x) {
  c(
    sprintf("  size:       %s x %s, %s stored entries (%.1f per row)",
            format_count(x$n), format_count(x$n), format_count(x$nnz), x$nnz / x$n),
    sprintf("  tol:        %s", format_number(x$tol)),
    sprintf("  maxiter:    %d", x$maxiter)
  )
}

format_count <- function(n) formatC(n, format = "d", big.mark = ",")

# A solver read back from a file keeps its external pointer but not the
# address; identical() compares external pointers by address.
is_null_pointer <- function(handle) identical(handle, methods::new("externalptr"))
