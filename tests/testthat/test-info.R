# The build information routine, and the OpenMP settings that setup and solve calls must leave as they found
# them. Thread limits are read once when OpenMP starts, so those cases run in a fresh R process.

test_that("the information is a list of five single values", {
  info <- native_info()
  expect_identical(names(info), c("openmp", "max_threads", "thread_limit", "current_threads", "amgcl_version"))
  expect_identical(vapply(info, typeof, ""),
                   c(openmp = "logical", max_threads = "integer", thread_limit = "integer",
                     current_threads = "integer", amgcl_version = "character"))
  expect_identical(lengths(info, use.names = FALSE), rep(1L, 5))
  expect_true(info$openmp)
  expect_identical(info$amgcl_version, "1.4.5")
  expect_gte(info$max_threads, 1L)
  expect_lte(info$max_threads, info$thread_limit)
  expect_gte(info$current_threads, 1L)
})

test_that("setups and solves leave the OpenMP values as they found them, also when they fail", {
  A <- amg_gallery("poisson2d", 10)
  b <- varied(100)
  singular <- Matrix::sparseMatrix(c(1, 1, 2, 2), c(1, 2, 1, 2), x = 1)
  overflowing <- native_setup(Matrix::sparseMatrix(1:2, 1:2, x = c(1e-10, 1)))
  for (threads in c(1L, 1000L)) {
    expect_info_unchanged(handle <- native_setup(A, threads = threads))
    expect_info_unchanged(native_solve(handle, b, threads = threads))
    expect_info_unchanged(native_solve(handle, b * 0, threads = threads))
    # Failures inside the thread scope, and before it.
    expect_info_unchanged(expect_error(native_setup(singular, threads = threads), "Zero sum"))
    expect_info_unchanged(expect_error(native_solve(overflowing, c(1e300, 1), threads = threads), "non-finite"))
    expect_info_unchanged(expect_error(native_setup(A, tol = -1, threads = threads), "tol"))
    expect_info_unchanged(expect_error(native_solve(handle, b[-1], threads = threads), "Length"))
  }
})

# What the information says, what calls with 1, 2 and 1000 threads report, and the information after them.
thread_report <- function() {
  A <- Matrix::sparseMatrix(c(1:3, 1:2, 2:3), c(1:3, 2:3, 1:2), x = c(4, 4, 4, -1, -1, -1, -1))
  before <- Brantel:::amgcl_info_cpp()
  handle <- Brantel:::amgcl_setup_cpp(A, "cg", 1e-8, 100L, 1000L)
  used <- vapply(c(1L, 2L, 1000L), function(t) Brantel:::amgcl_solve_cpp(handle, c(1, 2, 3), t)$threads, 0L)
  list(info = before, used = used, after = Brantel:::amgcl_info_cpp())
}

test_that("the thread limit and the default team size come from OpenMP's environment", {
  skip_if_not_installed("callr")
  here <- thread_report()
  processors <- here$info$max_threads
  if (all(Sys.getenv(c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS")) == "")) {
    expect_identical(here$info$thread_limit, 2147483647L)
    expect_identical(here$info$current_threads, processors)
  }
  expect_identical(here$used, pmin(c(1L, 2L, 1000L), processors))
  expect_identical(here$after, here$info)

  # A limit of one thread caps every request, whatever the default team size says.
  limited <- in_child(thread_report, c(OMP_THREAD_LIMIT = "1", OMP_NUM_THREADS = "3"))
  expect_identical(limited$info[c("max_threads", "thread_limit", "current_threads")],
                   list(max_threads = 1L, thread_limit = 1L, current_threads = 3L))
  expect_identical(limited$used, c(1L, 1L, 1L))
  expect_identical(limited$after, limited$info)

  # A limit above the processors leaves the processors as the cap, and a default team of one thread does not
  # lower it.
  generous <- in_child(thread_report, c(OMP_THREAD_LIMIT = as.character(processors + 7L), OMP_NUM_THREADS = "1"))
  expect_identical(generous$info[c("max_threads", "thread_limit", "current_threads")],
                   list(max_threads = processors, thread_limit = processors + 7L, current_threads = 1L))
  expect_identical(generous$used, pmin(c(1L, 2L, 1000L), processors))
  expect_identical(generous$after, generous$info)
})
