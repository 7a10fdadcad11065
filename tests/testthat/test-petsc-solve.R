# Solves through the PETSc engine, each group in a child R process with a time limit.

test_that("PETSc and the built-in engine agree to the tolerance on 1 and 2 ranks", {
  skip_without_petsc()
  problems <- list(
    list(name = "poisson2d", A = amg_gallery("poisson2d", 40), solver = "cg"),
    list(name = "poisson3d", A = amg_gallery("poisson3d", 12), solver = "cg"),
    list(name = "convdiff2d", A = amg_gallery("convdiff2d", 40), solver = "bicgstab")
  )
  tol <- 1e-10
  for (ranks in 1:2) {
    results <- in_petsc_child(function(problems, ranks, tol) {
      lapply(problems, function(p) {
        b <- 1 + sin(0.37 * seq_len(nrow(p$A)))
        builtin <- Brantel::amg_solve(Brantel::amg_setup(p$A, p$solver, tol = tol, threads = 1), b)
        s <- Brantel::amg_setup(p$A, p$solver, tol = tol, engine = "petsc", ranks = ranks)
        petsc <- Brantel::amg_solve(s, b)
        list(builtin = builtin, petsc = petsc, threads = s$threads)
      })
    }, list(problems = problems, ranks = ranks, tol = tol))
    for (i in seq_along(problems)) {
      label <- sprintf("%s on %d rank(s)", problems[[i]]$name, ranks)
      r <- results[[i]]
      expect_identical(setdiff(names(r$builtin), names(r$petsc)), character(), label = label)
      expect_true(r$petsc$converged, label = label)
      expect_lte(r$petsc$residual, tol)
      expect_identical(r$petsc$threads, ranks, label = label)
      expect_identical(r$threads, ranks, label = label)
      # both solutions are within tol (in residual) of the same x: they differ by at most cond(A) * 2 tol
      difference <- max(abs(r$petsc$x - r$builtin$x)) / max(abs(r$builtin$x))
      expect_lt(difference, 1e-6, label = label)
    }
  }
})

test_that("one live job serves many right-hand sides, initial guesses, per-solve limits and histories", {
  skip_without_petsc()
  A <- amg_gallery("poisson2d", 30)
  out <- in_petsc_child(function(A) {
    s <- Brantel::amg_setup(A, tol = 1e-8, engine = "petsc", ranks = 2)
    n <- nrow(A)
    B <- cbind(one = 1, ramp = seq_len(n) / n, wave = sin(seq_len(n)), zero = 0)
    many <- Brantel::amg_solve(s, B, history = TRUE)
    exact <- Brantel::amg_solve(s, B[, "wave"], tol = 1e-12)
    from_solution <- Brantel::amg_solve(s, B[, "wave"], x0 = exact$x)
    guessed <- Brantel::amg_solve(s, B[, 1:2], x0 = many$x[, 1:2])
    limited <- Brantel::amg_solve(s, B[, "wave"], maxiter = 2)
    loose <- Brantel::amg_solve(s, B[, "wave"], tol = 1e-3)
    again <- Brantel::amg_solve(s, B[, "wave"])
    list(many = many, exact = exact, from_solution = from_solution, guessed = guessed, limited = limited,
         loose = loose, again = again, printed = utils::capture.output(print(s)), live = summary(s)$live,
         residual_of = function(x, b) sqrt(sum((b - as.vector(A %*% x))^2)) / sqrt(sum(b^2)), B = B)
  }, list(A = A))
  many <- out$many
  expect_identical(colnames(many$x), c("one", "ramp", "wave", "zero"))
  expect_identical(many$converged, rep(TRUE, 4))
  expect_identical(many$x[, "zero"], rep(0, nrow(A)))
  for (j in 1:3) {
    expect_lte(out$residual_of(many$x[, j], out$B[, j]), 1e-8)
    history <- many$history[[j]]
    expect_length(history, many$iterations[[j]] + 1L)
    expect_equal(history[[1]], 1)
    expect_lte(history[[length(history)]], 1e-8)
  }
  expect_identical(out$from_solution$iterations, 0L)
  expect_identical(out$guessed$iterations, c(0L, 0L))
  expect_identical(out$limited$iterations, 2L)
  expect_identical(out$limited$reason, "DIVERGED_ITS")
  expect_false(out$limited$converged)
  expect_lt(out$loose$iterations, out$again$iterations)
  expect_lte(out$loose$residual, 1e-3)
  expect_lte(out$again$residual, 1e-8)
  expect_true(out$live)
  expect_match(out$printed, "hierarchy: +[0-9]+ levels, operator complexity", all = FALSE)
  expect_match(out$printed, "ranks: +2", all = FALSE)
})
