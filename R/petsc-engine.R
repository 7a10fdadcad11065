# engine = "petsc": amg_setup() writes A to the job's folder, starts the job and waits for its "ready" line;
# amg_solve() writes each right-hand side, sends a solve command and reads x back. The solver object has the fields
# of the built-in one, plus the job and what PETSc reported about the set-up.

petsc_setup <- function(A, solver, tol, maxiter, ranks, petsc_options, coordinates) {
  solver <- check_choice(solver, "solver", c("cg", "bicgstab"))
  check_positive_number(tol, "tol")
  check_count(maxiter, "maxiter", 1)
  check_count(ranks, "ranks", 1)
  petsc_options <- petsc_option_words(petsc_options)
  A <- as_general_dgc(A)
  if (nrow(A) != ncol(A) || nrow(A) == 0L) {
    stop("A must be a nonempty square matrix", call. = FALSE)
  }
  if (!all(is.finite(A@x))) {
    stop("A must contain only finite values", call. = FALSE)
  }
  check_coordinates(coordinates, nrow(A))
  check_petsc_requirements()
  program <- petsc_program()

  started <- proc.time()[["elapsed"]]
  dir <- petsc_job_dir()
  job <- NULL
  on.exit(if (is.null(job)) unlink(dir, recursive = TRUE))  # until a job owns the folder
  write_petsc(A, file.path(dir, "A.bin"))
  args <- c("-A", file.path(dir, "A.bin"), "--serve", dir, "--solver", solver,
            "--tol", format_exact(tol), "--maxiter", format(as.integer(maxiter)))
  if (!is.null(coordinates)) {
    write_petsc(as.vector(t(coordinates)), file.path(dir, "coordinates.bin"))
    args <- c(args, "--coordinates", file.path(dir, "coordinates.bin"), "--dim", ncol(coordinates))
  }
  job <- petsc_job_start(program, as.integer(ranks), dir, c(args, petsc_options))
  ready <- petsc_job_answer(job)
  unlink(file.path(dir, c("A.bin", "coordinates.bin")))
  structure(
    list(
      job = job,
      n = nrow(A),
      nnz = length(A@x),
      method = solver,
      tol = ready$tol,
      maxiter = as.integer(ready$maxiter),
      threads = as.integer(ready$ranks),
      setup_time = proc.time()[["elapsed"]] - started,
      colnames = colnames(A),
      engine = "petsc",
      petsc = list(ksp_type = ready$ksp_type, pc_type = ready$pc_type, options = petsc_options,
                   petsc_setup_time = ready$setup_s, load_time = ready$load_s, hierarchy = ready$hierarchy,
                   peak_mib = ready$peak_rss_mib)
    ),
    class = c("brantel_petsc_solver", "brantel_solver")
  )
}

# b comes as amg_solve() has brought it: a vector or a base matrix of the right size.
petsc_solve <- function(solver, b, x0, tol, maxiter, history) {
  single <- !is.matrix(b)
  B <- finite_columns(b, "b")
  X0 <- if (!is.null(x0)) finite_columns(as_right_hand_side(x0, solver$n, "x0"), "x0")
  if (!is.null(X0) && ncol(X0) != ncol(B)) {
    stop(sprintf("x0 has %d columns, b has %d", ncol(X0), ncol(B)), call. = FALSE)
  }
  if (!is.null(tol)) check_positive_number(tol, "tol")
  if (!is.null(maxiter)) check_count(maxiter, "maxiter", 0)
  if (!is.logical(history) || length(history) != 1L || is.na(history)) {
    stop("history must be TRUE or FALSE", call. = FALSE)
  }
  job <- solver$job
  petsc_job_check(job)
  histories <- vector("list", ncol(B))
  answers <- gather_columns(B, function(j) {
    answer <- petsc_solve_one(job, B[, j], if (!is.null(X0)) X0[, j], tol, maxiter, history)
    histories[j] <<- list(answer$history)
    answer
  }, list(iterations = integer(1L), error = numeric(1L), residual = numeric(1L), reason = character(1L)))
  result <- c(answers[c("x", "iterations", "error", "residual")],
              list(converged = answers$residual <= (tol %||% solver$tol), threads = rep(solver$threads, ncol(B)),
                   reason = answers$reason))
  if (single) {
    result$x <- as.vector(result$x)
  }
  if (history) {
    result$history <- if (single) histories[[1L]] else histories
  }
  result
}

