# A job must never outlive what started it, nor hang R. Each case runs in a child R process with a time limit and
# reports the processes the child still has below it.

test_that("a setup that PETSc refuses fails with PETSc's message and leaves no process", {
  skip_without_petsc()
  A <- amg_gallery("poisson2d", 6)
  singular <- A
  singular@x[singular@i == 0L | rep(seq_len(ncol(A)), diff(A@p)) == 1L] <- 0  # row and column 1, kept as zeros
  cases <- list(
    list(A = A, ranks = 2, options = "-pc_type nonsense", message = "Unable to find requested PC type nonsense"),
    list(A = A, ranks = 2, options = c("-ksp_type", "nonsense"),
         message = "Unable to find requested KSP type nonsense"),
    list(A = singular, ranks = 1, options = "-pc_type lu",
         message = "the preconditioner could not be built: FACTOR_NUMERIC_ZEROPIVOT")
  )
  out <- in_petsc_child(function(cases) {
    lapply(cases, function(case) {
      message <- tryCatch({
        Brantel::amg_setup(case$A, engine = "petsc", ranks = case$ranks, petsc_options = case$options)
        "no error"
      }, error = conditionMessage)
      left <- running_children()
      list(message = message, left = left)
    })
  }, list(cases = cases))
  for (i in seq_along(cases)) {
    expect_match(out[[i]]$message, "^PETSc: ")
    expect_match(out[[i]]$message, cases[[i]]$message, fixed = TRUE)
    expect_identical(out[[i]]$left, character())
  }
})

test_that("a job killed from outside gives a clear error at the next solve, and its ranks are ended", {
  skip_without_petsc()
  out <- in_petsc_child(function(A) {
    s <- Brantel::amg_setup(A, engine = "petsc", ranks = 2)
    first <- Brantel::amg_solve(s, rep(1, nrow(A)))$converged
    tools::pskill(s$job$process$get_pid(), tools::SIGKILL)
    Sys.sleep(0.5)
    message <- tryCatch(solve(s, rep(1, nrow(A))), error = conditionMessage)
    left <- running_children()
    list(first = first, message = message, left = left, printed = format(s))
  }, list(A = amg_gallery("poisson2d", 10)))
  expect_true(out$first)
  expect_identical(out$message, paste("the PETSc job of this solver has ended (it was ended outside R, exit status",
                                      "-9); run amg_setup() again"))
  expect_identical(out$left, character())
  expect_match(out$printed, "not usable: the PETSc job has ended", all = FALSE)
})

test_that("an interrupted solve ends the job, R goes on, and the solver says why", {
  skip_without_petsc()
  out <- in_petsc_child(function(A) {
    # A method that would run for hours: tiny Richardson steps.
    s <- Brantel::amg_setup(A, engine = "petsc", ranks = 2, tol = 1e-14, maxiter = 1e9,
                            petsc_options = "-ksp_type richardson -ksp_richardson_scale 1e-9 -pc_type none")
    killer <- processx::process$new("sh", c("-c", paste("sleep 1; kill -INT", Sys.getpid())))
    started <- Sys.time()
    outcome <- tryCatch(Brantel::amg_solve(s, rep(1, nrow(A))), interrupt = function(e) "interrupted")
    left <- running_children()
    list(outcome = outcome, seconds = as.numeric(Sys.time() - started, units = "secs"),
         left = left, summary = summary(s)[c("live", "ended")])
  }, list(A = amg_gallery("poisson2d", 100)))
  expect_identical(out$outcome, "interrupted")
  expect_lt(out$seconds, 30)
  expect_identical(out$left, character())
  expect_identical(out$summary, list(live = FALSE, ended = "a command was interrupted"))
})

test_that("a job ends when its solver is collected and when R exits, even when R is killed", {
  skip_without_petsc()
  A <- amg_gallery("poisson2d", 10)
  collected <- in_petsc_child(function(A, job_pids) {
    s <- Brantel::amg_setup(A, engine = "petsc", ranks = 2)
    had <- length(job_pids(s)) - 1L  # the ranks, below mpiexec
    rm(s)
    invisible(gc())
    Sys.sleep(0.2)
    left <- running_children()
    list(had = had, left = left)
  }, list(A = A, job_pids = job_pids))
  expect_gte(collected$had, 2L)
  expect_identical(collected$left, character())

  start_job <- function(A, file, job_pids) {
    s <- Brantel::amg_setup(A, engine = "petsc", ranks = 2)
    writeLines(as.character(job_pids(s)), file)
    s
  }
  env <- child_env(c(BRANTEL_PETSC_PROGRAM = petsc_test_program()))
  for (ending in c("exits", "is killed")) {
    file <- tempfile()
    child <- callr::r_bg(function(start_job, A, file, ending, job_pids) {
      s <- start_job(A, file, job_pids)
      if (ending == "is killed") Sys.sleep(60)
    }, args = list(start_job = start_job, A = A, file = file, ending = ending, job_pids = job_pids), env = env,
    libpath = .libPaths())
    deadline <- Sys.time() + 60
    while (!file.exists(file) && child$is_alive() && Sys.time() < deadline) Sys.sleep(0.1)
    pids <- as.integer(readLines(file))
    expect_gte(length(pids), 3L)
    if (ending == "is killed") child$kill()
    child$wait(30000)
    expect_length(running_after(pids, 10), 0)
  }
})
