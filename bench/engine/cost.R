# Rscript bench/engine/cost.R — set-up and solve against the reference, in units of the machine's stream triad.
#
# The unit is one 1-thread stream triad over three 256 MiB arrays (build/bench/stream_triad, best of 20): no
# change to the engine moves it. Each problem (b = A 1, CG) runs BENCH_REPEAT times (default 6) with 1 and with 2
# threads, taking turns, so that a slow spell of the machine falls on both; a triad is measured just before each
# such pair, and the pair's times are counted in it, since the machine's speed drifts by 20% within minutes.
# Which thread count goes first alternates from pair to pair: the second run of a pair finds at hand much of the
# memory the first just freed, while the first meets what the host has taken back since the triads.
# A 2-thread triad is measured beside it: what two threads gain on streaming alone bounds what a solve can gain,
# and on a shared host it moves from run to run. So does how alike the two cores are: a triad of three 4 MiB
# arrays, which the caches serve, pinned to each core in turn has taken 1.6 times as long on one as on the
# other, as the engine's spmv did, while the 256 MiB triad ran alike on both; when one core runs the engine
# more than 1.25 times slower than the other, no split of the work gives 1.8×. The set-up's system time shows
# whether the host had to supply the set-up's new memory, which on these machines costs some twenty times what
# memory at hand does (bench/README.md), and falls on whichever run meets it.
# Prints and writes cost.md (and cost.jsonl) with the spread of the runs, the ratio of the median to the
# reference and the 2-thread speed-ups, of the medians and of the fastest runs: memory the host has to supply
# only ever adds time and falls on a few runs of either thread count, so it can move a ratio of medians far
# either way, and the fastest runs' ratio far less (bench/README.md). Targets: set-up ≤ 0.45× and solve ≤ 0.70×
# of the reference; 2 threads ≥ 1.8× one thread for both (idle machine). Run it on a quiet machine.
source("bench/common.R")
source("bench/engine/programs.R")

repeats <- as.integer(bench_option("BENCH_REPEAT", "6"))

# The reference's set-up and solve in triad units (1 thread, b = A 1, cg), measured beside a triad.
reference <- data.frame(
  problem = c("poisson3d:100", "poisson2d:1000", "jump3d:64"),
  setup = c(94, 46, 17.7),
  solve = c(33, 27.6, 10.5)
)
reference <- reference[grepl(only_cases, reference$problem), ]

triad <- function(threads = 1, mib = 256, core = NULL) {
  json_run("stream_triad", c("--threads", threads, "--mib", mib), core)$triad_s
}

# Seconds of a 1-thread triad of three 4 MiB arrays pinned to cores 0 and 1 (NA without taskset or a second core).
cached_triads <- function() {
  if (!can_pin_two_cores()) return(c(NA_real_, NA_real_))
  vapply(0:1, function(core) triad(mib = 4, core = core), numeric(1))
}

runs <- list()
for (r in seq_len(repeats)) {
  for (problem in reference$problem) {
    unit <- triad()
    unit_two <- triad(2)
    cores <- cached_triads()
    order <- if (r %% 2 == 1) 1:2 else 2:1
    for (threads in order) {
      row <- json_run("amg_bench", c(problem, "--solver", "cg", "--threads", threads, "--rhs", "Aones"))
      runs[[length(runs) + 1]] <- data.frame(problem = problem, threads = threads, run = r,
                                             went_first = threads == order[1], triad_s = unit,
                                             triad2_s = unit_two, core0_cached_s = cores[1],
                                             core1_cached_s = cores[2],
                                             setup_s = row$setup_s, setup_system_s = row$setup_system_s,
                                             solve_s = row$solve_s, iterations = row$iterations)
    }
  }
  say("run ", r, " of ", repeats)
}
runs <- do.call(rbind, runs)

