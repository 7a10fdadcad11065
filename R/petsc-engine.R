# engine = "petsc": amg_setup() writes A to the job's folder, starts the job and waits for its "ready" line;
# amg_solve() writes each right-hand side, sends a solve command and reads x back. The solver object has the fields
# of the built-in one, plus the job and what PETSc reported about the set-up.

petsc_setup <- function(A, solver, tol, maxiter, ranks, petsc_options, coordinates) {
  solver <- check_choice(solver, "solver", c("cg", "bicgstab"))
  check_positive_number(tol, "tol")
  check_whole(maxiter, "maxiter", 1)
  check_whole(ranks, "ranks", 1)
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
  B <- check_rhs(b, solver$n, "b")
  X0 <- if (!is.null(x0)) check_rhs(x0, solver$n, "x0", columns = ncol(B))
  if (!is.null(tol)) check_positive_number(tol, "tol")
  if (!is.null(maxiter)) check_whole(maxiter, "maxiter", 0)
  if (!is.logical(history) || length(history) != 1L || is.na(history)) {
    stop("history must be TRUE or FALSE", call. = FALSE)
  }
  job <- solver$job
  petsc_job_check(job)
  answers <- lapply(seq_len(ncol(B)), function(j) {
    petsc_solve_one(job, B[, j], if (!is.null(X0)) X0[, j], tol, maxiter, history)
  })
  field <- function(name, value) vapply(answers, function(a) a[[name]], value)
  used_tol <- tol %||% solver$tol
  residual <- field("residual", numeric(1L))
  x <- vapply(answers, function(a) a$x, numeric(solver$n))
  result <- list(
    x = if (single) as.vector(x) else matrix(x, solver$n, ncol(B), dimnames = list(NULL, colnames(b))),
    iterations = field("iterations", integer(1L)),
    error = field("error", numeric(1L)),
    residual = residual,
    converged = residual <= used_tol,
    threads = rep(solver$threads, ncol(B)),
    reason = field("reason", character(1L))
  )
  if (history) {
    result$history <- if (single) answers[[1L]]$history else lapply(answers, `[[`, "history")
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

# b (or x0) as a matrix with n rows and one column per right-hand side.
check_rhs <- function(b, n, name, columns = NULL) {
  if (methods::is(b, "Matrix")) {
    b <- as.matrix(b)
  }
  if (!(is.numeric(b) || is.logical(b)) || !(is.null(dim(b)) || is.matrix(b))) {
    stop(name, " must be a numeric vector or matrix", call. = FALSE)
  }
  B <- if (is.matrix(b)) b else matrix(b, ncol = 1L)
  if (nrow(B) != n) {
    stop(sprintf("%s has %d %s, A has %d rows", name, nrow(B), if (is.matrix(b)) "rows" else "entries", n),
         call. = FALSE)
  }
  if (!is.null(columns) && ncol(B) != columns) {
    stop(sprintf("%s has %d columns, b has %d", name, ncol(B), columns), call. = FALSE)
  }
  if (!all(is.finite(B))) {
    stop(name, " must contain only finite values", call. = FALSE)
  }
  storage.mode(B) <- "double"
  B
}

check_choice <- function(value, name, choices) {
  if (!is.character(value) || length(value) != 1L || !value %in% choices) {
    stop(sprintf("%s must be %s", name, paste0("'", choices, "'", collapse = " or ")), call. = FALSE)
  }
  value
}

check_positive_number <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value <= 0) {
    stop(name, " must be finite and positive", call. = FALSE)
  }
}

check_whole <- function(value, name, lowest) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value != round(value) ||
      value < lowest || value > .Machine$integer.max) {
    stop(sprintf("%s must be a whole number of at least %d", name, lowest), call. = FALSE)
  }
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
  method <- c(cg = "conjugate gradients", bicgstab = "BiCGStab")[[x$method]]
  hierarchy <- x$hierarchy
  c(
    sprintf("PETSc: %s (KSP %s), preconditioner %s, on %d MPI rank%s", method, x$ksp_type, x$pc_type, x$threads,
            if (x$threads == 1L) "" else "s"),
    sprintf("  size:       %s x %s, %s stored entries (%.1f per row)",
            format_count(x$n), format_count(x$n), format_count(x$nnz), x$nnz / x$n),
    sprintf("  tol:        %s", format_number(x$tol)),
    sprintf("  maxiter:    %d", x$maxiter),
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
