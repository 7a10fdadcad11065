# Rscript bench/r/run.R — the R side of the benchmarks: every case of r_cases() in a child R process
# (bench/r/one-case.R) under a time and a memory limit, with the case's BLAS (bench/r/blas.R), results to r.jsonl
# (one line per case). Resumable: a case with a result is not run again unless BENCH_REDO matches its key. Besides
# the options of common.R:
#   BENCH_TIME_LIMIT   seconds a child may take (300); a required comparison gets at least 900
#   BENCH_MEM_LIMIT    GiB of address space a child may use (12)
# Going up in size, a solver whose smaller run timed out or failed is not tried again, and one whose time or memory,
# extrapolated from its two largest smaller runs, would pass the limits is skipped (skips are decided afresh on
# every run).
source("bench/common.R")
source("bench/cases.R")
source("bench/r/blas.R")

time_limit <- as.numeric(bench_option("BENCH_TIME_LIMIT", "300"))
mem_limit_gib <- as.numeric(bench_option("BENCH_MEM_LIMIT", "12"))
if (!requireNamespace("Brantel", quietly = TRUE)) {
  stop("the Brantel package is not installed: run `make install` and set R_LIBS=build/rlib", call. = FALSE)
}

out_file <- results_file("r.jsonl")
log_dir <- "build/bench/logs"
dir.create(log_dir, showWarnings = FALSE, recursive = TRUE)
run <- run_id()
commit <- git_commit()

# Extrapolation of a cost to n from earlier sizes (n_seen, cost_seen): a power law through the two largest, its
# exponent kept within `exponents` (the first value when only one size is known). Times are held to at least
# n^1.5, so that small sizes, where fixed costs hide the growth, do not promise too much.
extrapolate <- function(n, n_seen, cost_seen, exponents) {
  if (length(n_seen) == 0) return(0)
  o <- order(n_seen, decreasing = TRUE)
  p <- exponents[1]
  if (length(o) >= 2 && cost_seen[o[2]] > 0 && cost_seen[o[1]] > 0) {
    p <- log(cost_seen[o[1]] / cost_seen[o[2]]) / log(n_seen[o[1]] / n_seen[o[2]])
    p <- min(max(p, exponents[1]), exponents[2])
  }
  cost_seen[o[1]] * (n / n_seen[o[1]])^p
}

# Why a case should not run, or NULL: judged from the same solver's results on smaller problems of the same kind.
skip_reason <- function(case, rows) {
  if (case$required || case$kind == "real") return(NULL)
  # Runs of a method that calls no BLAS predict each other whatever BLAS they had.
  same <- Filter(function(r) identical(r$kind, case$kind) && identical(r$method, case$method) &&
                   (!uses_blas(case$method) || identical(r$blas, case$blas)) &&
                   identical(row_rhs(r), case$rhs) && r$n < case$n, rows)
  failed <- Filter(function(r) r$status %in% c("timeout", "error"), same)
  if (length(failed) > 0) return(sprintf("a smaller size ended in %s", failed[[1]]$status))
  ok <- Filter(function(r) identical(r$status, "ok"), same)
  n_seen <- vapply(ok, `[[`, 0, "n")
  time <- extrapolate(case$n, n_seen, vapply(ok, `[[`, 0, "total_s"), c(1.5, 3))
  memory <- extrapolate(case$n, n_seen, vapply(ok, function(r) max(r$peak_mib, r$matrix_mib), 0), c(1, 2))
  if (time > time_limit) return(sprintf("about %.0f s expected", time))
  if (memory > 0.8 * 1024 * mem_limit_gib) return(sprintf("about %.1f GiB expected", memory / 1024))
  NULL
}

# Runs Rscript ARGS in a child process with BLAS `blas`, under the limits (address space through prlimit, time
# through processx, which ends the child and whatever it started); returns its exit status, 124 when out of time.
limited_rscript <- function(args, limit, stdout_file, log_file, blas) {
  result <- processx::run("prlimit", c(sprintf("--as=%.0f", mem_limit_gib * 2^30), "--",
                                       file.path(R.home("bin"), "Rscript"), args),
                          env = c("current", blas_environment(blas)), timeout = limit, stdout = stdout_file,
                          stderr = log_file, error_on_status = FALSE, cleanup_tree = TRUE)
  if (isTRUE(result$timeout)) 124L else result$status
}

run_child <- function(case) {
  methods <- if (case$companion) c("amg:1", case$method) else case$method
  limit <- if (case$required) max(time_limit, 900) else time_limit
  stdout_file <- tempfile()
  log_file <- file.path(log_dir, paste0(gsub("[^A-Za-z0-9_.-]+", "_", case$key), ".log"))
  if (!file.exists(cache_file(case$problem))) {
    say("  saving ", case$problem, " to ", cache_file(case$problem))
    limited_rscript(c("-e", "source('bench/r/problems.R'); cache_problem(commandArgs(TRUE))", "--args", case$problem),
                    max(time_limit, 900), NULL, log_file, case$blas)
  }
  exit <- limited_rscript(c("bench/r/one-case.R", case$problem, sprintf("--rhs=%d", case$rhs), methods), limit,
                          stdout_file, log_file, case$blas)
  lines <- readLines(stdout_file, warn = FALSE)
  unlink(stdout_file)
  results <- lapply(grep("^\\{", lines, value = TRUE), jsonlite::fromJSON)
  names(results) <- vapply(results, `[[`, "", "method")
  list(exit = exit, results = results, log = log_file)
}

case_row <- function(case, child) {
  row <- list(key = case$key, suite = "r", problem = case$problem, name = case$name, kind = case$kind, n = case$n,
              method = case$method, blas = case$blas, rhs = case$rhs, run = run, commit = commit)
  own <- child$results[[case$method]]
  if (!is.null(own)) {
    row <- c(row, own[setdiff(names(own), names(row))], status = "ok")
  } else {
    row$status <- if (child$exit %in% c(124, 137)) "timeout" else "error"
    log <- readLines(child$log, warn = FALSE)
    row$reason <- if (row$status == "timeout") sprintf("over %s s", time_limit) else paste(tail(log, 3), collapse = " ")
  }
  amg <- child$results[["amg:1"]]
  if (case$companion && !is.null(amg)) {
    row$amg_same_process <- amg[c("setup_s", "solve_s", "total_s", "iterations", "residual", "peak_mib",
                                  "setup_peak_mib", "solve_peak_mib", "converged")]
  }
  row
}

cases <- r_cases()
rows <- read_rows(out_file)
ran <- 0
done <- row_keys(Filter(function(r) r$status != "skipped", rows))
for (i in seq_len(nrow(cases))) {
  case <- cases[i, ]
  if (!case_wanted(case$key, case$n, done)) next
  reason <- skip_reason(case, rows)
  if (!is.null(reason)) {
    say(case$key, ": skipped, ", reason)
    row <- list(key = case$key, suite = "r", problem = case$problem, name = case$name, kind = case$kind, n = case$n,
                method = case$method, blas = case$blas, rhs = case$rhs, run = run, commit = commit,
                status = "skipped", reason = reason)
  } else {
    say(case$key, " ...")
    row <- case_row(case, run_child(case))
    say(case$key, ": ", row$status, if (row$status == "ok") sprintf(", %.3g s", row$total_s) else "")
  }
  write_rows(out_file, list(row))
  rows <- read_rows(out_file)
  ran <- ran + 1
}
if (ran == 0) say("r: every selected case has a result (BENCH_REDO runs one again)")
