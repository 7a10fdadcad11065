test_that("a vector b gives the six-element result with a vector x", {
  A <- amg_gallery("poisson2d", 8)
  s <- amg_setup(A, threads = 1)
  r <- amg_solve(s, rep(1, 64))
  expect_s3_class(r, "brantel_solution")
  expect_named(r, c("x", "iterations", "error", "residual", "converged", "threads"))
  expect_identical(vapply(r, typeof, ""), c(x = "double", iterations = "integer", error = "double",
                                             residual = "double", converged = "logical",
                                             threads = "integer"))
  expect_null(dim(r$x))
  expect_length(r$x, 64L)
  expect_true(r$converged)
  expect_lte(max(abs(as.vector(A %*% r$x) - 1)), 1e-6)
  expect_identical(solve(s, rep(1, 64)), r$x)
})

test_that("a matrix b is solved column by column, with one entry per column in each field", {
  A <- amg_gallery("poisson2d", 8)
  s <- amg_setup(A, threads = 1)
  B <- cbind(ones = 1, ramp = seq_len(64), zero = 0)
  cases <- list(
    three = list(b = B, columns = 3L),
    one = list(b = B[, 2, drop = FALSE], columns = 1L),
    none = list(b = B[, 0, drop = FALSE], columns = 0L),
    Matrix = list(b = Matrix::Matrix(B), columns = 3L)
  )
  for (name in names(cases)) {
    b <- cases[[name]]$b
    columns <- cases[[name]]$columns
    r <- amg_solve(s, b)
    expect_identical(dim(r$x), c(64L, columns), label = name)
    expect_identical(colnames(r$x), colnames(b), label = name)
    expect_identical(lengths(r[-1]), c(iterations = columns, error = columns, residual = columns,
                                       converged = columns, threads = columns), label = name)
    expect_identical(vapply(r, typeof, ""), c(x = "double", iterations = "integer",
                                              error = "double", residual = "double",
                                              converged = "logical", threads = "integer"))
    for (j in seq_len(columns)) {
      single <- amg_solve(s, as.matrix(b)[, j])
      expect_identical(r$x[, j], single$x)
      expect_identical(r$iterations[j], single$iterations)
      expect_identical(r$residual[j], single$residual)
    }
  }
  expect_identical(solve(s, B), amg_solve(s, B)$x)
})

test_that("solve() warns about each column that did not converge, with its residual and tol", {
  s <- amg_setup(amg_gallery("poisson2d", 10), maxiter = 1L, threads = 1)
  pattern <- "^the solve did not converge for column 2 of b: relative residual [0-9.e+-]+ > tol 1e-08 after 1 iterations$"
  message <- tryCatch(solve(s, cbind(0, rep(1, 100))), warning = conditionMessage)
  expect_match(message, pattern)
  expect_identical(dim(suppressWarnings(solve(s, cbind(0, rep(1, 100))))), c(100L, 2L))
  expect_warning(solve(s, cbind(rep(1, 100), 0, 2)), "column 1 of b[^\n]*\n[^\n]*column 3 of b")
  expect_warning(solve(s, rep(1, 100)),
                 "^the solve did not converge for b: relative residual [0-9.e+-]+ > tol 1e-08 after 1 iterations$")
  expect_no_warning(solve(amg_setup(amg_gallery("poisson2d", 10), threads = 1), cbind(0, rep(1, 100))))
})

test_that("threads default to the solver's and are capped like the setup's", {
  s <- amg_setup(amg_gallery("poisson2d", 6), threads = 1)
  b <- rep(1, 36)
  expect_identical(amg_solve(s, b)$threads, 1L)
  expect_identical(amg_solve(s, b, threads = 1e6)$threads, amg_info()$max_threads)
  expect_identical(amg_solve(s, cbind(b, b), threads = 1e6)$threads, rep(amg_info()$max_threads, 2))
  expect_identical(solve(s, b, threads = 2), amg_solve(s, b)$x)
})

test_that("every b with one clear numeric meaning is solved as its numeric vector or matrix", {
  A <- amg_gallery("poisson2d", 6)
  s <- amg_setup(A, threads = 1)
  values <- varied(36)
  B <- cbind(load = values, ramp = seq_len(36))
  M <- Matrix::Matrix(B, sparse = TRUE)
  # Each b and the plain vector or matrix it stands for.
  cases <- list(
    integer = list(seq_len(36), as.double(seq_len(36))),
    logical = list(rep(c(TRUE, FALSE, FALSE), 12), rep(c(1, 0, 0), 12)),
    array = list(array(values), values),
    sparseVector = list(methods::as(values, "sparseVector"), values),
    pattern_sparseVector = list(Matrix::sparseVector(i = c(3, 30), length = 36), replace(numeric(36), c(3, 30), 1)),
    Matrix_column = list(M[, 2], B[, 2]),
    base_column = list(B[, 1], values),
    one_column_Matrix = list(M[, 1, drop = FALSE], B[, 1, drop = FALSE]),
    dense_Matrix = list(Matrix::Matrix(B, sparse = FALSE), B),
    one_column_data_frame = list(data.frame(load = values), B[, 1, drop = FALSE]),
    data_frame = list(data.frame(load = values, ramp = seq_len(36), flag = rep(TRUE, 36)),
                      cbind(B, flag = 1))
  )
  for (name in names(cases)) {
    expect_identical(amg_solve(s, cases[[name]][[1]])$x, amg_solve(s, cases[[name]][[2]])$x, label = name)
  }
})

