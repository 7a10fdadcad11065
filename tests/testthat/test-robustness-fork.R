# OpenMP's worker threads do not survive a fork: a team of two started in a forked child waits forever for a
# worker that is not there. After a two-thread setup and solve in the parent (which leave the runtime's workers
# in place), the children of parallel's fork idioms run every call on one thread and give the bits of a
# one-thread call in the parent. Runs in a child R process with a time limit, so a hang fails the test.

test_that("forked children set up and solve on one thread after two-thread calls in the parent", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  skip_if(native_info()$max_threads < 2L, "one processor: no team to lose in a fork")
  outcome <- in_child(function(A, b) {
    library(Brantel)
    solver <- amg_setup(A, threads = 2)
    parent <- amg_solve(solver, b)
    in_children <- function(f) parallel::mclapply(1:4, f, mc.cores = 2)
    list(
      parent_threads = c(solver$threads, parent$threads),
      child_max_threads = unlist(in_children(function(i) amg_info()$max_threads)),
      solved = in_children(function(i) amg_solve(solver, b * i)),
      set_up = in_children(function(i) amg_solve(amg_setup(A, threads = 2), b * i)),
      collected = parallel::mccollect(parallel::mcparallel(amg_solve(solver, b, threads = 2)))[[1]],
      one_thread = lapply(1:4, function(i) amg_solve(solver, b * i, threads = 1))
    )
  }, args = list(A = amg_gallery("poisson2d", 40), b = varied(1600)), timeout = 120)

  expect_identical(outcome$parent_threads, c(2L, 2L))
  expect_identical(outcome$child_max_threads, rep(1L, 4))
  for (i in 1:4) {
    for (way in c("solved", "set_up")) {
      child <- outcome[[way]][[i]]
      expect_identical(child$threads, 1L, label = paste(way, i))
      expect_identical(unclass(child), unclass(outcome$one_thread[[i]]), label = paste(way, i))
    }
  }
  expect_identical(unclass(outcome$collected), unclass(outcome$one_thread[[1]]))
})
