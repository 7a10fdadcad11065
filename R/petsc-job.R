# A live MPI job of the PETSc program: started once by amg_setup(engine = "petsc"), it holds the preconditioner and
# answers one command line on its standard input with one JSON line on its standard output. Should R die without
# running its finalizers, the job still ends: its input closes, which it takes as "quit". Data pass through files
# in a private folder that the job owns. The job is an environment, so that its finalizer ends the processes
# (mpiexec and every rank) when the solver is collected or R exits, and so that every copy of the solver object sees
# that it has ended.

# The private folder of a new job (mode 0700); removed when the job ends.
petsc_job_dir <- function() {
  dir <- tempfile("brantel-petsc-")
  dir.create(dir, mode = "0700")
  dir
}

petsc_job_start <- function(program, ranks, dir, args) {
  job <- new.env(parent = emptyenv())
  job$dir <- dir
  job$ended <- NULL
  job$warned_options <- FALSE
  reg.finalizer(job, function(job) petsc_job_stop(job, "the solver was collected"), onexit = TRUE)
  # hypre brings in OpenMP: one thread per rank. OpenMPI refuses root unless told twice; more ranks than cores need
  # its permission too. Both variables are ignored by other MPIs.
  # MPI's own session files go to the job's folder too, so that they leave with it even when the job is killed.
  env <- c("current", OMP_NUM_THREADS = "1", TMPDIR = dir)
  if (identical(Sys.info()[["effective_user"]], "root")) {
    env <- c(env, OMPI_ALLOW_RUN_AS_ROOT = "1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM = "1")
  }
  if (ranks > parallel::detectCores()) {
    env <- c(env, OMPI_MCA_rmaps_base_oversubscribe = "1")
  }
  job$process <- processx::process$new(
    "mpiexec", c("-n", ranks, program, args),
    stdin = "|", stdout = "|", stderr = file.path(dir, "stderr.txt"), env = env,
    cleanup = TRUE, cleanup_tree = TRUE
  )
  job
}

# A copy of the job read back from a file holds a process object without a process: its pid is NA.
petsc_job_owned <- function(job) !is.na(tryCatch(job$process$get_pid(), error = function(e) NA))

petsc_job_alive <- function(job) is.null(job$ended) && petsc_job_owned(job) && job$process$is_alive()

# Ends the job: asks it to quit, then ends the whole process tree, which also reaches ranks left behind by an
# mpiexec killed from outside; removes its folder. Safe to call again.
petsc_job_stop <- function(job, why) {
  if (!is.null(job$ended)) {
    return(invisible())
  }
  job$ended <- why
  if (petsc_job_owned(job)) {
    if (job$process$is_alive()) {
      try(job$process$write_input("quit\n"), silent = TRUE)
      try(job$process$close_input(), silent = TRUE)
      job$process$wait(1000L)
    }
    try(job$process$kill_tree(), silent = TRUE)
    job$process$wait(2000L)  # reaped, so that no one sees it still listed
    unlink(job$dir, recursive = TRUE)
  }
  invisible()
}

# The reason the job can no longer serve, for messages; NULL while it can.
petsc_job_gone <- function(job) {
  if (petsc_job_alive(job)) {
    return(NULL)
  }
  if (is.null(job$ended)) {
    why <- if (petsc_job_owned(job)) {
      sprintf("it was ended outside R, exit status %s", format(job$process$get_exit_status()))
    } else {
      "the solver was saved and read back"
    }
    petsc_job_stop(job, why)
  }
  job$ended
}

petsc_job_check <- function(job) {
  why <- petsc_job_gone(job)
  if (!is.null(why)) {
    stop("the PETSc job of this solver has ended (", why, "); run amg_setup() again", call. = FALSE)
  }
}

# Sends one command line and waits for the answer.
petsc_job_request <- function(job, command) {
  petsc_job_check(job)
  job$process$write_input(paste0(command, "\n"))
  petsc_job_answer(job)
}

# Waits for the next JSON line of the job, in short polls so that the user can interrupt; other lines (what PETSc
# prints for options such as -ksp_view or -ksp_monitor) are shown as they come. An interrupt or an error ends the
# job: a job left half-way through a command cannot be trusted with the next one.
petsc_job_answer <- function(job) {
  answered <- FALSE
  on.exit(if (!answered) petsc_job_stop(job, "a command was interrupted"))
  repeat {
    alive <- job$process$is_alive()
    for (line in job$process$read_output_lines()) {
      if (!startsWith(line, "{\"event\"")) {
        cat(line, "\n", sep = "")
        next
      }
      answer <- jsonlite::fromJSON(line, simplifyVector = TRUE)
      if (identical(answer$event, "error")) {
        petsc_job_stop(job, "PETSc stopped with an error")
        stop("PETSc: ", answer$message, call. = FALSE)
      }
      answered <- TRUE
      return(answer)
    }
    if (!alive) {
      status <- job$process$get_exit_status()
      log <- petsc_job_log(job)
      petsc_job_stop(job, sprintf("it ended without an answer (exit status %s)", format(status)))
      stop(sprintf("the PETSc job ended without an answer (exit status %s)", format(status)),
           if (nzchar(log)) paste0(":\n", log), call. = FALSE)
    }
    job$process$poll_io(200L)
  }
}

# The last lines the job wrote to its standard error.
petsc_job_log <- function(job, lines = 20L) {
  file <- file.path(job$dir, "stderr.txt")
  if (!file.exists(file)) {
    return("")
  }
  paste(utils::tail(readLines(file, warn = FALSE), lines), collapse = "\n")
}
