#' Build an algebraic-multigrid solver for a sparse matrix
#'
#' Builds a smoothed-aggregation algebraic-multigrid (AMG) preconditioner for
#' the square matrix `A` once, and returns a solver object that [amg_solve()]
#' and [solve()] use for any number of right-hand sides.
#'
#' Any class of the Matrix package is accepted, as well as the sparse matrices
#' of the spam and SparseM packages and a numeric or logical base matrix.
#' Everything that is not already a `dgCMatrix` is converted to a general
#' `dgCMatrix` first: symmetric storage is expanded to both triangles,
#' triangular and diagonal matrices get their implicit entries, and logical or
#' pattern matrices count `TRUE` as 1; a spam or SparseM matrix is converted
#' through Matrix, its values copied once. A `dgCMatrix`, or an object of a
#' class that extends it, is used as it is.
#'
#' The solution is indexed like the columns of `A`: when `A` has column names,
#' the solver keeps them and [amg_solve()] names the entries (or rows) of `x`
#' with them.
#'
#' The solver holds its own copy of the matrix in native memory. It lives as
#' long as the R object does; an object saved with [saveRDS()] or a workspace
#' and read back no longer holds it, and [amg_solve()] then asks for a new call
#' of `amg_setup()`.
#'
#' @param A a square matrix with a nonzero diagonal: an object of any Matrix
#'   class (sparse or dense; general, symmetric, triangular or diagonal), a
#'   `spam` matrix, a SparseM matrix (`matrix.csr`, `matrix.csc` or
#'   `matrix.coo`) or a numeric or logical base matrix.
#' @param solver the iterative method: `"cg"` (conjugate gradients, for
#'   symmetric positive definite `A`) or `"bicgstab"` (BiCGStab, for general
#'   `A`). Defaults to `"cg"`; the name must be written in lower case.
#' @param tol the tolerance on the relative residual
#'   \eqn{\|b - A x\|_2 / \|b\|_2}{||b - A x|| / ||b||}: a finite, positive
#'   number.
#' @param maxiter the most iterations a solve may take: a positive whole
#'   number (`10` or `10L`; `10.5` is refused).
#' @param threads the number of threads for the setup and, unless
#'   [amg_solve()] is given another count, for the solves: a positive whole
#'   number, lowered to `amg_info()$max_threads` when larger. `NULL` (the
#'   default) lets every call, the setup and each solve, take the cores that
#'   are idle when it starts, at most `amg_info()$max_threads`: on a machine
#'   where other processes keep cores busy, a team that has to share a core
#'   runs slower than one thread. See "Threads" in [Brantel-package]. Built-in
#'   engine only.
#' @param engine `"builtin"` (the default): the package's own engine, in this
#'   R process. `"petsc"`: a PETSc job under `mpiexec` (see the section "The
#'   PETSc engine").
#' @param ranks for `engine = "petsc"`: the number of MPI processes, each with
#'   one thread. More ranks than processor cores are allowed but slow.
#' @param petsc_options for `engine = "petsc"`: PETSc's command-line options,
#'   as one string split at white space (as the variable `PETSC_OPTIONS` takes
#'   them) or as a character vector, one word per element. They override the
#'   defaults, for example `"-pc_type gamg"` or
#'   `"-ksp_type preonly -pc_type lu -pc_factor_mat_solver_type mumps"`.
#'   Options PETSc does not use draw a warning at the first solve.
#' @param coordinates for `engine = "petsc"`: for a vector problem with 2 or
#'   3 unknowns per node (elasticity, say), a numeric matrix with one row per
#'   node and one column per space dimension, the nodes' coordinates. The
#'   unknowns of a node must be consecutive in `A`, so that `nrow(A)` is
#'   `nrow(coordinates) * ncol(coordinates)`. The rigid-body modes they span
#'   become the near-null space of smoothed aggregation (PETSc's GAMG, which
#'   then is the default preconditioner), and `ncol(coordinates)` the block
#'   size of `A`.
#' @section The PETSc engine:
#' With `engine = "petsc"` the matrix is written to a private temporary
#' folder in PETSc's binary format (see [write_petsc()]) and a program,
#' `brantel-petsc`, is started under `mpiexec` with `ranks` processes. It sets
#' up PETSc's Krylov method (CG for `"cg"`, BiCGStab for `"bicgstab"`, with
#' `tol` on the true relative residual \eqn{\|b - A x\|_2 / \|b\|_2}{||b -
#' A x|| / ||b||}) and preconditioner (hypre's BoomerAMG with HMIS and
#' aggressive coarsening, or GAMG when `coordinates` are given), then waits.
#' The job holds the preconditioner until the solver object is garbage
#' collected or R exits; [amg_solve()] and [solve()] send it right-hand sides
#' through files in the same folder. An error of PETSc during the set-up
#' (a misspelt preconditioner type, a zero pivot) is an error in R with
#' PETSc's message, and the job is ended. Interrupting a solve ends the job,
#' and the solver then says so.
#'
#' The engine needs MPI (`mpiexec`), PETSc and the R packages processx and
#' jsonlite; on Debian or Ubuntu, `apt-get install petsc-dev openmpi-bin
#' r-cran-processx r-cran-jsonlite`. The program's source comes with the
#' package and is built with `mpicc` on first use, once per version of the
#' source and of PETSc, into `tools::R_user_dir("Brantel", "cache")` (under
#' R CMD check and in tests into the session's temporary folder; the option
#' `Brantel.petsc_cache` or the variable `BRANTEL_PETSC_CACHE` name another
#' folder). The option `Brantel.petsc_program` or the variable
#' `BRANTEL_PETSC_PROGRAM` name a program built elsewhere (against a
#' cluster's PETSc, say) to use instead; the PETSc that `pkg-config` finds is
#' used for the build, or the one `PETSC_DIR` names.
#'
#' @return An object of class `"brantel_solver"`: a list with
#'   \item{handle}{the native solver (an external pointer).}
#'   \item{n}{the order of `A`.}
#'   \item{nnz}{the number of entries stored in the general `dgCMatrix` form
#'     of `A`.}
#'   \item{method}{the iterative method, `"cg"` or `"bicgstab"`.}
#'   \item{tol}{the tolerance on the relative residual.}
#'   \item{maxiter}{the iteration limit.}
#'   \item{threads}{the number of threads the setup used; with an explicit
#'     `threads`, also the count of every solve that names none.}
#'   \item{auto_threads}{`TRUE` when `threads` was `NULL`: each solve that
#'     names no count then takes the cores idle when it starts.}
#'   \item{setup_time}{the elapsed time of the native setup, in seconds.}
#'   \item{colnames}{the column names of `A`, which name the solution, or
#'     `NULL`.}
#'   With `engine = "petsc"` the class is `c("brantel_petsc_solver",
#'   "brantel_solver")`; `threads` is the number of MPI ranks, `setup_time`
#'   counts writing the matrix and starting the job too, `handle` is replaced
#'   by `job` (the live job), and `engine` (`"petsc"`) and `petsc` are added:
#'   a list with PETSc's `ksp_type` and `pc_type`, the `options` given, PETSc's
#'   own `petsc_setup_time` and the time it took to read the matrix
#'   (`load_time`, seconds), the `hierarchy` the multigrid preconditioner
#'   built (`levels`, `rows` per level from the finest, `operator_complexity`;
#'   `NULL` for other preconditioners) and the peak memory of each rank in MiB
#'   (`peak_mib`).
#' @aliases brantel_solver
#' @seealso [amg_solve()] and [solve.brantel_solver()] to solve with it,
#'   [summary.brantel_solver()] for what was built, [amg_info()] for the
#'   thread limits.
#' @examples
#' # Poisson equation on a 30 x 30 grid: 900 unknowns
#' A <- amg_gallery("poisson2d", 30)
#' s <- amg_setup(A, tol = 1e-10, threads = 2)
#' s
#' x <- solve(s, rep(1, nrow(A)))
#'
#' # a nonsymmetric system (convection-diffusion, upwind): BiCGStab
#' s2 <- amg_setup(amg_gallery("convdiff2d", 30), solver = "bicgstab", threads = 2)
#' s2$method
#'
#' # column names of A name the solution
#' B <- amg_gallery("poisson2d", 2)
#' colnames(B) <- c("sw", "se", "nw", "ne")
#' solve(amg_setup(B, threads = 1), c(1, 2, 3, 4))
#'
#' # arguments are checked by name
#' try(amg_setup(A, maxiter = 10.5))
#'
#' # spam and SparseM matrices are converted through Matrix
#' if (requireNamespace("spam", quietly = TRUE)) {
#'   S <- spam::as.spam(as.matrix(amg_gallery("poisson2d", 10)))
#'   amg_setup(S, threads = 1)$nnz
#' }
#'
#' \dontrun{
#' # the same through PETSc on 2 MPI ranks: needs MPI and PETSc, and builds
#' # the engine's program on first use
#' sp <- amg_setup(A, tol = 1e-10, engine = "petsc", ranks = 2)
#' sp
#' r <- amg_solve(sp, rep(1, nrow(A)), tol = 1e-6, history = TRUE)
#' r$history
#' }
#' @export
amg_setup <- function(A, solver = c("cg", "bicgstab"), tol = 1e-8, maxiter = 1000L,
                      threads = NULL, engine = c("builtin", "petsc"), ranks = 2L,
                      petsc_options = NULL, coordinates = NULL) {
  if (missing(solver)) {
    solver <- solver[[1L]]
  }
  check_setup_arguments(solver, tol, maxiter, threads)
  engine <- check_choice(if (missing(engine)) engine[[1L]] else engine, "engine", c("builtin", "petsc"))
  if (engine == "petsc") {
    if (!is.null(threads)) {
      stop("threads is for the built-in engine; the PETSc engine runs ranks processes of one thread each",
           call. = FALSE)
    }
    return(petsc_setup(A, solver, tol, maxiter, ranks, petsc_options, coordinates))
  }
  refuse_petsc_arguments(ranks = if (!missing(ranks)) ranks, petsc_options = petsc_options,
                         coordinates = coordinates)
  max_threads <- amgcl_info_cpp()$max_threads
  auto_threads <- is.null(threads)
  A <- as_general_dgc(A)
  if (auto_threads) {
    threads <- default_threads(max_threads)
  }
  started <- proc.time()[["elapsed"]]
  handle <- amgcl_setup_cpp(A, solver, tol, maxiter, threads)
  setup_time <- proc.time()[["elapsed"]] - started
  # The native setup has accepted the values, so these conversions match the
  # ones it made.
  structure(
    list(
      handle = handle,
      n = nrow(A),
      nnz = length(A@x),
      method = solver,
      tol = as.double(tol),
      maxiter = as.integer(maxiter),
      threads = min(as.integer(threads), max_threads),
      auto_threads = auto_threads,
      setup_time = setup_time,
      colnames = colnames(A)
    ),
    class = "brantel_solver"
  )
}
