# Failures of the solve routine: conversions, handles, the checks of b and threads in the order of the road,
# and numerical failures of the iteration, each with its exact message and condition class.

not_compatible <- function(type, target) {
  sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
}

# A small block S, padded with an identity to 65 rows so that the hierarchy is more than one direct level.
padded <- function(S) {
  A <- Matrix::bdiag(Matrix::Matrix(S, sparse = TRUE), Matrix::Diagonal(65 - nrow(S)))
  methods::as(methods::as(A, "generalMatrix"), "CsparseMatrix")
}

test_that("bad arguments fail in the order threads, b, handle, then the solver's checks", {
  handle <- native_setup(amg_gallery("poisson2d", 4))
  b <- varied(16)
  other_tag <- getNativeSymbolInfo("_Brantel_amgcl_info_cpp", "Brantel")$address
  no_tag <- methods::new("externalptr")
  invalid_handle <- "Invalid AMGCL solver pointer"
  length_b <- "Length of b must equal nrow(A)"
  finite_b <- "b must contain only finite values"
  threads <- "threads must be a positive integer"
  expect_failures(list(
    fails(native_solve(handle, b, threads = 1:2), "Expecting a single value: [extent=2].", "Rcpp::not_compatible"),
    fails(native_solve(handle, b, threads = NULL), "Expecting a single value: [extent=0].", "Rcpp::not_compatible"),
    fails(native_solve(handle, b, threads = "2"), not_compatible("character", "integer"), "Rcpp::not_compatible"),
    fails(native_solve(handle, "b"), not_compatible("character", "double"), "Rcpp::not_compatible"),
    fails(native_solve(handle, NULL), not_compatible("NULL", "double"), "Rcpp::not_compatible"),
    fails(native_solve(handle, as.list(b)), not_compatible("list", "double"), "Rcpp::not_compatible"),
    fails(native_solve(1, b), invalid_handle, "Rcpp::exception"),
    fails(native_solve("handle", b), invalid_handle, "Rcpp::exception"),
    fails(native_solve(NULL, b), invalid_handle, "Rcpp::exception"),
    fails(native_solve(list(handle), b), invalid_handle, "Rcpp::exception"),
    fails(native_solve(other_tag, b), invalid_handle, "Rcpp::exception"),
    fails(native_solve(no_tag, b), invalid_handle, "Rcpp::exception"),
    fails(native_solve(handle, numeric(0)), length_b, "std::invalid_argument"),
    fails(native_solve(handle, b[-1]), length_b, "std::invalid_argument"),
    fails(native_solve(handle, c(b, NaN)), length_b, "std::invalid_argument"),
    fails(native_solve(handle, replace(b, 3, NaN)), finite_b, "std::invalid_argument"),
    fails(native_solve(handle, replace(b, 16, Inf)), finite_b, "std::invalid_argument"),
    fails(native_solve(handle, replace(b, 1, -Inf)), finite_b, "std::invalid_argument"),
    fails(native_solve(handle, replace(1:16, 2, NA)), finite_b, "std::invalid_argument"),
    fails(native_solve(handle, replace(rep(TRUE, 16), 2, NA)), finite_b, "std::invalid_argument"),
    fails(native_solve(handle, b, threads = 0L), threads, "std::invalid_argument"),
    fails(native_solve(handle, b, threads = -3L), threads, "std::invalid_argument"),
    fails(native_solve(handle, b, threads = NA), threads, "std::invalid_argument"),
    fails(native_solve(handle, b, threads = 0.5), threads, "std::invalid_argument"),
    # Precedence along the road.
    fails(native_solve(1, "b", threads = "2"), not_compatible("character", "integer"), "Rcpp::not_compatible"),
    fails(native_solve(1, "b"), not_compatible("character", "double"), "Rcpp::not_compatible"),
    fails(native_solve(1, b[-1], threads = 0L), invalid_handle, "Rcpp::exception"),
    fails(native_solve(no_tag, b[-1]), invalid_handle, "Rcpp::exception"),
    fails(native_solve(handle, replace(b, 1, NaN), threads = 0L), finite_b, "std::invalid_argument")
  ))
})

test_that("a failed solve leaves the solver usable", {
  handle <- native_setup(amg_gallery("poisson2d", 4))
  b <- varied(16)
  before <- native_solve(handle, b)
  for (bad in list(b[-1], replace(b, 2, NaN))) expect_error(native_solve(handle, bad))
  expect_error(native_solve(handle, b, threads = 0L))
  expect_identical(native_solve(handle, b), before)
})

test_that("numerical failures of the iteration reach R with their messages", {
  cases <- list(
    list(S = matrix(c(3, -3, 4, -2), 2), b = c(-3, 1, rep(0, 63)), message = "Zero omega in BiCGStab"),
    list(S = matrix(c(2, -1, -1, -2), 2), b = c(1, 2, rep(0, 63)), message = "Zero rho in BiCGStab"),
    list(S = matrix(c(2, -2, 4, -4), 2), b = c(2, 2, rep(0, 63)),
         message = "AMGCL returned a non-finite solution; check the matrix"),
    list(S = matrix(c(3, -1, -4, -1, -2, 1, 2, -3, -3), 3), b = c(-3, -3, -3, rep(1, 62)),
         message = "AMGCL returned a non-finite error estimate; check the matrix")
  )
  for (case in cases) {
    handle <- native_setup(padded(case$S), solver = "bicgstab", tol = 1e-300, maxiter = 1000L)
    for (threads in c(1L, 1000L)) {
      expect_info_unchanged(
        expect_failures(list(fails(native_solve(handle, case$b, threads), case$message, "std::runtime_error")))
      )
    }
  }
})

test_that("a solution beyond the double range is rejected", {
  A <- Matrix::sparseMatrix(1:2, 1:2, x = c(1e-10, 1))
  handle <- native_setup(A)
  expect_failures(list(fails(native_solve(handle, c(1e300, 1)),
                             "AMGCL returned a non-finite solution; check the matrix", "std::runtime_error")))
  expect_equal(native_solve(handle, c(1e290, 1))$x, c(1e300, 1))
})

test_that("a pending interrupt ends the solve without a result", {
  handle <- native_setup(amg_gallery("poisson2d", 4))
  b <- varied(16)
  expect_identical(unique(outcomes_with_pending_interrupt(function() native_solve(handle, b))), "nothing")
})
