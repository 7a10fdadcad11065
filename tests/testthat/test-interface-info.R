test_that("amg_info adds the package version to the build information", {
  info <- amg_info()
  expect_named(info, c("openmp", "max_threads", "thread_limit", "current_threads",
                       "amgcl_version", "brantel_version"))
  expect_identical(info$brantel_version, as.character(utils::packageVersion("Brantel")))
  expect_gte(info$max_threads, 1L)
  expect_lte(info$max_threads, info$thread_limit)
})
