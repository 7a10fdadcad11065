# A user interrupt that is pending when a setup or solve starts ends the call with R's interrupt: no handle, no
# list, no error, and the caller's OpenMP settings as they were. Runs in a child R process with one default OpenMP
# thread, so that a call asking for two would leave a visible trace if it failed to restore the settings.

test_that("a pending interrupt ends setup and solve with R's interrupt and leaves the session as it was", {
  skip_if_not_installed("callr")
  outcomes <- in_child(function(A, b) {
    library(Brantel)
    # Sends SIGINT to this process, then evaluates `call`; reports what came of it.
    interrupted <- function(call) {
      tryCatch({
        tools::pskill(Sys.getpid(), tools::SIGINT)
        value <- call
        paste("returned", typeof(value))
      }, interrupt = function(condition) "interrupt", error = function(condition) conditionMessage(condition))
    }
    threads_before <- amg_info()$current_threads
    solver <- amg_setup(A, threads = 2)
    x_before <- amg_solve(solver, b)$x

    handle <- NULL
    result <- NULL
    outcomes <- c(
      native_setup = interrupted(handle <- Brantel:::amgcl_setup_cpp(A, "cg", 1e-8, 100L, 2L)),
      amg_setup = interrupted(handle <- amg_setup(A, threads = 2)),
      native_solve = interrupted(result <- Brantel:::amgcl_solve_cpp(solver$handle, b, 2L)),
      amg_solve = interrupted(result <- amg_solve(solver, b, threads = 2)),
      solve_columns = interrupted(result <- solve(solver, cbind(b, b), threads = 2))
    )
    list(
      outcomes = outcomes,
      nothing_assigned = is.null(handle) && is.null(result),
      threads = c(before = threads_before, after = amg_info()$current_threads),
      x_unchanged = identical(amg_solve(solver, b)$x, x_before),
      new_setup_solves = amg_solve(amg_setup(A, threads = 2), b)$converged
    )
  }, env = c(OMP_NUM_THREADS = "1"), args = list(A = amg_gallery("poisson2d", 8), b = varied(64)), timeout = 120)

  expect_true(all(outcomes$outcomes == "interrupt"), label = paste(names(outcomes$outcomes), outcomes$outcomes))
  expect_true(outcomes$nothing_assigned)
  expect_identical(outcomes$threads, c(before = 1L, after = 1L))
  expect_true(outcomes$x_unchanged)
  expect_true(outcomes$new_setup_solves)
})

test_that("an interrupt pending when a call fails ends the call, and never the process", {
  # The wrapper turns an exception into an R error by running R code (sys.calls() for the error's call). An
  # interrupt that R noticed there escaped as an exception that nothing catches: without the routines' own check on
  # the way out, this loop aborted R within a few hundred calls.
  skip_if_not_installed("callr")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "library(Brantel)",
    "outcomes <- c(error = 0, interrupt = 0)",
    "for (trial in 1:1000) {",
    "  outcome <- 'interrupt'",
    "  tryCatch({",
    "    tools::pskill(Sys.getpid(), tools::SIGINT)",
    "    outcome <- tryCatch({",
    "      .Call(Brantel:::`_Brantel_amgcl_solve_cpp`, NULL, 1, 1L)",
    "      'value'",
    "    }, error = function(condition) 'error')",
    "    for (i in 1:2000) NULL",
    "  }, interrupt = function(condition) NULL)",
    "  outcomes[outcome] <- outcomes[outcome] + 1",
    "}",
    "cat(outcomes, sep = ' ')"
  ), script)
  child <- callr::rscript(script, libpath = .libPaths(), show = FALSE, fail_on_status = FALSE)
  expect_identical(child$status, 0L, label = paste("R's exit status after:", child$stderr))
  expect_identical(sum(as.numeric(strsplit(child$stdout, " ")[[1]])), 1000)
})

test_that("an interrupt during a long solve ends it, and the session and the solver stay usable", {
  # CG on a nonsymmetric matrix never converges: without a check for interrupts between iterations, the solve would
  # run to its iteration limit, far beyond the child's time limit.
  skip_on_os("windows")
  skip_if_not_installed("callr")
  outcome <- in_child(function(A, b) {
    library(Brantel)
    threads_before <- amg_info()$current_threads
    solver <- amg_setup(A, maxiter = .Machine$integer.max, threads = 2)
    system(sprintf("sh -c 'sleep 1; kill -INT %d' &", Sys.getpid()))
    result <- tryCatch(amg_solve(solver, b), interrupt = function(condition) "interrupt")
    list(
      result = result,
      threads = c(before = threads_before, after = amg_info()$current_threads),
      zero_rhs = amg_solve(solver, 0 * b)$converged
    )
  }, args = list(A = amg_gallery("convdiff2d", 50), b = varied(2500)), env = c(OMP_NUM_THREADS = "1"), timeout = 60)

  expect_identical(outcome$result, "interrupt")
  expect_identical(outcome$threads, c(before = 1L, after = 1L))
  expect_true(outcome$zero_rhs)
})