test_that("a b of another kind or size is refused with a message that names b and says what it must be", {
  s <- amg_setup(amg_gallery("poisson2d", 6), threads = 1)
  b <- rep(1, 36)
  kinds <- "b must be a numeric vector, a numeric matrix (base or Matrix), a sparseVector or a data frame of numeric columns, not"
  expect_failures(list(
    refused(solve(s, rep("1", 36)), paste(kinds, "a character vector of length 36")),
    refused(solve(s, as.list(b)), paste(kinds, "a list of length 36")),
    refused(solve(s, NULL), paste(kinds, "NULL")),
    refused(solve(s, b + 0i), paste(kinds, "a complex vector of length 36")),
    refused(solve(s, factor(b)), paste(kinds, "an object of class 'factor'")),
    refused(solve(s, matrix("1", 36, 2)), paste(kinds, "a character matrix")),
    refused(solve(s, array(b, c(6, 6, 1))), paste(kinds, "a numeric array of 3 dimensions")),
    refused(solve(s, data.frame(x = b, label = "a")), paste(kinds, "a data frame with the non-numeric column 'label'")),
    refused(solve(s, rep(1, 35)), "b has 35 entries, A has 36 rows"),
    refused(solve(s, numeric(0)), "b has 0 entries, A has 36 rows"),
    refused(amg_solve(s, 1), "b has 1 entry, A has 36 rows"),
    refused(solve(s, matrix(1, 35, 2)), "b has 35 rows, A has 36 rows"),
    refused(solve(s, Matrix::Matrix(1, 37, 1)), "b has 37 rows, A has 36 rows"),
    refused(solve(s, methods::as(rep(1, 37), "sparseVector")), "b has 37 entries, A has 36 rows"),
    refused(solve(s, data.frame(x = rep(1, 35))), "b has 35 rows, A has 36 rows"),
    refused(solve(amg_setup(Matrix::Diagonal(1), threads = 1), c(1, 2)), "b has 2 entries, A has 1 row"),
    refused(solve(s, b, threads = 1.7), "threads must be NULL or a whole number, not 1.7"),
    refused(solve(s, b, threads = "2"), 'threads must be NULL or a whole number, not the string "2"'),
    # The native routine keeps its own checks.
    fails(solve(s, c(rep(1, 35), NA)), "b must contain only finite values", "std::invalid_argument"),
    fails(solve(s, b, threads = 0), "threads must be a positive integer", "std::invalid_argument")
  ))
  expect_error(amg_solve(list(handle = s$handle), b),
               "solver must be an object of class 'brantel_solver' made by amg_setup()", fixed = TRUE)
  expect_warning(solve(s, b, tolerance = 1), "tolerance")
})

test_that("x is named by the columns of A, and a matrix x keeps the column names of b", {
  A <- amg_gallery("poisson2d", 3)
  unknowns <- paste0("u", 1:9)
  named <- A
  dimnames(named) <- list(paste0("equation", 1:9), unknowns)
  only_rows <- A
  rownames(only_rows) <- paste0("equation", 1:9)
  b <- varied(9)
  B <- cbind(p = b, q = 1)
  plain <- amg_solve(amg_setup(A, threads = 1), B)$x
  for (M in list(named, as.matrix(named), Matrix::forceSymmetric(named))) {
    s <- amg_setup(M, threads = 1)
    expect_identical(amg_solve(s, b)$x, setNames(plain[, "p"], unknowns))
    expect_identical(solve(s, B), `rownames<-`(plain, unknowns))
    expect_identical(dimnames(amg_solve(s, unname(B))$x), list(unknowns, NULL))
  }
  expect_null(names(solve(amg_setup(only_rows, threads = 1), b)))
  expect_identical(dimnames(plain), list(NULL, c("p", "q")))
})

test_that("a solver read back from a file asks for a new setup", {
  s <- amg_setup(amg_gallery("poisson2d", 6), threads = 1)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(s, file)
  restored <- readRDS(file)
  for (call in list(quote(amg_solve(restored, rep(1, 36))), quote(solve(restored, matrix(1, 36, 2))),
                    quote(solve(unserialize(serialize(s, NULL)), rep(1, 36))))) {
    expect_error(eval(call), restored_message, fixed = TRUE, class = "simpleError", label = deparse(call))
  }
  expect_false(summary(restored)$live)
  expect_identical(format(restored)[7],
                   "  not usable: it was saved and read back; run amg_setup() again")
  expect_true(amg_solve(s, rep(1, 36))$converged)
})

test_that("the summary of a result has one row per right-hand side", {
  s <- amg_setup(amg_gallery("poisson2d", 6), threads = 1)
  r <- amg_solve(s, cbind(p = rep(1, 36), q = 0))
  table <- summary(r)
  expect_s3_class(table, "data.frame")
  expect_identical(dimnames(table), list(c("p", "q"),
                                         c("converged", "iterations", "residual", "error", "threads")))
  expect_identical(table["q", c("converged", "iterations", "residual")],
                   data.frame(converged = TRUE, iterations = 0L, residual = 0, row.names = "q"))
  expect_output(print(r), "AMG solve: 36 unknowns, 2 right-hand sides, 2 converged; solution in $x",
                fixed = TRUE)
  expect_identical(nrow(summary(amg_solve(s, rep(1, 36)))), 1L)
})
