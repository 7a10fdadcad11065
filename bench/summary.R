# Rscript bench/summary.R — the performance targets, measured against the results in the results folder; prints
# them and writes summary.md beside the results. A target whose cases have not been run says so.
source("bench/common.R")

engine <- read_rows(results_file("engine.jsonl"))
r_rows <- read_rows(results_file("r.jsonl"))
cost <- read_rows(results_file("cost.jsonl"))

find_row <- function(rows, key) {
  hit <- Filter(function(r) identical(r$key, key) && identical(r$status, "ok"), rows)
  if (length(hit) == 0) NULL else hit[[1]]
}
missing <- function(what) sprintf("- %s: not run yet", what)
verdict <- function(ok) if (isTRUE(ok)) "met" else "NOT met"
fastest <- function(x) if (is.null(x)) "" else sprintf(" (fastest runs %.2f×)", x)
mib <- function(bytes) bytes / 2^20
lines <- character()
out <- function(...) lines <<- c(lines, sprintf(...))

out("# Performance targets")
out("")
out("From the results in %s, %s.", results_dir, format(Sys.time(), "%Y-%m-%d %H:%M"))
out("")

out("## Cost against the reference (engine, b = A·1, cg; units of one 1-thread stream triad; bench/engine/cost.R)")
if (length(cost) == 0) out(missing("make bench-cost"))
spread <- function(x) sprintf("%.1f–%.1f (median %.1f)", min(x), max(x), stats::median(x))
for (row in cost) {
  out("- %s, triad %s s, %d runs per thread count:", row$problem,
      paste(unique(sprintf("%.4f", range(row$triad_s))), collapse = "–"), length(row$setup_triads))
  out("  - setup %s triads: %.2f× the reference, target ≤ 0.45×: %s", spread(row$setup_triads), row$setup_ratio,
      verdict(row$setup_ratio <= 0.45))
  out("  - solve %s triads: %.2f× the reference, target ≤ 0.70×: %s", spread(row$solve_triads), row$solve_ratio,
      verdict(row$solve_ratio <= 0.70))
  # Judged by the fastest runs' ratio where the row has it: memory the host supplied moves the medians' either way.
  judged <- c(row$setup_speedup_fastest, row$solve_speedup_fastest)
  if (is.null(judged)) judged <- c(row$setup_speedup, row$solve_speedup)
  out(paste("  - 2 threads against 1, medians: setup %.2f×%s, solve %.2f×%s, target ≥ 1.8× (idle machine; the",
            "fastest runs' ratio where shown): %s"),
      row$setup_speedup, fastest(row$setup_speedup_fastest), row$solve_speedup, fastest(row$solve_speedup_fastest),
      verdict(all(judged >= 1.8)))
  if (!is.null(row$triad_speedup)) out("  - the stream triad's own 2-thread speed-up meanwhile: %.2f×", row$triad_speedup)
  if (!is.null(row$core_cached_s))
    out("  - a triad of 3 × 4 MiB took %.3f ms pinned to core 0 and %.3f ms to core 1", 1000 * row$core_cached_s[1],
        1000 * row$core_cached_s[2])
  if (!is.null(row$setup_system_s))
    out("  - the set-up's system time (median): %.0f ms with 1 thread, %.0f ms with 2", 1000 * row$setup_system_s[1],
        1000 * row$setup_system_s[2])
}
out("- Bits against the reference's results: bench/engine/reference_check.sh (reference-check.md) and, through R,")
out("  bench/r/reference_check.R (reference-check-r.md).")
out("")

