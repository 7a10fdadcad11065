# Rscript bench/petsc/run.R — the PETSc engine's program (build/petsc/brantel-petsc, from `make petsc`) on the
# model problems, with the preconditioners that were candidates for its default, on 1 and 2 ranks; b = A·1,
# tol 1e-8. Results to petsc.jsonl, one line per case, keyed "petsc PROBLEM SOLVER CANDIDATE rK". Resumable like
# the other pieces (BENCH_ONLY, BENCH_REDO, BENCH_MAX_N, BENCH_RESULTS; see common.R). Also:
#   BENCH_TIME_LIMIT   seconds one run may take (600)
# Every rank runs one OpenMP thread (hypre links OpenMP); the matrices are written once under build/bench/petsc.
source("bench/common.R")

program <- normalizePath("build/petsc/brantel-petsc", mustWork = FALSE)
if (!file.exists(program)) stop("build the program first: make petsc", call. = FALSE)
time_limit <- as.numeric(bench_option("BENCH_TIME_LIMIT", "600"))
write_petsc <- function(x, file) {
  if (!requireNamespace("Brantel", quietly = TRUE)) {
    stop("the Brantel package is not installed: run `make install` and set R_LIBS=build/rlib", call. = FALSE)
  }
  Brantel::write_petsc(x, file)
}

# The candidates. "default" is the program's own choice (no options): since the figures below, BoomerAMG as
# "boomeramg-hmis-agg" sets it up. "boomeramg" is PETSc's BoomerAMG as PETSc sets it up (Falgout coarsening, classical
# interpolation); "boomeramg-hmis" the coarsening and interpolation hypre suggests for 3D problems; "-agg" adds one
# level of aggressive coarsening; "gamg" is PETSc's smoothed aggregation with its defaults (Chebyshev/Jacobi
# smoothing, aggressive coarsening on the first level).
hmis <- c("-pc_hypre_boomeramg_coarsen_type", "HMIS", "-pc_hypre_boomeramg_interp_type", "ext+i",
          "-pc_hypre_boomeramg_P_max", "4", "-pc_hypre_boomeramg_strong_threshold", "0.5")
candidates <- list(
  "default" = character(),
  "boomeramg" = c("-pc_type", "hypre"),
  "boomeramg-hmis" = c("-pc_type", "hypre", hmis),
  "boomeramg-hmis-agg" = c("-pc_type", "hypre", hmis, "-pc_hypre_boomeramg_agg_nl", "1"),
  "gamg" = c("-pc_type", "gamg"),
  "gamg-threshold" = c("-pc_type", "gamg", "-pc_gamg_threshold", "0.05", "-pc_gamg_threshold_scale", "0.5")
)
problems <- list(
  list(spec = "poisson3d:100", solver = "cg"),
  list(spec = "poisson2d:1000", solver = "cg"),
  list(spec = "convdiff2d:1000", solver = "bicgstab")
)
ranks <- c(1L, 2L)

matrix_files <- function(spec) {
  dir <- "build/bench/petsc"
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  files <- file.path(normalizePath(dir), paste0(problem_name(spec), c(".bin", "-b.bin")))
  if (!all(file.exists(files))) {
    A <- load_cached(spec)
    write_petsc(A, files[1])
    write_petsc(as.vector(A %*% rep(1, nrow(A))), files[2])
  }
  files
}

mpiexec_args <- function(k) {
  c(if (identical(Sys.info()[["effective_user"]], "root")) "--allow-run-as-root", "-n", k)
}

run_case <- function(problem, candidate, k) {
  files <- matrix_files(problem$spec)
  x_file <- tempfile(fileext = ".bin")
  on.exit(unlink(x_file))
  args <- c(mpiexec_args(k), program, "-A", files[1], "-b", files[2], "-x", x_file, "--solver", problem$solver,
            "--tol", "1e-8", "--maxiter", "1000", candidates[[candidate]])
  run <- processx::run("mpiexec", args, error_on_status = FALSE, timeout = time_limit,
                       env = c("current", OMP_NUM_THREADS = "1"))
  lines <- grep("^\\{\"event\"", strsplit(run$stdout, "\n")[[1]], value = TRUE)
  result <- if (length(lines)) jsonlite::fromJSON(lines[[length(lines)]]) else list(event = "none")
  status <- if (run$timeout) "timeout" else if (identical(result$event, "solved")) "ok" else "error"
  list(status = status, message = result$message, result = result)
}

done <- row_keys(read_rows(results_file("petsc.jsonl")))
commit <- git_commit()
for (problem in problems) {
  n <- problem_size(problem$spec)
  for (candidate in names(candidates)) {
    for (k in ranks) {
      key <- sprintf("petsc %s %s %s r%d", problem_name(problem$spec), problem$solver, candidate, k)
      if (!case_wanted(key, n, done)) next
      say(key)
      outcome <- run_case(problem, candidate, k)
      r <- outcome$result
      row <- list(key = key, problem = problem_name(problem$spec), solver = problem$solver, candidate = candidate,
                  options = paste(candidates[[candidate]], collapse = " "), ranks = k, n = n,
                  status = outcome$status, message = outcome$message, commit = commit, run = run_id())
      if (identical(outcome$status, "ok")) {
        row <- c(row, list(iterations = r$iterations, reason = r$reason, residual = r$residual, load_s = r$load_s,
                           setup_s = r$setup_s, solve_s = r$solve_s, peak_mib = r$peak_rss_mib,
                           levels = r$hierarchy$levels, operator_complexity = r$hierarchy$operator_complexity))
      }
      write_rows(results_file("petsc.jsonl"), list(row))
      say(sprintf("  %s: %s its, setup %s s, solve %s s, peak %s MiB", row$status, format(row$iterations),
                  format(row$setup_s), format(row$solve_s), paste(round(unlist(row$peak_mib)), collapse = "+")))
    }
  }
}
