#' Brantel: algebraic multigrid solvers for large sparse linear systems
#'
#' Solves \eqn{A x = b} for large sparse matrices with conjugate gradients or
#' BiCGStab, preconditioned by smoothed-aggregation algebraic multigrid (AMG).
#' The preconditioner is built once and then serves any number of right-hand
#' sides, in parallel through OpenMP.
#'
#' @section Usage:
#' * [amg_setup()] builds a solver from a matrix of any Matrix class, a spam
#'   or SparseM matrix or a base matrix and prints what it built;
#' * [solve()] (see [solve.brantel_solver()]) returns the solution for a
#'   vector or a matrix of right-hand sides, and [amg_solve()] also reports
#'   the iterations and residuals;
#' * [amg_info()] tells how many threads a call can use;
#' * [amg_gallery()] builds model problems to try it on;
#' * `amg_setup(engine = "petsc")` runs the same verbs on PETSc under MPI
#'   (see [amg_setup()]), and [write_petsc()] and [read_petsc()] move
#'   matrices and vectors to and from PETSc's binary files, for a cluster.
#'
#' The vignette "Solving sparse systems from R" walks through a partial
#' differential equation and compares the time with `Matrix::solve()`:
#' `vignette("brantel", package = "Brantel")`.
#'
#' @section Threads:
#' Every setup and solve runs on the number of threads it is given, at most
#' `amg_info()$max_threads`, and restores OpenMP's settings when it returns.
#' Set `OMP_THREAD_LIMIT` before R starts to cap all of them.
#'
#' Without a count (`threads = NULL`, the default), each call takes the cores
#' that other processes leave idle when it starts: two threads of which one
#' shares its core with a busy program (another R session, a browser, a
#' build) wait for it at every step and run slower than one thread alone. An
#' explicit count is always used as given (up to the maximum), and every
#' result reports the count it ran with.
#'
#' While waiting for each other, OpenMP's threads spin for a while before
#' they sleep, which takes time from other programs on a shared machine.
#' `OMP_WAIT_POLICY=passive` makes them sleep at once; it helps most on busy
#' machines. Like `OMP_THREAD_LIMIT` it must be set before R starts (R itself
#' loads the OpenMP runtime), for example in `~/.Renviron`.
#'
#' In a forked child process (`parallel::mclapply()`, `parallel::mcparallel()`,
#' a fork cluster) every call runs on one thread: OpenMP's threads do not
#' survive a fork, and a team started in the child would wait for them
#' forever. `amg_info()$max_threads` is then 1.
#'
#' @useDynLib Brantel, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importClassesFrom Matrix dgCMatrix
"_PACKAGE"
