# Numerically hostile systems: singular, indefinite, and entries near the ends of the double range. Each ends in a
# clean error with a message that names the cause, or in a finite x whose "converged" flag tells the truth.

setup_prefix <- paste0("AMGCL setup failed; check that the matrix is nonsingular and suitable for the unpivoted ",
                       "coarse solver. AMGCL: ")
numerical_failures <- c(
  "AMGCL returned a non-finite solution; check the matrix",
  "AMGCL returned a non-finite error estimate; check the matrix",
  "The computed residual is non-finite; check the matrix",
  "Zero rho in BiCGStab",
  "Zero omega in BiCGStab"
)

# 1D Laplacian with Neumann ends: every row sums to zero, so A is singular.
neumann1d <- function(n) {
  Matrix::sparseMatrix(c(1:n, 1:(n - 1), 2:n), c(1:n, 2:n, 1:(n - 1)),
                       x = c(1, rep(2, n - 2), 1, rep(-1, 2 * (n - 1))))
}

# ||b - A x|| / ||b|| in R, with b and x scaled by the largest entry of b so that nothing overflows.
relative_residual <- function(A, x, b) {
  s <- max(abs(b))
  r <- b / s - as.vector(A %*% (x / s))
  sqrt(sum(r^2)) / sqrt(sum((b / s)^2))
}

# Checks one solve: a numerical failure with one of its messages, or a finite x whose "converged" agrees with the
# residual of x computed in R.
expect_honest_solve <- function(A, handle, b, tol, label) {
  result <- tryCatch(Brantel:::amgcl_solve_cpp(handle, b, 1L), error = identity)
  if (inherits(result, "error")) {
    expect_true(conditionMessage(result) %in% numerical_failures, label = paste(label, conditionMessage(result)))
    expect_identical(class(result)[1], "std::runtime_error", label = label)
    return(invisible("error"))
  }
  expect_true(all(is.finite(result$x)), label = label)
  expect_identical(result$converged, result$residual <= tol, label = label)
  if (result$converged) expect_lte(relative_residual(A, result$x, b), 10 * tol)
  invisible(if (result$converged) "converged" else "not converged")
}

test_that("a singular matrix that reaches the coarse solver fails the setup with the wrapped reason", {
  before <- amg_info()$current_threads
  singular <- list(
    neumann1d = neumann1d(10),
    rank_one = Matrix::sparseMatrix(c(1, 1, 2, 2), c(1, 2, 1, 2), x = c(2, 4, 1, 2)),
    repeated_rows = Matrix::sparseMatrix(c(1, 1, 2, 2, 3), c(1, 2, 1, 2, 3), x = c(1, -3, 1, -3, 5))
  )
  for (name in names(singular)) {
    for (solver in c("cg", "bicgstab")) {
      failure <- tryCatch(amg_setup(singular[[name]], solver = solver, threads = 2), error = identity)
      expect_s3_class(failure, "std::runtime_error")
      expect_true(startsWith(conditionMessage(failure), paste0(setup_prefix, "Zero ")),
                  label = paste(name, solver, conditionMessage(failure)))
    }
  }
  expect_identical(amg_info()$current_threads, before)
  expect_lte(amg_solve(amg_setup(amg_gallery("poisson2d", 4), threads = 2), varied(16))$residual, 1e-8)
})

test_that("a singular matrix too large for one level gives an honest answer", {
  # 2D Neumann Laplacian: consistent right-hand sides (zero mean) have solutions, others do not.
  L <- neumann1d(30)
  I <- Matrix::Diagonal(30)
  A <- methods::as(Matrix::kronecker(I, L) + Matrix::kronecker(L, I), "generalMatrix")
  handle <- tryCatch(Brantel:::amgcl_setup_cpp(A, "cg", 1e-8, 100L, 1L), error = identity)
  if (inherits(handle, "error")) {
    expect_true(startsWith(conditionMessage(handle), setup_prefix))
  } else {
    b <- varied(900)
    expect_identical(expect_honest_solve(A, handle, b, 1e-8, "inconsistent"), "not converged")
    expect_honest_solve(A, handle, b - mean(b), 1e-8, "consistent")
  }
})

