# The program behind engine = "petsc" is built from the installed package's source on first use.

test_that("the program is built once, into the session's temporary folder under tests, and runs", {
  skip_without_petsc()
  skip_if(is.null(Brantel:::petsc_pkg_config_name()), "no PETSc for pkg-config to build against")
  out <- in_child(function() {
    first <- Brantel:::petsc_program()
    built <- file.info(first)$mtime
    again <- Brantel:::petsc_program()
    s <- Brantel::amg_setup(Matrix::Diagonal(4, 2), engine = "petsc", ranks = 1)
    list(first = first, again = again, unchanged = identical(built, file.info(again)$mtime),
         in_temp = startsWith(first, normalizePath(tempdir())), x = solve(s, c(2, 4, 6, 8)))
  }, env = c(BRANTEL_PETSC_PROGRAM = "", BRANTEL_PETSC_CACHE = "", TESTTHAT = "true"), timeout = 120)
  expect_identical(out$again, out$first)
  expect_true(out$unchanged)
  expect_true(out$in_temp)
  expect_match(basename(out$first), "^brantel-petsc-[0-9a-f]{16}$")
  expect_equal(out$x, c(1, 2, 3, 4))
})
