# Rscript bench/threads/busy_neighbour.R   (from the repository's root, with the package installed, as make does)
#
# The default thread count on a shared machine: set-up plus one solve of 3D Poisson problems (b = A 1, CG) with the
# default count (threads = NULL) and with one thread, alternately, on an idle machine and with one busy neighbour:
# a shell loop this script starts and ends itself. Prints medians and their ratios and writes one JSON row per
# problem, load and count to busy-neighbour.jsonl. Targets: with the neighbour, the default takes at most 1.10x the
# one-thread time; idle, it is at least 1.8x faster than one thread on 70^3 (2 processors).
#
# BENCH_REPEAT runs per count (default 5, after one warm-up pair); BENCH_LABEL names the build measured (for a
# comparison with another build installed elsewhere and put first on R_LIBS).
source("bench/common.R")
suppressPackageStartupMessages(library(Brantel))

repeats <- as.integer(bench_option("BENCH_REPEAT", "5"))
label <- bench_option("BENCH_LABEL", git_commit())
sizes <- c(45L, 70L)

# Set-up plus one solve; the seconds and the thread counts the two calls used.
timed_solve <- function(A, b, threads) {
  invisible(gc(full = TRUE))
  started <- proc.time()[["elapsed"]]
  solver <- amg_setup(A, threads = threads)
  result <- amg_solve(solver, b)
  seconds <- proc.time()[["elapsed"]] - started
  stopifnot(result$converged)
  list(seconds = seconds, threads = c(solver$threads, result$threads))
}

# A process that keeps one core busy until it is killed.
start_neighbour <- function() {
  processx::process$new("sh", c("-c", "while :; do :; done"), cleanup = TRUE)
}

measure_load <- function(A, b, m, load) {
  neighbour <- if (load == "busy") start_neighbour()
  on.exit(if (!is.null(neighbour)) neighbour$kill())
  Sys.sleep(1)
  counts <- list(default = NULL, one = 1L)
  timed_solve(A, b, NULL)
  timed_solve(A, b, 1L)
  runs <- lapply(counts, function(x) list())
  for (r in seq_len(repeats)) {
    for (name in names(counts)) runs[[name]][[r]] <- timed_solve(A, b, counts[[name]])
  }
  lapply(names(counts), function(name) {
    seconds <- vapply(runs[[name]], `[[`, 0, "seconds")
    used <- vapply(runs[[name]], function(x) paste(x$threads, collapse = "+"), "")
    list(key = paste(label, m, load, name), build = label, m = m, n = m^3, load = load, threads = name,
         seconds = seconds, median_s = stats::median(seconds), threads_used = used)
  })
}

rows <- list()
for (m in sizes) {
  A <- amg_gallery("poisson3d", m)
  b <- as.vector(A %*% rep(1, nrow(A)))
  for (load in c("idle", "busy")) {
    say("poisson3d ", m, "^3, ", load)
    rows <- c(rows, measure_load(A, b, m, load))
  }
}
write_rows(results_file("busy-neighbour.jsonl"), rows)

table <- rows_frame(rows, c("m", "load", "threads", "median_s"))
wide <- reshape(table, idvar = c("m", "load"), timevar = "threads", direction = "wide")
wide$default_over_one <- wide$median_s.default / wide$median_s.one
wide$one_over_default <- wide$median_s.one / wide$median_s.default
cat(sprintf("build %s, %d runs per count, %d processors, load average before: %s\n", label, repeats,
            parallel::detectCores(), paste(readLines("/proc/loadavg"), collapse = "")))
print(wide, row.names = FALSE, digits = 3)
for (r in rows) cat(sprintf("%-28s threads used: %s\n", r$key, paste(unique(r$threads_used), collapse = ", ")))