test_that("indefinite matrices never crash and never return a NaN solution", {
  A <- amg_gallery("poisson2d", 20)
  n <- nrow(A)
  flip <- Matrix::Diagonal(n, rep(c(1, -1), n / 2))
  indefinite <- list(
    shifted_into_the_spectrum = A - 3 * Matrix::Diagonal(n),
    rows_with_flipped_signs = flip %*% A,
    columns_with_flipped_signs = A %*% flip,
    negative_definite = -A,
    saddle = Matrix::bdiag(A, -A)
  )
  for (name in names(indefinite)) {
    M <- methods::as(methods::as(indefinite[[name]], "generalMatrix"), "CsparseMatrix")
    for (solver in c("cg", "bicgstab")) {
      label <- paste(name, solver)
      handle <- tryCatch(Brantel:::amgcl_setup_cpp(M, solver, 1e-8, 200L, 1L), error = identity)
      if (inherits(handle, "error")) {
        expect_true(startsWith(conditionMessage(handle), setup_prefix), label = label)
        next
      }
      expect_honest_solve(M, handle, varied(nrow(M)), 1e-8, label)
    }
  }
})

test_that("entries near 1e300 and 1e-300 give a correct solution or a clean failure", {
  small <- amg_gallery("poisson2d", 4)
  large <- amg_gallery("poisson2d", 20)
  unit <- lapply(list(small = small, large = large), function(A) {
    Brantel:::amgcl_solve_cpp(Brantel:::amgcl_setup_cpp(A, "cg", 1e-10, 200L, 1L), varied(nrow(A)), 1L)$x
  })
  for (size in names(unit)) {
    A <- list(small = small, large = large)[[size]]
    b <- varied(nrow(A))
    for (scale in c(1e300, 1e-300, .Machine$double.xmax / 8, 1e-306)) {
      label <- paste(size, "matrix times", scale)
      scaled <- A * scale
      handle <- tryCatch(Brantel:::amgcl_setup_cpp(scaled, "cg", 1e-10, 200L, 1L), error = identity)
      if (inherits(handle, "error")) {
        expect_true(startsWith(conditionMessage(handle), setup_prefix), label = label)
        next
      }
      if (expect_honest_solve(scaled, handle, b, 1e-10, label) == "converged" && size == "small") {
        # A single level solves directly: the answer is the unscaled one, scaled.
        x <- Brantel:::amgcl_solve_cpp(handle, b, 1L)$x
        expect_equal(x * scale, unit[[size]], tolerance = 1e-12, label = label)
      }
    }
  }

  # Right-hand sides near the ends of the range are normalised before the solve.
  handle <- Brantel:::amgcl_setup_cpp(large, "cg", 1e-10, 200L, 1L)
  for (scale in c(1e300, 1e-300, 2^1000, 2^-1000)) {
    result <- Brantel:::amgcl_solve_cpp(handle, varied(400) * scale, 1L)
    expect_true(result$converged, label = paste("b times", scale))
    expect_equal(result$x / scale, unit$large, tolerance = 1e-9, label = paste("b times", scale))
  }
  # A solution that overflows when scaled back, and the largest finite entries in A.
  expect_failures(list(fails(Brantel:::amgcl_solve_cpp(handle, varied(400) * 5e307, 1L), numerical_failures[1],
                             "std::runtime_error")))
  huge <- small
  huge@x[huge@x == 4] <- .Machine$double.xmax
  expect_honest_solve(huge, Brantel:::amgcl_setup_cpp(huge, "cg", 1e-10, 200L, 1L), varied(16), 1e-10, "xmax diagonal")

  # Mixed magnitudes in one matrix: off-diagonal entries at both ends of the range.
  mixed <- large
  off <- which(mixed@x == -1)
  mixed@x[off] <- rep(c(-1e300, -1e-300), length.out = length(off))
  mixed@x[mixed@x == 4] <- 4e300
  handle <- tryCatch(Brantel:::amgcl_setup_cpp(mixed, "bicgstab", 1e-10, 200L, 1L), error = identity)
  if (!inherits(handle, "error")) expect_honest_solve(mixed, handle, varied(400), 1e-10, "mixed")
})
