test_that("a vector b gives the six-element result with a vector x", {
  A <- poisson2d(8)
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
  A <- poisson2d(8)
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
  s <- amg_setup(poisson2d(10), maxiter = 1L, threads = 1)
  pattern <- "^the solve did not converge for column 2 of b: relative residual [0-9.e+-]+ > tol 1e-08 after 1 iterations$"
  message <- tryCatch(solve(s, cbind(0, rep(1, 100))), warning = conditionMessage)
  expect_match(message, pattern)
  expect_identical(dim(suppressWarnings(solve(s, cbind(0, rep(1, 100))))), c(100L, 2L))
  expect_warning(solve(s, cbind(rep(1, 100), 0, 2)), "column 1 of b[^\n]*\n[^\n]*column 3 of b")
  expect_warning(solve(s, rep(1, 100)),
                 "^the solve did not converge for b: relative residual [0-9.e+-]+ > tol 1e-08 after 1 iterations$")
  expect_no_warning(solve(amg_setup(poisson2d(10), threads = 1), cbind(0, rep(1, 100))))
})

test_that("threads default to the solver's and are capped like the setup's", {
  s <- amg_setup(poisson2d(6), threads = 1)
  b <- rep(1, 36)
  expect_identical(amg_solve(s, b)$threads, 1L)
  expect_identical(amg_solve(s, b, threads = 1e6)$threads, amg_info()$max_threads)
  expect_identical(amg_solve(s, cbind(b, b), threads = 1e6)$threads, rep(amg_info()$max_threads, 2))
  expect_identical(solve(s, b, threads = 2), amg_solve(s, b)$x)
})

test_that("bad arguments are reported by name, the native messages unchanged", {
  s <- amg_setup(poisson2d(6), threads = 1)
  expect_error(amg_solve(list(handle = s$handle), rep(1, 36)),
               "solver must be an object of class 'brantel_solver' made by amg_setup()", fixed = TRUE)
  expect_failures(list(
    fails(solve(s, rep(1, 35)), "Length of b must equal nrow(A)", "std::invalid_argument"),
    fails(solve(s, matrix(1, 35, 2)), "Length of b must equal nrow(A)", "std::invalid_argument"),
    fails(solve(s, c(rep(1, 35), NA)), "b must contain only finite values", "std::invalid_argument"),
    fails(solve(s, rep(1, 36), threads = 0), "threads must be a positive integer", "std::invalid_argument"),
    fails(solve(s, letters), "Not compatible with requested type: [type=character; target=double].",
          "Rcpp::not_compatible")
  ))
  expect_warning(solve(s, rep(1, 36), tolerance = 1), "tolerance")
})

test_that("a solver read back from a file asks for a new setup", {
  s <- amg_setup(poisson2d(6), threads = 1)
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
  s <- amg_setup(poisson2d(6), threads = 1)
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