spread <- function(x) sprintf("%.1f / %.1f / %.1f", min(x), stats::median(x), max(x))
lines <- c(
  "# Cost against the reference, in stream triads",
  "",
  sprintf("Written by bench/engine/cost.R on %s, commit %s, %d runs per problem and thread count. Triad (1 thread):",
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), git_commit(), repeats),
  sprintf("%.4f to %.4f s, one before each pair of runs, which counts in it. Load average at the end: %s.",
          min(runs$triad_s), max(runs$triad_s), paste(readLines("/proc/loadavg"), collapse = "")),
  "",
  "Set-up and solve of b = A·1 with CG, 1 thread, in triads (min / median / max), and the median's ratio to the",
  "reference; 2-thread speed-up = 1-thread median / 2-thread median, and in brackets fastest / fastest, which",
  "memory the host had to supply moves less. Targets: set-up ≤ 0.45×, solve ≤ 0.70×, speed-ups ≥ 1.8×. The",
  "triad's own 2-thread speed-up (median over the pairs) is what streaming gained meanwhile; the median time",
  "of a triad of 3 × 4 MiB pinned to core 0 and to core 1, whether the cores were alike; the last column, the",
  "set-up's median system time with 1 and with 2 threads, whether the host supplied its memory.",
  "",
  paste("| problem | iterations | set-up | vs reference | solve | vs reference | set-up 2 threads | solve 2 threads |",
        "triad 2 threads | 4 MiB triad, core 0 / 1 | set-up system time, 1 / 2 threads |"),
  "|---|---:|---|---:|---|---:|---:|---:|---:|---:|---:|"
)
rows <- list()
for (i in seq_len(nrow(reference))) {
  ref <- reference[i, ]
  one <- runs[runs$problem == ref$problem & runs$threads == 1, ]
  two <- runs[runs$problem == ref$problem & runs$threads == 2, ]
  setup <- one$setup_s / one$triad_s
  solve <- one$solve_s / one$triad_s
  speedup <- function(stat, column) stat(one[[column]]) / stat(two[[column]])
  # Each run's figures too, pair by pair: a set-up whose memory the host supplied stands out by its system time.
  row <- list(key = paste("cost", ref$problem), commit = git_commit(), problem = ref$problem, triad_s = one$triad_s,
              setup_triads = setup, solve_triads = solve,
              setup_two_triads = two$setup_s / two$triad_s, solve_two_triads = two$solve_s / two$triad_s,
              setup_system_one_s = one$setup_system_s, setup_system_two_s = two$setup_system_s,
              two_first = two$went_first,
              setup_ratio = stats::median(setup) / ref$setup, solve_ratio = stats::median(solve) / ref$solve,
              setup_speedup = speedup(stats::median, "setup_s"), solve_speedup = speedup(stats::median, "solve_s"),
              setup_speedup_fastest = speedup(min, "setup_s"), solve_speedup_fastest = speedup(min, "solve_s"),
              triad_speedup = stats::median(one$triad_s / one$triad2_s),
              core_cached_s = c(stats::median(one$core0_cached_s), stats::median(one$core1_cached_s)),
              setup_system_s = c(stats::median(one$setup_system_s), stats::median(two$setup_system_s)))
  rows[[i]] <- row
  lines <- c(lines, sprintf(paste("| %s | %d | %s | %.2f× | %s | %.2f× | %.2f× (%.2f×) | %.2f× (%.2f×) | %.2f× |",
                                  "%.3f / %.3f ms | %.0f / %.0f ms |"),
                            ref$problem, one$iterations[1], spread(setup), row$setup_ratio, spread(solve),
                            row$solve_ratio, row$setup_speedup, row$setup_speedup_fastest, row$solve_speedup,
                            row$solve_speedup_fastest, row$triad_speedup,
                            1000 * row$core_cached_s[1], 1000 * row$core_cached_s[2],
                            1000 * row$setup_system_s[1], 1000 * row$setup_system_s[2]))
}
write_rows(results_file("cost.jsonl"), rows)
writeLines(lines, results_file("cost.md"))
cat(lines, sep = "\n")
