# The dgCMatrix arrays on their way into the solver: every message of the intake and of the matrix checks,
# reached from R with damaged slot contents, and the conversion of accepted matrices.

# The 3 x 3 matrix with rows (4, 0, 1), (0, 5, 0), (2, 0, 6), or a copy with some slots replaced.
example3 <- function(p = c(0L, 2L, 3L, 5L), i = c(0L, 2L, 1L, 0L, 2L), x = c(4, 2, 5, 1, 6)) {
  A <- Matrix::sparseMatrix(c(1, 3, 2, 1, 3), c(1, 1, 2, 3, 3), x = c(4, 2, 5, 1, 6))
  A@p <- p
  A@i <- i
  A@x <- x
  A
}

test_that("damaged arrays fail with the first failed check, before any parameter check", {
  lengths <- "Invalid dgCMatrix dimensions or slot lengths"
  pointers <- "Invalid dgCMatrix column pointers"
  rows <- "Invalid or unsorted dgCMatrix row indices"
  finite <- "A must contain only finite values"
  diagonal <- "AMG requires a nonzero diagonal in every row"
  invalid <- "std::invalid_argument"
  no_entries <- methods::new("dgCMatrix", Dim = c(2L, 2L), p = c(0L, 0L, 0L))
  expect_failures(list(
    fails(native_setup(example3(p = c(0L, 2L, 5L))), lengths, invalid),
    fails(native_setup(example3(p = c(1L, 2L, 3L, 5L))), pointers, invalid),
    fails(native_setup(example3(p = c(0L, 2L, 3L, 4L))), pointers, invalid),
    fails(native_setup(example3(p = c(0L, 2L, 1L, 5L))), pointers, invalid),
    fails(native_setup(example3(p = c(0L, 6L, 6L, 5L))), pointers, invalid),
    fails(native_setup(example3(i = c(0L, 0L, 1L, 0L, 2L))), rows, invalid),
    fails(native_setup(example3(i = c(2L, 0L, 1L, 0L, 2L))), rows, invalid),
    fails(native_setup(example3(i = c(-1L, 2L, 1L, 0L, 2L))), rows, invalid),
    fails(native_setup(example3(i = c(0L, 3L, 1L, 0L, 2L))), rows, invalid),
    fails(native_setup(example3(x = c(4, 2, 5, NaN, 6))), finite, invalid),
    fails(native_setup(example3(x = c(4, 2, 5, NA, 6))), finite, invalid),
    fails(native_setup(example3(x = c(4, Inf, 5, 1, 6))), finite, invalid),
    fails(native_setup(example3(x = c(4, 2, -Inf, 1, 6))), finite, invalid),
    fails(native_setup(no_entries), diagonal, invalid),
    fails(native_setup(example3(x = c(0, 2, 5, 1, 6))), diagonal, invalid),
    fails(native_setup(example3(x = c(4, 2, 5, 1, -0))), diagonal, invalid),
    # Column 2 empty: row 2 loses its diagonal.
    fails(native_setup(example3(p = c(0L, 2L, 2L, 4L), i = c(0L, 2L, 0L, 2L), x = c(4, 2, 1, 6))), diagonal, invalid),
    # Precedence: the scan goes column by column, and checks an entry's row before its value.
    fails(native_setup(example3(p = c(0L, 2L, 6L, 5L), i = c(7L, 2L, 1L, 0L, 2L))), rows, invalid),
    fails(native_setup(example3(p = c(0L, 2L, 1L, 5L), x = c(NaN, 2, 5, 1, 6))), finite, invalid),
    fails(native_setup(example3(i = c(0L, 9L, 1L, 0L, 2L), x = c(4, NaN, 5, 1, 6))), rows, invalid),
    fails(native_setup(example3(x = c(0, 2, NaN, 1, 6))), finite, invalid),
    fails(native_setup(example3(x = c(0, 2, 5, 1, 6)), solver = "x", tol = NaN), diagonal, invalid)
  ))
})

test_that("the worked example and a 1 x 1 matrix solve like a direct solver", {
  A <- example3()
  expect_identical(as.matrix(A), rbind(c(4, 0, 1), c(0, 5, 0), c(2, 0, 6)))
  b <- c(1, 2, 3)
  # A matrix this small is solved directly by the coarsest level, whatever the method.
  for (solver in c("cg", "bicgstab")) {
    result <- native_solve(native_setup(A, solver = solver), b)
    expect_equal(result$x, as.vector(Matrix::solve(A, b)), tolerance = 1e-12)
  }
  one <- Matrix::sparseMatrix(1, 1, x = 2.5)
  expect_equal(native_solve(native_setup(one), 5)$x, 2, tolerance = 1e-15)
})

test_that("stored zeros off the diagonal and a subnormal diagonal are accepted", {
  A <- amg_gallery("poisson2d", 4)
  A@x[A@x == -1][c(1, 5)] <- 0
  b <- varied(16)
  expect_equal(native_solve(native_setup(A), b)$x, as.vector(Matrix::solve(A, b)), tolerance = 1e-7)
  tiny <- Matrix::sparseMatrix(1:2, 1:2, x = c(4.9406564584124654e-324, 1))
  expect_identical(typeof(native_setup(tiny)), "externalptr")
})
