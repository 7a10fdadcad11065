# The setup routine's arguments: conversions (last argument first), the class and slots of A, and the
# parameter checks of the solver, each with its exact message and condition class.

not_compatible <- function(type, target) {
  sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
}
single_value <- function(extent) sprintf("Expecting a single value: [extent=%d].", extent)
single_string <- function(type, extent) {
  sprintf("Expecting a single string value: [type=%s; extent=%d].", type, extent)
}

test_that("conversions fail with Rcpp's messages, the last argument first", {
  A <- amg_gallery("poisson2d", 3)
  expect_failures(list(
    fails(native_setup(NULL, threads = "2"), not_compatible("character", "integer"), "Rcpp::not_compatible"),
    fails(native_setup(threads = integer(0)), single_value(0), "Rcpp::not_compatible"),
    fails(native_setup(threads = NULL), single_value(0), "Rcpp::not_compatible"),
    fails(native_setup(threads = 1:2), single_value(2), "Rcpp::not_compatible"),
    fails(native_setup(threads = list(1)), not_compatible("list", "integer"), "Rcpp::not_compatible"),
    fails(native_setup(maxiter = "100"), not_compatible("character", "integer"), "Rcpp::not_compatible"),
    fails(native_setup(maxiter = c(1L, 2L)), single_value(2), "Rcpp::not_compatible"),
    fails(native_setup(tol = "small"), not_compatible("character", "double"), "Rcpp::not_compatible"),
    fails(native_setup(tol = numeric(0)), single_value(0), "Rcpp::not_compatible"),
    fails(native_setup(solver = c("cg", "bicgstab")), single_string("character", 2), "Rcpp::not_compatible"),
    fails(native_setup(solver = character(0)), single_string("character", 0), "Rcpp::not_compatible"),
    fails(native_setup(solver = 1), single_string("double", 1), "Rcpp::not_compatible"),
    fails(native_setup(matrix(1)), "Not an S4 object.", "Rcpp::not_s4"),
    fails(native_setup(NULL), "Not an S4 object.", "Rcpp::not_s4"),
    # Two bad arguments: the one further right is reported.
    fails(native_setup(threads = "1", maxiter = "1"), not_compatible("character", "integer"), "Rcpp::not_compatible"),
    fails(native_setup(maxiter = 1:2, tol = "x"), single_value(2), "Rcpp::not_compatible"),
    fails(native_setup(tol = "x", solver = 1), not_compatible("character", "double"), "Rcpp::not_compatible"),
    fails(native_setup(NULL, solver = 1), single_string("double", 1), "Rcpp::not_compatible")
  ))
})

test_that("A must be a dgCMatrix with slots of the right kinds, square and nonempty", {
  classes <- new.env()
  methods::setClass("not_a_matrix", representation(x = "numeric"), where = classes)
  A <- amg_gallery("poisson2d", 3)
  without <- function(...) {
    for (slot in c(...)) attr(A, slot) <- NULL
    A
  }
  with_slot <- function(slot, value) {
    attr(A, slot) <- value
    A
  }
  types <- "Invalid dgCMatrix slot types"
  shape <- "A must be a nonempty square matrix"
  expect_failures(list(
    fails(native_setup(Matrix::Diagonal(3)), "A must be a Matrix::dgCMatrix", "Rcpp::exception"),
    fails(native_setup(methods::as(A, "TsparseMatrix")), "A must be a Matrix::dgCMatrix", "Rcpp::exception"),
    fails(native_setup(methods::new("not_a_matrix", x = 1)), "A must be a Matrix::dgCMatrix", "Rcpp::exception"),
    fails(native_setup(asS4(structure(1, class = "undefined_class"))), "A must be a Matrix::dgCMatrix",
          "Rcpp::exception"),
    fails(native_setup(without("p")), "No such slot: p.", "Rcpp::no_such_slot"),
    fails(native_setup(without("Dim", "p")), "No such slot: Dim.", "Rcpp::no_such_slot"),
    fails(native_setup(without("i", "x")), "No such slot: i.", "Rcpp::no_such_slot"),
    fails(native_setup(without("x")), "No such slot: x.", "Rcpp::no_such_slot"),
    fails(native_setup(with_slot("Dim", c(9, 9))), types, "Rcpp::exception"),
    fails(native_setup(with_slot("Dim", c(9L, 9L, 9L))), types, "Rcpp::exception"),
    fails(native_setup(with_slot("p", as.double(A@p))), types, "Rcpp::exception"),
    fails(native_setup(with_slot("i", as.double(A@i))), types, "Rcpp::exception"),
    fails(native_setup(with_slot("x", as.integer(A@x))), types, "Rcpp::exception"),
    fails(native_setup(with_slot("x", A@x > 0)), types, "Rcpp::exception"),
    fails(native_setup(methods::new("dgCMatrix", Dim = c(0L, 0L), p = 0L)), shape, "Rcpp::exception"),
    fails(native_setup(Matrix::sparseMatrix(1:3, 1:3, x = 1, dims = c(3, 4))), shape, "Rcpp::exception"),
    fails(native_setup(with_slot("Dim", c(-9L, -9L))), shape, "Rcpp::exception"),
    fails(native_setup(with_slot("Dim", c(NA, 9L))), shape, "Rcpp::exception"),
    fails(native_setup(with_slot("i", c(A@i, 0L))), "Invalid dgCMatrix slot lengths", "Rcpp::exception"),
    # The matrix is checked before the parameters.
    fails(native_setup(with_slot("x", as.integer(A@x)), tol = -1), types, "Rcpp::exception")
  ))
})

