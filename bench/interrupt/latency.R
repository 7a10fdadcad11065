# Rscript bench/interrupt/latency.R   (from the repository's root, with the package installed, as make does)
#
# How soon Ctrl-C ends a long call on 10^6 unknowns: SIGINT is sent to this R process during a set-up of 3D Poisson
# (100^3), halfway through it, and during a solve that does not converge (CG on 2D convection-diffusion, 1000^2, an unreachable
# tolerance and no iteration limit to speak of), each with 1 and 2 threads, BENCH_REPEAT times (default 5). The
# latency is the time from the signal to the call's return with R's interrupt. Writes interrupt-latency.jsonl.
source("bench/common.R")
suppressPackageStartupMessages(library(Brantel))

repeats <- as.integer(bench_option("BENCH_REPEAT", "5"))

now <- function() as.numeric(Sys.time())

# Runs call() with SIGINT sent `after` seconds from now; returns the seconds from the signal to the interrupt.
latency <- function(call, after) {
  stamp <- tempfile()
  on.exit(unlink(stamp))
  system2("sh", c("-c", shQuote(sprintf("sleep %s; date +%%s.%%N > %s; kill -INT %d", after, stamp, Sys.getpid()))),
          wait = FALSE)
  outcome <- tryCatch({
    call()
    "returned"
  }, interrupt = function(condition) "interrupt")
  returned <- now()
  if (outcome != "interrupt") stop("the call ended before the signal came", call. = FALSE)
  while (!file.exists(stamp) || length(readLines(stamp, warn = FALSE)) == 0) Sys.sleep(0.01)
  returned - as.numeric(readLines(stamp))
}

say("building the problems")
poisson <- amg_gallery("poisson3d", 100)
convection <- amg_gallery("convdiff2d", 1000)
b <- rep(1, nrow(convection))

rows <- list()
for (threads in 1:2) {
  say("set-up of poisson3d_100, ", threads, " thread(s)")
  # Halfway through a set-up, as long as one takes now.
  halfway <- system.time(amg_setup(poisson, threads = threads))[["elapsed"]] / 2
  setup <- vapply(seq_len(repeats), function(r) {
    invisible(gc(full = TRUE))
    latency(function() amg_setup(poisson, threads = threads), after = round(halfway, 2))
  }, 0)
  say("solve of convdiff2d_1000 with CG, ", threads, " thread(s)")
  solver <- amg_setup(convection, solver = "cg", tol = 1e-300, maxiter = .Machine$integer.max, threads = threads)
  solve <- vapply(seq_len(repeats), function(r) latency(function() amg_solve(solver, b), after = 2), 0)
  rm(solver)
  for (call in c("setup", "solve")) {
    seconds <- if (call == "setup") setup else solve
    rows[[length(rows) + 1]] <- list(key = paste(call, threads), commit = git_commit(), call = call,
                                     threads = threads, latency_s = seconds, median_s = stats::median(seconds),
                                     max_s = max(seconds))
  }
}
write_rows(results_file("interrupt-latency.jsonl"), rows)
print(rows_frame(rows, c("call", "threads", "median_s", "max_s")), row.names = FALSE, digits = 3)
