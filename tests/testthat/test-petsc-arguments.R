# What amg_setup() and amg_solve() check before any job starts: these need no MPI.

test_that("the PETSc engine's arguments are checked with messages that name them", {
  A <- amg_gallery("poisson2d", 4)
  cases <- list(
    list(quote(amg_setup(A, engine = "mpi")), "engine must be 'builtin' or 'petsc'"),
    list(quote(amg_setup(A, engine = "petsc", solver = "gmres")), "solver must be 'cg' or 'bicgstab'"),
    list(quote(amg_setup(A, engine = "petsc", tol = -1)), "tol must be finite and positive"),
    list(quote(amg_setup(A, engine = "petsc", maxiter = 2.5)), "maxiter must be a whole number, not 2.5"),
    list(quote(amg_setup(A, engine = "petsc", ranks = 0)), "ranks must be a whole number of at least 1"),
    list(quote(amg_setup(A, engine = "petsc", threads = 2)),
         "threads is for the built-in engine; the PETSc engine runs ranks processes of one thread each"),
    list(quote(amg_setup(A, engine = "petsc", petsc_options = 1)),
         "petsc_options must be NULL, a string or a character vector"),
    list(quote(amg_setup(A, engine = "petsc", coordinates = 1:16)),
         "coordinates must be a numeric matrix with 2 or 3 columns, one row per node"),
    list(quote(amg_setup(A, engine = "petsc", coordinates = matrix(0, 4, 3))),
         "coordinates has 4 nodes of 3 coordinates, 12 in all; A has 16 rows, one per coordinate of a node"),
    list(quote(amg_setup(A[1:4, ], engine = "petsc")), "A must be a nonempty square matrix"),
    list(quote(amg_setup(A, ranks = 2)),
         "ranks is only available with engine = \"petsc\": the built-in engine has no such input"),
    list(quote(amg_setup(A, coordinates = matrix(0, 8, 2))),
         "coordinates is only available with engine = \"petsc\": the built-in engine has no such input")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
})

test_that("the built-in engine refuses the PETSc engine's solve arguments, naming each", {
  s <- amg_setup(amg_gallery("poisson2d", 4), threads = 1)
  b <- rep(1, 16)
  for (name in c("x0", "tol", "maxiter", "history")) {
    args <- list(s, b)
    args[[name]] <- if (name == "history") TRUE else 1
    expect_error(do.call(amg_solve, args),
                 paste0(name, " is only available with engine = \"petsc\": the built-in engine has no such input"),
                 fixed = TRUE)
  }
  expect_identical(amg_solve(s, b, history = FALSE)$converged, TRUE)
})

test_that("without MPI on the path, engine = \"petsc\" says what is missing and how to get it", {
  message <- in_child(function() {
    tryCatch(Brantel::amg_setup(Matrix::Diagonal(3, 1), engine = "petsc"), error = conditionMessage)
  }, env = c(PATH = file.path(tempdir(), "empty-path"), BRANTEL_PETSC_PROGRAM = ""))
  expect_match(message, "engine = \"petsc\" needs MPI's mpiexec", fixed = TRUE)
  expect_match(message, "apt-get install petsc-dev openmpi-bin", fixed = TRUE)
})