petsc_solve_one <- function(job, b, x0, tol, maxiter, history) {
  files <- c(b = "b.bin", x = "x.bin", x0 = if (!is.null(x0)) "x0.bin", history = if (history) "history.bin")
  write_petsc(b, file.path(job$dir, files[["b"]]))
  if (!is.null(x0)) write_petsc(x0, file.path(job$dir, files[["x0"]]))
  command <- paste(c("solve", paste0(names(files), "=", files),
                     if (!is.null(tol)) paste0("tol=", format_exact(tol)),
                     if (!is.null(maxiter)) paste0("maxiter=", format(as.integer(maxiter)))),
                   collapse = " ")
  answer <- petsc_job_request(job, command)
  if (length(answer$unused_options) > 0L && !job$warned_options) {
    job$warned_options <- TRUE
    warning("PETSc did not use the options ", paste(answer$unused_options, collapse = " "),
            " (misspelt, or meant for another method?)", call. = FALSE)
  }
  list(x = read_petsc(file.path(job$dir, files[["x"]])), iterations = as.integer(answer$iterations),
       error = answer$error %||% NA_real_, residual = answer$residual %||% NA_real_, reason = answer$reason,
       history = if (history) read_petsc(file.path(job$dir, files[["history"]])))
}

# PETSc's options as a vector of words: a string is split at white space, as PETSC_OPTIONS is.
petsc_option_words <- function(petsc_options) {
  if (is.null(petsc_options)) {
    return(character())
  }
  if (!is.character(petsc_options) || anyNA(petsc_options)) {
    stop("petsc_options must be NULL, a string or a character vector", call. = FALSE)
  }
  words <- unlist(strsplit(trimws(petsc_options), "[[:space:]]+"))
  words[nzchar(words)]
}

check_coordinates <- function(coordinates, n) {
  if (is.null(coordinates)) {
    return(invisible())
  }
  if (!is.matrix(coordinates) || !is.numeric(coordinates) || !ncol(coordinates) %in% 2:3) {
    stop("coordinates must be a numeric matrix with 2 or 3 columns, one row per node", call. = FALSE)
  }
  if (nrow(coordinates) * ncol(coordinates) != n) {
    stop(sprintf("coordinates has %d nodes of %d coordinates, %d in all; A has %d rows, one per coordinate of a node",
                 nrow(coordinates), ncol(coordinates), length(coordinates), n), call. = FALSE)
  }
  if (!all(is.finite(coordinates))) {
    stop("coordinates must contain only finite values", call. = FALSE)
  }
}

# b (or x0), a vector or a base matrix of the right size, as a matrix of doubles with one column per right-hand
# side; the program takes finite values only.
finite_columns <- function(b, name) {
  B <- if (is.matrix(b)) b else matrix(b, ncol = 1L)
  if (!all(is.finite(B))) {
    stop(name, " must contain only finite values", call. = FALSE)
  }
  storage.mode(B) <- "double"
  B
}

# Numbers on the program's command line keep every bit.
format_exact <- function(x) sprintf("%.17g", x)

#' @details For a solver of the PETSc engine (`engine = "petsc"` in
#'   [amg_setup()]), `threads` is the number of MPI ranks, `live` says whether
#'   its job still runs, and the summary also holds `ended` (why the job
#'   ended, or `NULL`) and the elements of the solver's `petsc` list:
#'   `ksp_type`, `pc_type`, `options`, `petsc_setup_time`, `load_time`,
#'   `hierarchy` and `peak_mib`. The printout shows the hierarchy PETSc built.
#' @rdname summary.brantel_solver
#' @method summary brantel_petsc_solver
#' @export
summary.brantel_petsc_solver <- function(object, ...) {
  fields <- object[c("n", "nnz", "method", "tol", "maxiter", "threads", "setup_time")]
  gone <- petsc_job_gone(object$job)
  structure(c(fields, live = is.null(gone), list(ended = gone), object$petsc),
            class = c("summary.brantel_petsc_solver", "summary.brantel_solver"))
}

#' @rdname summary.brantel_solver
#' @method format summary.brantel_petsc_solver
#' @export
format.summary.brantel_petsc_solver <- function(x, ...) {
  hierarchy <- x$hierarchy
  c(
    sprintf("PETSc: %s (KSP %s), preconditioner %s, on %d MPI rank%s", method_name(x$method), x$ksp_type, x$pc_type,
            x$threads, if (x$threads == 1L) "" else "s"),
    problem_lines(x),
    sprintf("  ranks:      %d", x$threads),
    if (!is.null(hierarchy)) {
      c(sprintf("  hierarchy:  %d levels, operator complexity %.2f", hierarchy$levels, hierarchy$operator_complexity),
        sprintf("  rows:       %s", paste(format_count(hierarchy$rows), collapse = " > ")))
    },
    if (length(x$options) > 0L) sprintf("  options:    %s", paste(x$options, collapse = " ")),
    sprintf("  setup time: %.3f s, of which PETSc's set-up %.3f s", x$setup_time, x$petsc_setup_time),
    sprintf("  peak memory per rank: %s MiB", paste(round(x$peak_mib), collapse = ", ")),
    if (!x$live) sprintf("  not usable: the PETSc job has ended (%s); run amg_setup() again", x$ended)
  )
}

# The built-in engine's native routines have no inputs for these: it says so rather than ignore them.
refuse_petsc_arguments <- function(...) {
  given <- Filter(Negate(is.null), list(...))
  if (length(given) > 0L) {
    stop(names(given)[[1L]], " is only available with engine = \"petsc\": the built-in engine has no such input",
         call. = FALSE)
  }
}