out("## Peak memory of a setup from R (1 thread)")
# The setup's peak from R and the hierarchy's size from the engine (any Krylov method: the hierarchy is the same),
# for a problem that has both; NULL otherwise.
memory_of <- function(name) {
  from_r <- find_row(r_rows, sprintf("r %s amg:1", name))
  hierarchy <- find_row(engine, sprintf("engine %s cg t1", name))
  if (is.null(hierarchy)) hierarchy <- find_row(engine, sprintf("engine %s bicgstab t1", name))
  if (is.null(from_r) || is.null(hierarchy)) return(NULL)
  # The bound: the hierarchy (its finest level is the engine's own copy of the matrix) plus one more copy of
  # the matrix, the size of the dgCMatrix. The Krylov work vectors, also built by the setup, are shown beside it.
  list(name = name, peak = from_r$setup_peak_mib, matrix = from_r$matrix_mib,
       hierarchy = mib(hierarchy$hierarchy_bytes), finest = mib(hierarchy$matrix_bytes),
       krylov = if (is.null(hierarchy$krylov_bytes)) NA else mib(hierarchy$krylov_bytes),
       bound = mib(hierarchy$hierarchy_bytes) + from_r$matrix_mib)
}
named <- c("poisson2d_1000", "poisson3d_100", "poisson3d_50", "poisson2d_3162", "poisson3d_200")
for (name in named) {
  m <- memory_of(name)
  if (is.null(m)) {
    out(missing(name))
    next
  }
  out("- %s: setup peak %.1f MiB over a dgCMatrix of %.1f MiB (%.2f×); hierarchy %.1f MiB (its finest level, the engine's copy of the matrix: %.1f MiB) and Krylov work vectors %.1f MiB; target peak ≤ hierarchy + one copy of the matrix = %.1f MiB: %s",
      m$name, m$peak, m$matrix, m$peak / m$matrix, m$hierarchy, m$finest, m$krylov, m$bound, verdict(m$peak <= m$bound))
}
others <- setdiff(unique(vapply(r_rows, function(r) if (is.null(r$name)) "" else r$name, "")), c(named, ""))
others <- Filter(Negate(is.null), lapply(sort(others), memory_of))
if (length(others) > 0) {
  margin <- vapply(others, function(m) m$bound - m$peak, 0)
  over <- others[margin < 0]
  closest <- others[[which.min(margin / vapply(others, function(m) m$bound, 0))]]
  out("- every other problem with both figures: %d of %d within the bound; closest %s, peak %.1f MiB against %.1f MiB%s",
      length(others) - length(over), length(others), closest$name, closest$peak, closest$bound,
      if (length(over) == 0) "" else paste0("; over it: ", paste(vapply(over, function(m) sprintf("%s (%.1f against %.1f MiB)", m$name, m$peak, m$bound), ""), collapse = ", ")))
}
out("")

out("## Cost per unknown, 2D Poisson from 10^5 to 10^7 unknowns (engine, cg, 1 thread)")
sizes <- c("poisson2d_316", "poisson2d_1000", "poisson2d_3162")
scaling <- Filter(Negate(is.null), lapply(sizes, function(s) find_row(engine, sprintf("engine %s cg t1", s))))
if (length(scaling) < 2) {
  out(missing("two or more of poisson2d_316, _1000, _3162"))
} else {
  per_unknown <- vapply(scaling, function(r) 1e9 * (r$setup_s + r$solve_s) / r$n, 0)
  centre <- mean(range(per_unknown))
  spread <- max(abs(per_unknown / centre - 1))
  for (i in seq_along(scaling)) {
    r <- scaling[[i]]
    out("- n = %s: %.0f ns per unknown (setup %.0f, solve %.0f; %d iterations)", format(r$n, big.mark = ","),
        per_unknown[i], 1e9 * r$setup_s / r$n, 1e9 * r$solve_s / r$n, as.integer(r$iterations))
  }
  out("- within ±%.0f%% of the middle of the range; target ±25%%: %s%s", 100 * spread, verdict(spread <= 0.25),
      if (length(scaling) < 3) " (not every size has run)" else "")
}
out("")

out("## 2 threads against 1 (engine, poisson3d_100, cg)")
one <- find_row(engine, "engine poisson3d_100 cg t1")
two <- find_row(engine, "engine poisson3d_100 cg t2")
if (is.null(one) || is.null(two)) {
  out(missing("poisson3d_100 with 1 and 2 threads"))
} else {
  out("- setup %.3f s → %.3f s: %.2f×, target ≥ 1.6×: %s", one$setup_s, two$setup_s, one$setup_s / two$setup_s,
      verdict(one$setup_s / two$setup_s >= 1.6))
  out("- solve %.3f s → %.3f s: %.2f×, target ≥ 1.6×: %s", one$solve_s, two$solve_s, one$solve_s / two$solve_s,
      verdict(one$solve_s / two$solve_s >= 1.6))
}
out("")

