# Rscript bench/engine/side_by_side.R — how near the 2-thread set-up comes to what the two cores can do.
#
# A 2-thread speed-up measured against one thread mixes the engine's parallel losses with the host's: on these
# machines the two cores often run the same code at different speeds, and which one is slower changes within
# minutes, so a 1-thread run is fast or slow by where it lands. Here each round times, for each problem, set-ups
# in one process (amg_bench --setups, the median of all but the first, which find the memory they need at hand):
# one thread pinned to core 0, then to core 1; both at once, as two processes pinned one to each core ("side by
# side"); and two threads. Two processes side by side share nothing but the machine, so together they do what the
# two cores can do at the same time: 1 / (1/s0 + 1/s1) set-ups' time per set-up. The 2-thread set-up's share of
# that rate is its parallel efficiency, which the cores' speeds do not move; 1 is a set-up that splits all its
# work evenly and loses nothing to serial parts, waiting or sharing. With cores alike, two threads gain about
# twice the efficiency over one thread, less what the processes side by side slow each other by (also shown).
# BENCH_REPEAT rounds (default 5) of BENCH_SETUPS set-ups (default 16); prints and writes side_by_side.md.
source("bench/common.R")
source("bench/engine/programs.R")

if (!can_pin_two_cores()) stop("side_by_side.R needs taskset and two cores", call. = FALSE)
repeats <- as.integer(bench_option("BENCH_REPEAT", "5"))
setups <- as.integer(bench_option("BENCH_SETUPS", "16"))
problems <- c("poisson3d:100", "poisson2d:1000", "jump3d:64")
problems <- problems[grepl(only_cases, problems)]

# Median seconds of a set-up with memory at hand.
setup_time <- function(problem, threads, core = NULL) {
  json_run("amg_bench", c(problem, "--threads", threads, "--setups", setups), core)$setup_s
}
# Both cores at once, one 1-thread process each.
side_by_side <- function(problem) {
  other <- parallel::mcparallel(setup_time(problem, 1, core = 1))
  on_core0 <- setup_time(problem, 1, core = 0)
  on_core1 <- parallel::mccollect(other)[[1]]
  if (inherits(on_core1, "try-error")) stop(on_core1, call. = FALSE)
  c(on_core0, on_core1)
}
together <- function(s) 1 / sum(1 / s)

runs <- list()
for (r in seq_len(repeats)) {
  for (problem in problems) {
    alone <- c(setup_time(problem, 1, core = 0), setup_time(problem, 1, core = 1))
    side <- side_by_side(problem)
    two <- setup_time(problem, 2)
    runs[[length(runs) + 1]] <- data.frame(problem = problem, run = r, alone0_s = alone[1], alone1_s = alone[2],
                                           side0_s = side[1], side1_s = side[2], two_s = two,
                                           efficiency = together(side) / two,
                                           efficiency_alone = together(alone) / two,
                                           side_slowing = max(side / alone), speedup = min(alone) / two)
  }
  say("round ", r, " of ", repeats)
}
runs <- do.call(rbind, runs)

range_of <- function(x) sprintf("%.2f–%.2f", min(x), max(x))
lines <- c(
  "# The 2-thread set-up against the two cores side by side",
  "",
  sprintf("Written by bench/engine/side_by_side.R on %s, commit %s: %d rounds of %d set-ups in one process per",
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), git_commit(), repeats, setups),
  "measurement (median of all but the first). Load average at the end:",
  paste0(paste(readLines("/proc/loadavg"), collapse = ""), "."),
  "",
  "Efficiency: the rate of two 1-thread processes side by side, one pinned to each core, over the 2-thread rate",
  "(and the same with each core's time alone). Slowing: how much slower the slower process ran side by side",
  "than alone. Speed-up: the faster core's 1-thread time alone over the 2-thread time. Ranges over the rounds;",
  "set-up times in ms, medians over the rounds.",
  "",
  "| problem | 1 thread, core 0 / 1 alone | side by side | 2 threads | efficiency | vs cores alone | slowing | speed-up |",
  "|---|---:|---:|---:|---:|---:|---:|---:|"
)
for (problem in problems) {
  p <- runs[runs$problem == problem, ]
  lines <- c(lines, sprintf("| %s | %.1f / %.1f | %.1f / %.1f | %.1f | %s | %s | %s | %s |", problem,
                            1000 * stats::median(p$alone0_s), 1000 * stats::median(p$alone1_s),
                            1000 * stats::median(p$side0_s), 1000 * stats::median(p$side1_s),
                            1000 * stats::median(p$two_s), range_of(p$efficiency), range_of(p$efficiency_alone),
                            range_of(p$side_slowing), range_of(p$speedup)))
}
writeLines(lines, results_file("side_by_side.md"))
cat(lines, sep = "\n")
