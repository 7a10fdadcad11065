# The relative residual a solve reports: ||b - A x|| / ||b|| for the x it returns, computed here independently.

independent_residual <- function(A, b, x) {
  sqrt(sum(as.vector(b - A %*% x)^2)) / sqrt(sum(b^2))
}

# 1D Laplacian of order n: cheap at the sizes where the residual switches to blocks of rows.
poisson1d <- function(n) {
  Matrix::sparseMatrix(c(1:n, 1:(n - 1), 2:n), c(1:n, 2:n, 1:(n - 1)), x = c(rep(2, n), rep(-1, 2 * (n - 1))))
}

test_that("the residual of a solve cut off early is ||b - A x|| / ||b|| of its x", {
  problems <- list(list(A = amg_gallery("poisson2d", 20), solver = "cg"), list(A = amg_gallery("convdiff2d", 20), solver = "bicgstab"))
  for (problem in problems) {
    A <- problem$A
    handle <- native_setup(A, solver = problem$solver, maxiter = 2L)
    for (b in list(varied(400), rep(c(1, -3), 200))) {
      result <- native_solve(handle, b)
      expect_equal(result$residual, independent_residual(A, b, result$x), tolerance = 1e-12)
    }
  }
})

test_that("the residual stays finite and exact for b and x near 1e300", {
  A <- amg_gallery("convdiff2d", 12)
  b <- varied(144) * 1e300
  result <- native_solve(native_setup(A, solver = "bicgstab", maxiter = 1L), b)
  expect_true(is.finite(result$residual))
  expect_equal(result$residual, independent_residual(A, b / 1e300, result$x / 1e300), tolerance = 1e-12)
})

test_that("the residual is right on both sides of the switch to blocks of rows", {
  for (n in c(32767L, 32768L, 32769L)) {
    A <- poisson1d(n)
    b <- varied(n)
    handle <- native_setup(A, maxiter = 2L)
    for (threads in 1:2) {
      result <- native_solve(handle, b, threads = threads)
      expect_equal(result$residual, independent_residual(A, b, result$x), tolerance = 1e-12,
                   label = sprintf("%d rows, %d threads", n, threads))
    }
  }
})