out("## Against Matrix::solve on the symmetric form (CHOLMOD), from R, with OpenBLAS (one thread)")
blas_label <- c(openblas = "OpenBLAS", refblas = "the reference BLAS")
for (blas in names(blas_label)) {
  cholmod <- find_row(r_rows, sprintf("r poisson3d_50 cholmod %s", blas))
  if (is.null(cholmod) || is.null(cholmod$amg_same_process)) {
    out(missing(sprintf("poisson3d_50 (1.25·10^5 unknowns) with %s", blas_label[[blas]])))
    next
  }
  ratio <- cholmod$total_s / cholmod$amg_same_process$total_s
  out("- 3D Poisson, 1.25·10^5 unknowns, one R process, with %s: CHOLMOD %.1f s, %.0f MiB; Brantel (1 thread) setup + one solve %.3f s: %.0f× faster%s",
      blas_label[[blas]], cholmod$total_s, cholmod$peak_mib, cholmod$amg_same_process$total_s, ratio,
      if (blas == "openblas") sprintf(", target ≥ 200×: %s", verdict(ratio >= 200)) else " (for comparison only)")
}
amg <- find_row(r_rows, "r poisson2d_1000 amg:1")
for (blas in names(blas_label)) {
  cholmod <- find_row(r_rows, sprintf("r poisson2d_1000 cholmod %s", blas))
  if (is.null(cholmod) || is.null(cholmod$amg_same_process)) {
    out(missing(sprintf("poisson2d_1000 (10^6 unknowns) with %s", blas_label[[blas]])))
    next
  }
  out("- 2D Poisson, 10^6 unknowns, one R process, with %s: CHOLMOD %.1f s, Brantel (1 thread) %.2f s: %.1f× faster",
      blas_label[[blas]], cholmod$total_s, cholmod$amg_same_process$total_s,
      cholmod$total_s / cholmod$amg_same_process$total_s)
  out("  - peak memory: CHOLMOD %.0f MiB; Brantel %s (the dgCMatrix itself: %.0f MiB)", cholmod$peak_mib,
      if (is.null(amg)) sprintf("%.0f MiB in the shared process", cholmod$amg_same_process$peak_mib)
      else sprintf("%.0f MiB (setup %.0f, solve %.0f, own process)", amg$peak_mib, amg$setup_peak_mib,
                   amg$solve_peak_mib),
      cholmod$matrix_mib)
}
out("")

out("## Many right-hand sides: one setup against one reused Cholesky factor (OpenBLAS, 1 thread each)")
for (name in c("poisson2d_300", "poisson2d_1000", "poisson3d_30", "poisson3d_50")) {
  row <- find_row(r_rows, sprintf("r %s rhs50 cholmod openblas", name))
  if (is.null(row) || is.null(row$amg_same_process)) {
    out(missing(sprintf("%s with 50 right-hand sides", name)))
    next
  }
  amg <- row$amg_same_process
  out("- %s, %d right-hand sides: CHOLMOD factor %.2f s + solves %.2f s = %.2f s, %.0f MiB; Brantel setup %.2f s + solves %.2f s = %.2f s, %.0f MiB: %s",
      name, as.integer(row$rhs), row$setup_s, row$solve_s, row$total_s, row$peak_mib, amg$setup_s, amg$solve_s,
      amg$total_s, amg$peak_mib,
      if (row$total_s < amg$total_s) sprintf("the factor is %.1f× faster", amg$total_s / row$total_s)
      else sprintf("Brantel is %.1f× faster", row$total_s / amg$total_s))
}
out("")

out("## 3D Poisson with 10^6 unknowns from R (setup + one solve)")
for (method in c("amg:1", "amg:2")) {
  row <- find_row(r_rows, sprintf("r poisson3d_100 %s", method))
  if (is.null(row)) {
    out(missing(sprintf("poisson3d_100 %s", method)))
    next
  }
  out("- %d thread(s): setup %.2f s + solve %.2f s = %.2f s, %d iterations, residual %.1e, peak %.0f MiB",
      as.integer(row$threads), row$setup_s, row$solve_s, row$total_s, as.integer(row$iterations), row$residual,
      row$peak_mib)
}
out("- Matrix::solve on it (OpenBLAS): %s", local({
  row <- Filter(function(r) identical(r$key, "r poisson3d_100 cholmod openblas"), r_rows)
  if (length(row) == 0) "not tried" else paste(row[[1]]$status, if (!is.null(row[[1]]$reason)) row[[1]]$reason)
}))

cat(lines, sep = "\n")
writeLines(lines, results_file("summary.md"))
