# Rscript bench/engine/run.R — the engine's benchmarks: the driver (build/bench/amg_bench) on every case of
# engine_cases(), b = A 1, results to engine.jsonl (one line per case, the driver's fields and a few of ours); and,
# first, the streaming bandwidth with 1 and 2 threads (stream_triad) to stream.jsonl, so that every run of solves
# has the roof measured in the same run. Resumable: a case with a result is not run again unless BENCH_REDO matches
# its key. Besides the options of common.R:
#   BENCH_REPEAT   runs per case, of which the fastest (setup + solve) is kept (3; 1 above 2 million unknowns); the
#                  runs of one problem with 1 and 2 threads alternate
#   BENCH_ENGINE_LIMIT   seconds one driver run may take (1800)
source("bench/common.R")
source("bench/cases.R")
source("bench/engine/programs.R")

for (program in c("amg_bench", "stream_triad")) {
  if (!file.exists(file.path(bin, program))) stop("build the driver first: make bench-driver", call. = FALSE)
}
repeats <- bench_option("BENCH_REPEAT", "")
limit <- as.numeric(bench_option("BENCH_ENGINE_LIMIT", "1800"))
run <- run_id()
commit <- git_commit()

# One JSON line from a program, or a list with `exception` when it failed or printed none.
engine_run <- function(program, args) {
  tryCatch(json_run(program, args, limit = limit), error = function(e) list(exception = conditionMessage(e)))
}

measure_bandwidth <- function() {
  rows <- lapply(1:2, function(threads) {
    say("stream triad, ", threads, " thread(s)")
    c(list(key = sprintf("stream %s t%d", run, threads), run = run, commit = commit),
      engine_run("stream_triad", c("--threads", threads)))
  })
  write_rows(results_file("stream.jsonl"), rows)
}

# The row of one case from its runs: the fastest (setup + solve) with the times of all.
case_row <- function(case, runs) {
  good <- Filter(function(r) is.null(r$exception), runs)
  about <- list(key = case$key, suite = "engine", problem = case$problem, name = case$name, kind = case$kind,
                solver = case$solver, threads = case$threads, n = case$n, run = run, commit = commit)
  if (length(good) == 0) return(c(about, status = "error", reason = runs[[1]]$exception))
  total <- vapply(good, function(r) r$setup_s + r$solve_s, 0)
  best <- good[[which.min(total)]]
  c(about, best[setdiff(names(best), names(about))], status = "ok", repeats = length(good),
    list(setup_s_runs = vapply(good, `[[`, 0, "setup_s"), solve_s_runs = vapply(good, `[[`, 0, "solve_s")))
}

# The cases of one problem and solver (1 and 2 threads) take turns run by run, so that a slow spell of the
# machine falls on every thread count alike and their ratio stays fair.
run_group <- function(group) {
  count <- if (nzchar(repeats)) as.integer(repeats) else if (group$n[1] > 2e6) 1L else 3L
  runs <- rep(list(list()), nrow(group))
  for (r in seq_len(count)) {
    for (i in seq_len(nrow(group))) {
      case <- group[i, ]
      runs[[i]][[r]] <- engine_run("amg_bench", c(case$problem, "--solver", case$solver, "--threads", case$threads))
    }
  }
  lapply(seq_len(nrow(group)), function(i) case_row(group[i, ], runs[[i]]))
}

out_file <- results_file("engine.jsonl")
cases <- engine_cases()
done <- row_keys(read_rows(out_file))
todo <- cases[mapply(case_wanted, cases$key, cases$n, MoreArgs = list(done_keys = done)), ]
if (nrow(todo) > 0) measure_bandwidth() else say("engine: every selected case has a result (BENCH_REDO runs one again)")
problem_of <- paste(todo$name, todo$solver)
for (group in split(todo, problem_of)[unique(problem_of)]) {
  say(paste(group$key, collapse = ", "), " ...")
  rows <- run_group(group)
  for (row in rows) {
    say(row$key, ": ", row$status,
        if (row$status == "ok") sprintf(", setup %.3g s, solve %.3g s, %d iterations", row$setup_s, row$solve_s,
                                        row$iterations))
  }
  write_rows(out_file, rows)
}
