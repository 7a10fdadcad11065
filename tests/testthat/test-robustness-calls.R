# Malformed calls, through the package's functions and straight through .Call: each one ends in a clean R error,
# or in a proper result where R's own conversions make the value acceptable. The arguments stay as they were, and the
# session goes on solving.

call_setup <- function(A, solver = "cg", tol = 1e-8, maxiter = 100L, threads = 1L) {
  .Call(Brantel:::`_Brantel_amgcl_setup_cpp`, A, solver, tol, maxiter, threads)
}
call_solve <- function(handle, b, threads = 1L) .Call(Brantel:::`_Brantel_amgcl_solve_cpp`, handle, b, threads)

# What a call gave: "handle", "solver", "list", "double" (a solution) or "error", with the value or the condition.
outcome <- function(expr) {
  tryCatch(suppressWarnings({
    value <- expr
    kind <- if (typeof(value) == "externalptr") "handle" else if (inherits(value, "brantel_solver")) "solver" else
      if (is.list(value)) "list" else typeof(value)
    list(kind = kind, value = value)
  }), error = function(e) list(kind = "error", value = e))
}

# Values that no argument of the routines is meant to take, and a few that R's conversions make acceptable.
junk_values <- function() {
  classes <- new.env()
  methods::setClass("robustness_other", representation(x = "numeric"), where = classes)
  list(
    "NULL" = NULL, "NA" = NA, NA_character = NA_character_, "NaN" = NaN, minus_Inf = -Inf, zero_length = double(),
    long = c(1, 2, 3), string = "cg", list = list(1), data_frame = data.frame(a = 1), environment = globalenv(),
    closure = function() 1, builtin = sum, symbol = quote(a), formula = y ~ x, complex = 2 + 1i, raw = as.raw(2),
    big = 1e300, negative = -7L, S4_other_class = methods::new("robustness_other", x = 1),
    S4_undefined_class = asS4(structure(1, class = "robustness_undefined")), dense_matrix = diag(3),
    triplet_matrix = methods::as(amg_gallery("poisson2d", 3), "TsparseMatrix"), null_pointer = methods::new("externalptr"),
    native_symbol = getNativeSymbolInfo("_Brantel_amgcl_info_cpp", "Brantel")$address
  )
}

test_that("junk in any argument of any routine ends in an R error or a proper result, and solving goes on", {
  A <- amg_gallery("poisson2d", 4)
  b <- varied(16)
  handle <- call_setup(A)
  reference <- call_solve(handle, b)$x
  A_before <- unserialize(serialize(A, NULL))
  b_before <- unserialize(serialize(b, NULL))
  setup_args <- list(A = A, solver = "cg", tol = 1e-8, maxiter = 100L, threads = 1L)
  solve_args <- list(handle = handle, b = b, threads = 1L)

  check <- function(result, label) {
    if (result$kind == "error") {
      expect_true(nzchar(conditionMessage(result$value)), label = label)
      expect_identical(utils::tail(class(result$value), 2), c("error", "condition"), label = label)
    } else if (result$kind == "handle") {
      expect_true(all(is.finite(call_solve(result$value, b)$x)), label = label)
    } else if (result$kind == "solver") {
      expect_true(all(is.finite(amg_solve(result$value, rep(1, result$value$n))$x)), label = label)
    } else if (result$kind == "list") {
      expect_true(all(is.finite(result$value$x)), label = label)
    } else {
      expect_identical(result$kind, "double", label = label)
      expect_true(all(is.finite(result$value)), label = label)
    }
    expect_identical(A, A_before, label = label)
    expect_identical(b, b_before, label = label)
  }

  junk <- junk_values()
  for (name in names(junk)) {
    value <- junk[[name]]
    for (arg in names(setup_args)) {
      args <- setup_args
      args[arg] <- list(value)
      check(outcome(do.call(call_setup, args)), paste("setup,", arg, "=", name))
    }
    for (arg in names(solve_args)) {
      args <- solve_args
      args[arg] <- list(value)
      check(outcome(do.call(call_solve, args)), paste("solve,", arg, "=", name))
    }
    check(outcome(amg_setup(value)), paste("amg_setup, A =", name))
    check(outcome(amg_solve(value, b)), paste("amg_solve, solver =", name))
    solver <- amg_setup(A, threads = 1)
    check(outcome(amg_solve(solver, value)), paste("amg_solve, b =", name))
    check(outcome(solve(solver, b, threads = value)), paste("solve, threads =", name))
  }
  expect_identical(call_solve(handle, b)$x, reference)
  expect_identical(call_solve(call_setup(A), b)$x, reference)
})

test_that("the routines answer only to their registered names and argument counts", {
  A <- amg_gallery("poisson2d", 3)
  expect_error(.Call(Brantel:::`_Brantel_amgcl_setup_cpp`, A, "cg", 1e-8, 100L), "expecting 5")
  expect_error(.Call(Brantel:::`_Brantel_amgcl_solve_cpp`, NULL, 1, 1L, 1L), "expecting 3")
  expect_error(.Call(Brantel:::`_Brantel_amgcl_info_cpp`, 1), "expecting 0")
  expect_error(.Call("amgcl_setup_cpp", A, "cg", 1e-8, 100L, 1L, PACKAGE = "Brantel"), "not available")
  expect_identical(call_solve(call_setup(A), rep(1, 9))$converged, TRUE)
})

