# The solver handle: what the external pointer holds, its life under R's garbage collector and serialisation,
# and the routines the library registers.

test_that("a handle is an external pointer tagged Brantel::Solver with a NULL protection value", {
  handle <- native_setup()
  parts <- handle_parts(handle)
  expect_identical(parts$type, 22) # EXTPTRSXP
  expect_true(parts$protection_is_null)
  expect_true(parts$tag_is_symbol)
  expect_identical(parts$tag, "Brantel::Solver")
  expect_false(handle_address(handle) %in% c("(nil)", "0x0"))
  expect_null(attributes(handle))
})

test_that("handles own independent solvers, shared by every R variable that holds them", {
  A <- amg_gallery("poisson2d", 6)
  B <- amg_gallery("convdiff2d", 6)
  b <- varied(36)
  first <- native_setup(A)
  second <- native_setup(B, solver = "bicgstab")
  same <- first
  rm(first)
  gc()
  expect_equal(native_solve(same, b)$x, as.vector(Matrix::solve(A, b)), tolerance = 1e-6)
  expect_equal(native_solve(second, b)$x, as.vector(Matrix::solve(B, b)), tolerance = 1e-6)
})

test_that("the garbage collector deletes the solver of a dropped handle", {
  skip_if_not(file.exists("/proc/self/status"), "needs Linux's /proc to read the resident memory")
  resident_mb <- function() {
    line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  A <- amg_gallery("poisson2d", 250)  # a solver of about 15 MB
  handle <- native_setup(A)
  rm(handle)
  gc()
  before <- resident_mb()
  for (round in 1:4) {
    handle <- native_setup(A)
    rm(handle)
    gc()
  }
  expect_lt(resident_mb() - before, 25)
})

test_that("a handle read back from a file has lost its solver and is rejected", {
  handle <- native_setup()
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(handle, path)
  restored <- readRDS(path)
  expect_identical(handle_address(restored), "(nil)")
  expect_identical(handle_parts(restored)$tag, "Brantel::Solver")
  expect_failures(list(fails(
    native_solve(restored, varied(16)),
    "AMGCL solver pointer is null; recreate objects after serialization", "Rcpp::exception"
  )))
  # The original is untouched, and collecting the copy does nothing to it.
  rm(restored)
  gc()
  expect_true(native_solve(handle, varied(16))$converged)
})

test_that("exactly the three routines are registered, in order, and nothing else is found", {
  routines <- getDLLRegisteredRoutines("Brantel")
  arguments <- vapply(routines$.Call, function(routine) routine$numParameters, 0L)
  expect_identical(arguments,
                   c(`_Brantel_amgcl_setup_cpp` = 5L, `_Brantel_amgcl_solve_cpp` = 3L, `_Brantel_amgcl_info_cpp` = 0L))
  for (kind in c(".C", ".Fortran", ".External")) expect_length(routines[[kind]], 0)
  for (name in c("amgcl_info_cpp", "R_init_Brantel")) {
    expect_false(is.loaded(name, PACKAGE = "Brantel"))
    expect_error(.Call(name, PACKAGE = "Brantel"), "not available for .Call")
  }
})