test_that("a dgCMatrix and a class extending it are accepted", {
  classes <- new.env()
  methods::setClass("tagged_dgc", contains = "dgCMatrix", where = classes)
  A <- amg_gallery("poisson2d", 5)
  for (M in list(A, methods::new("tagged_dgc", A))) {
    handle <- native_setup(M)
    expect_identical(typeof(handle), "externalptr")
    expect_equal(native_solve(handle, varied(25))$x, as.vector(Matrix::solve(A, varied(25))), tolerance = 1e-7)
  }
})

test_that("the solver rejects bad parameters, in the order matrix, solver, tol, maxiter, threads", {
  A <- amg_gallery("poisson2d", 3)
  singular_diagonal <- A
  singular_diagonal@x[singular_diagonal@x == 4][2] <- 0
  diagonal <- "AMG requires a nonzero diagonal in every row"
  solver <- "solver must be 'cg' or 'bicgstab'"
  tol <- "tol must be finite and positive"
  maxiter <- "maxiter must be a positive integer"
  threads <- "threads must be a positive integer"
  invalid <- "std::invalid_argument"
  expect_failures(list(
    fails(native_setup(A, solver = "CG"), solver, invalid),
    fails(native_setup(A, solver = "BiCGStab"), solver, invalid),
    fails(native_setup(A, solver = "cg "), solver, invalid),
    fails(native_setup(A, solver = ""), solver, invalid),
    fails(native_setup(A, solver = NA_character_), solver, invalid),
    fails(native_setup(A, tol = 0), tol, invalid),
    fails(native_setup(A, tol = -0), tol, invalid),
    fails(native_setup(A, tol = -1e-8), tol, invalid),
    fails(native_setup(A, tol = NaN), tol, invalid),
    fails(native_setup(A, tol = NA), tol, invalid),
    fails(native_setup(A, tol = Inf), tol, invalid),
    fails(native_setup(A, tol = -Inf), tol, invalid),
    fails(native_setup(A, maxiter = 0L), maxiter, invalid),
    fails(native_setup(A, maxiter = -5L), maxiter, invalid),
    fails(native_setup(A, maxiter = NA), maxiter, invalid),
    fails(native_setup(A, maxiter = 0.9), maxiter, invalid),
    fails(native_setup(A, threads = 0L), threads, invalid),
    fails(native_setup(A, threads = -1L), threads, invalid),
    fails(native_setup(A, threads = NA), threads, invalid),
    fails(native_setup(singular_diagonal, solver = "x", tol = -1), diagonal, invalid),
    fails(native_setup(A, solver = "x", tol = -1), solver, invalid),
    fails(native_setup(A, tol = -1, maxiter = 0L), tol, invalid),
    fails(native_setup(A, maxiter = 0L, threads = 0L), maxiter, invalid)
  ))
})

test_that("extreme but valid parameters are accepted", {
  # The smallest subnormal and the largest double, computed: under valgrind R parses the largest one's
  # decimal literal as Inf.
  for (tol in c(2^-1074, .Machine$double.xmax)) {
    expect_identical(typeof(native_setup(tol = tol)), "externalptr")
  }
  expect_identical(typeof(native_setup(threads = TRUE)), "externalptr")
  expect_identical(typeof(native_setup(threads = 1000L)), "externalptr")
  # maxiter is truncated towards zero: 1.9 allows a single iteration.
  handle <- native_setup(amg_gallery("poisson2d", 12), tol = 1e-12, maxiter = 1.9)
  expect_identical(native_solve(handle, varied(144))$iterations, 1L)
})

test_that("a failed AMG set-up is reported with the engine's reason", {
  # The unpivoted coarse factorisation meets a zero pivot on this singular matrix.
  A <- Matrix::sparseMatrix(c(1, 1, 2, 2), c(1, 2, 1, 2), x = 1)
  for (solver in c("cg", "bicgstab")) {
    expect_failures(list(fails(
      native_setup(A, solver = solver),
      paste0("AMGCL setup failed; check that the matrix is nonsingular and suitable for the unpivoted ",
             "coarse solver. AMGCL: Zero sum in skyline_lu factorization"),
      "std::runtime_error"
    )))
  }
})

test_that("a pending interrupt ends the setup without a handle", {
  A <- amg_gallery("poisson2d", 4)
  expect_identical(unique(outcomes_with_pending_interrupt(function() native_setup(A))), "nothing")
})