test_that("matrices of other or undefined classes and damaged slots are rejected before any memory is read", {
  A <- amg_gallery("poisson2d", 3)
  damaged <- function(slot, value) {
    attr(A, slot) <- value
    A
  }
  not_dgc <- "A must be a Matrix::dgCMatrix"
  pointers <- "Invalid dgCMatrix column pointers"
  rows <- "Invalid or unsorted dgCMatrix row indices"
  lengths <- "Invalid dgCMatrix dimensions or slot lengths"
  expect_failures(list(
    fails(call_setup(asS4(structure(1, class = "robustness_undefined"))), not_dgc, "Rcpp::exception"),
    fails(call_setup(asS4(structure(list(), class = c("robustness_undefined", "dgCMatrix")))), not_dgc,
          "Rcpp::exception"),
    fails(call_setup(damaged("p", replace(A@p, 2, NA))), pointers, "std::invalid_argument"),
    fails(call_setup(damaged("p", replace(A@p, 2, .Machine$integer.max))), pointers, "std::invalid_argument"),
    fails(call_setup(damaged("p", replace(A@p, 10, 1e6L))), pointers, "std::invalid_argument"),
    fails(call_setup(damaged("p", A@p[-10])), lengths, "std::invalid_argument"),
    fails(call_setup(damaged("i", replace(A@i, 2, NA))), rows, "std::invalid_argument"),
    fails(call_setup(damaged("i", replace(A@i, 2, .Machine$integer.max))), rows, "std::invalid_argument"),
    fails(call_setup(damaged("Dim", c(.Machine$integer.max, .Machine$integer.max))), lengths,
          "std::invalid_argument"),
    fails(call_setup(damaged("Dim", c(1L, 1L))), lengths, "std::invalid_argument"),
    fails(call_setup(damaged("x", replace(A@x, 2, NA))), "A must contain only finite values", "std::invalid_argument"),
    fails(call_setup(methods::new("dgCMatrix", Dim = c(3L, 3L), p = integer(4))),
          "AMG requires a nonzero diagonal in every row", "std::invalid_argument")
  ))
})

test_that("foreign, emptied and restored handles are rejected and leave the live handle working", {
  A <- amg_gallery("poisson2d", 4)
  s <- amg_setup(A, threads = 1)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(s, file)
  restored <- readRDS(file)
  invalid <- "Invalid AMGCL solver pointer"
  null <- "AMGCL solver pointer is null; recreate objects after serialization"
  b <- varied(16)
  expect_failures(list(
    fails(call_solve(methods::new("externalptr"), b), invalid, "Rcpp::exception"),
    fails(call_solve(getNativeSymbolInfo("_Brantel_amgcl_solve_cpp", "Brantel")$address, b), invalid,
          "Rcpp::exception"),
    fails(call_solve(s, b), invalid, "Rcpp::exception"),
    fails(call_solve(list(s$handle), b), invalid, "Rcpp::exception"),
    fails(call_solve(Brantel:::`_Brantel_amgcl_solve_cpp`, b), invalid, "Rcpp::exception"),
    fails(call_solve(restored$handle, b), null, "Rcpp::exception"),
    fails(call_solve(unserialize(serialize(s$handle, NULL)), b), null, "Rcpp::exception")
  ))
  expect_error(amg_solve(restored, b), restored_message, fixed = TRUE)
  expect_error(solve(restored, cbind(b, b)), restored_message, fixed = TRUE)
  rm(restored)
  gc()
  expect_lte(amg_solve(s, b)$residual, 1e-8)

  # A copy read back in another R process is just as empty.
  skip_if_not_installed("callr")
  in_other_process <- in_child(function(file, b) {
    tryCatch(Brantel::amg_solve(readRDS(file), b), error = conditionMessage)
  }, args = list(file = file, b = b), timeout = 120)
  expect_identical(in_other_process, restored_message)
})

test_that("handles are released by the garbage collector, copies keep their solver alive", {
  A <- amg_gallery("poisson2d", 5)
  b <- varied(25)
  handle <- call_setup(A)
  expected <- call_solve(handle, b)$x
  copies <- list(handle, handle)
  keep <- copies[[2]]
  rm(handle, copies)
  for (k in 1:20) call_setup(A)
  gc()
  expect_identical(call_solve(keep, b)$x, expected)
})

test_that("conversion warnings turned into errors end the call cleanly", {
  A <- amg_gallery("poisson2d", 3)
  handle <- call_setup(A)
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(call_setup(A, maxiter = 1e10), "NAs introduced by coercion")
  expect_error(call_solve(handle, rep(1 + 1i, 9)), "imaginary parts discarded")
  expect_error(call_solve(handle, rep(1, 9), threads = 1e10), "NAs introduced by coercion")
  options(old)
  expect_identical(call_solve(handle, rep(1, 9))$converged, TRUE)
})
