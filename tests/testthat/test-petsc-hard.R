# Problems the built-in configuration does not solve within a modest iteration limit.

test_that("2D elasticity converges with the rigid-body modes of its coordinates", {
  skip_without_petsc()
  problem <- elasticity2d(48, nu = 0.3)
  b <- rep(c(0, -1), nrow(problem$A) / 2)
  out <- in_petsc_child(function(problem, b) {
    builtin <- Brantel::amg_solve(Brantel::amg_setup(problem$A, maxiter = 100, threads = 1), b)
    s <- Brantel::amg_setup(problem$A, maxiter = 100, engine = "petsc", ranks = 2,
                            coordinates = problem$coordinates)
    list(builtin = builtin, petsc = Brantel::amg_solve(s, b), pc = s$petsc$pc_type)
  }, list(problem = problem, b = b))
  expect_false(out$builtin$converged)
  expect_identical(out$pc, "gamg")
  expect_true(out$petsc$converged)
  expect_lte(out$petsc$residual, 1e-8)
  expect_lt(out$petsc$iterations, 50L)
})

test_that("bcsstk13 is solved by a direct solver through PETSc's options", {
  skip_without_petsc()
  file <- test_path("../engine/data/bcsstk13.mtx")
  skip_if_not(file.exists(file), "tests/engine/data is not part of the package tarball")
  A <- Matrix::readMM(file)
  b <- rep(1, nrow(A))
  out <- in_petsc_child(function(A, b) {
    builtin <- Brantel::amg_solve(Brantel::amg_setup(A, maxiter = 1000, threads = 1), b)
    s <- Brantel::amg_setup(A, engine = "petsc", ranks = 2,
                            petsc_options = "-ksp_type preonly -pc_type lu -pc_factor_mat_solver_type mumps")
    list(builtin = builtin, petsc = Brantel::amg_solve(s, b))
  }, list(A = A, b = b))
  expect_false(out$builtin$converged)
  expect_true(out$petsc$converged)
  expect_lte(out$petsc$residual, 1e-8)
})
