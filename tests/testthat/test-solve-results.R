# Solving with a handle: the solution, the result list and the rules of a solve (zero b, normalisation of b,
# the convergence flag, thread counts).

test_that("CG and BiCGStab reach the tolerance and agree with a direct solve", {
  problems <- list(
    list(A = amg_gallery("poisson2d", 24), solver = "cg"),
    list(A = amg_gallery("poisson3d", 9), solver = "cg"),
    list(A = amg_gallery("convdiff2d", 24), solver = "bicgstab")
  )
  for (problem in problems) {
    A <- problem$A
    b <- varied(nrow(A))
    result <- native_solve(native_setup(A, solver = problem$solver, tol = 1e-10), b)
    expect_true(result$converged)
    expect_lte(result$residual, 1e-10)
    expect_gt(result$iterations, 1L)  # more than one level: the iteration did real work
    expect_equal(result$x, as.vector(Matrix::solve(A, b)), tolerance = 1e-8)
  }
})

test_that("the result is a list of x, iterations, error, residual, converged and threads", {
  result <- native_solve(native_setup(amg_gallery("poisson2d", 9)), varied(81))
  expect_identical(names(result), c("x", "iterations", "error", "residual", "converged", "threads"))
  expect_identical(vapply(result, typeof, ""),
                   c(x = "double", iterations = "integer", error = "double", residual = "double",
                     converged = "logical", threads = "integer"))
  expect_identical(lengths(result, use.names = FALSE), c(81L, 1L, 1L, 1L, 1L, 1L))
  expect_null(attributes(result$x))
  expect_identical(names(attributes(result)), "names")
})

test_that("a zero right-hand side gives x = 0 without iterating", {
  handle <- native_setup(amg_gallery("poisson2d", 9))
  for (b in list(rep(0, 81), rep(-0, 81), integer(81))) {
    result <- native_solve(handle, b)
    expect_identical(result[c("x", "iterations", "error", "residual", "converged")],
                     list(x = rep(0, 81), iterations = 0L, error = 0, residual = 0, converged = TRUE))
  }
})

test_that("a solve cut off by the iteration limit returns quietly with converged FALSE", {
  handle <- native_setup(amg_gallery("convdiff2d", 20), solver = "bicgstab", tol = 1e-14, maxiter = 2L)
  expect_silent(result <- native_solve(handle, varied(400)))
  expect_identical(result$iterations, 2L)
  expect_false(result$converged)
  expect_gt(result$residual, 1e-14)
})

test_that("converged means residual <= tol, decided by the residual alone", {
  A <- amg_gallery("poisson2d", 16)
  b <- varied(256)
  reached <- native_solve(native_setup(A, tol = 1e-30, maxiter = 3L), b)$residual
  # The same three iterations with tol equal to that residual, and with tol just below it.
  at <- native_solve(native_setup(A, tol = reached, maxiter = 3L), b)
  below <- native_solve(native_setup(A, tol = reached * (1 - 2^-52), maxiter = 3L), b)
  expect_identical(c(at$iterations, below$iterations), c(3L, 3L))
  expect_identical(c(at$residual, below$residual), c(reached, reached))
  expect_true(at$converged)
  expect_false(below$converged)
})

test_that("b and any power-of-two multiple of it give the same bits, scaled", {
  A <- amg_gallery("convdiff2d", 12)
  handle <- native_setup(A, solver = "bicgstab")
  b <- varied(144)
  reference <- native_solve(handle, b)
  for (k in c(-600, -1, 1, 300)) {
    scaled <- native_solve(handle, b * 2^k)
    expect_identical(scaled$x, reference$x * 2^k)
    expect_identical(scaled[c("iterations", "error", "residual")], reference[c("iterations", "error", "residual")])
  }
})

test_that("right-hand sides near the top of the double range are solved", {
  A <- amg_gallery("poisson2d", 10)
  b <- varied(100) * 1e300
  result <- native_solve(native_setup(A), b)
  expect_true(result$converged)
  expect_true(all(is.finite(result$x)))
  expect_equal(result$x / 1e300, as.vector(Matrix::solve(A, b / 1e300)), tolerance = 1e-7)
})

test_that("b is read, never written, and integer or logical b count as doubles", {
  A <- amg_gallery("poisson2d", 6)
  handle <- native_setup(A)
  b <- as.double(1:36)
  kept <- b + 0
  native_solve(handle, b)
  expect_identical(b, kept)
  expect_identical(native_solve(handle, 1:36), native_solve(handle, as.double(1:36)))
  flags <- rep(c(TRUE, FALSE, FALSE), 12)
  expect_identical(native_solve(handle, flags), native_solve(handle, as.double(flags)))
  expect_identical(native_solve(handle, matrix(b, 6))$x, native_solve(handle, b)$x)
})

test_that("one handle serves many right-hand sides", {
  A <- amg_gallery("poisson3d", 6)
  handle <- native_setup(A)
  for (b in list(varied(216), rep(1, 216), -varied(216)^2)) {
    expect_equal(native_solve(handle, b)$x, as.vector(Matrix::solve(A, b)), tolerance = 1e-6)
  }
})

test_that("the thread count is truncated, capped and reported", {
  cap <- native_info()$max_threads
  handle <- native_setup(amg_gallery("poisson2d", 8))
  b <- varied(64)
  expect_identical(native_solve(handle, b, threads = 1000L)$threads, cap)
  expect_identical(native_solve(handle, b, threads = 2.9)$threads, min(2L, cap))
  expect_identical(native_solve(handle, b, threads = TRUE)$threads, 1L)
})
