# The golden table: through the R functions, the model problems of the reference results give their iterations,
# error estimates and solutions bit for bit, with 1 and 2 threads (b = 1, tol 1e-8, maxiter 1000). The problems of
# 10^6 unknowns and the real matrices are checked by the benchmarks (make bench-reference-r).

test_that("the model problems reproduce the reference rows bit for bit", {
  golden <- utils::read.delim(test_path("..", "reference", "results.tsv"), colClasses = "character")
  generated <- "^([a-z0-9]+)_([0-9]+)$"
  rows <- golden[grepl(generated, golden$problem) & as.numeric(golden$n) <= 3e5, ]
  rows <- rows[as.integer(rows$threads) <= native_info()$max_threads, ]
  expect_gt(nrow(rows), 0)
  for (problem in unique(rows$problem)) {
    A <- amg_gallery(sub(generated, "\\1", problem), as.integer(sub(generated, "\\2", problem)))
    for (r in which(rows$problem == problem)) {
      row <- rows[r, ]
      solver <- amg_setup(A, solver = row$method, tol = 1e-8, maxiter = 1000L, threads = as.integer(row$threads))
      result <- amg_solve(solver, rep(1, nrow(A)))
      label <- paste(problem, row$method, row$threads)
      expect_identical(result$iterations, as.integer(row$iterations), label = label)
      expect_identical(sprintf("%a", result$error), row$error_hex, label = label)
      # A plain left-to-right sum: R's sum() adds in extended precision.
      expect_identical(sprintf("%a", Reduce(`+`, result$x, 0)), row$xsum_hex, label = label)
    }
  }
})
