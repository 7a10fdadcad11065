# Rscript bench/report.R — results.md and the plots in the results folder, from engine.jsonl, stream.jsonl and
# r.jsonl: whatever has been run so far.
source("bench/common.R")
source("bench/roofline.R")

engine <- read_rows(results_file("engine.jsonl"))
stream <- read_rows(results_file("stream.jsonl"))
r_rows <- read_rows(results_file("r.jsonl"))

# Numbers for tables: a few significant digits, blank when missing.
num <- function(x, digits = 3) {
  ifelse(is.na(x), "", trimws(formatC(signif(x, digits), digits = digits, format = "fg", big.mark = ",")))
}
count <- function(x) ifelse(is.na(x), "", formatC(x, format = "d", big.mark = ","))
md_table <- function(frame) {
  c(paste("|", paste(names(frame), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(frame)), collapse = " | "), "|"),
    apply(frame, 1, function(r) paste("|", paste(trimws(r), collapse = " | "), "|")))
}
field <- function(row, name) if (is.null(row[[name]]) || length(row[[name]]) != 1) NA else row[[name]]

# Engine --------------------------------------------------------------------------------------------------------
engine_frame <- function() {
  if (length(engine) == 0) return(NULL)
  f <- rows_frame(engine, c("name", "kind", "solver", "threads", "n", "nnz", "levels", "operator_complexity",
                            "iterations", "setup_s", "solve_s", "setup_spmv", "solve_spmv", "peak_rss_mib",
                            "hierarchy_bytes", "status", "reason"))
  f$threads <- as.integer(f$threads)
  f
}

engine_table <- function(f) {
  one <- f[f$threads == 1, ]
  two <- f[f$threads == 2, ]
  both <- merge(one, two, by = c("name", "kind", "solver"), all = TRUE, suffixes = c("", ".2"))
  both <- both[order(both$kind == "real", both$kind, both$n, both$solver), ]
  note <- ifelse(both$status == "ok" & (is.na(both$status.2) | both$status.2 == "ok"), "",
                 paste(ifelse(both$status != "ok", paste("1 thread:", both$reason), ""),
                       ifelse(!is.na(both$status.2) & both$status.2 != "ok", paste("2 threads:", both$reason.2), "")))
  md_table(data.frame(
    problem = both$name, solver = both$solver, n = count(both$n), nnz = count(both$nnz), levels = both$levels,
    `op. complexity` = num(both$operator_complexity), iterations = both$iterations,
    `setup s` = num(both$setup_s), `solve s` = num(both$solve_s),
    `setup / spmv` = num(both$setup_spmv, 4), `solve / spmv` = num(both$solve_spmv, 4),
    `setup s, 2 thr.` = num(both$setup_s.2), `solve s, 2 thr.` = num(both$solve_s.2),
    `speed-up setup` = num(both$setup_s / both$setup_s.2), `speed-up solve` = num(both$solve_s / both$solve_s.2),
    `peak RSS MiB` = num(both$peak_rss_mib, 4), `hierarchy MiB` = num(both$hierarchy_bytes / 2^20, 4),
    note = note, check.names = FALSE))
}

plot_speedup <- function(f, file) {
  one <- f[f$threads == 1 & f$status == "ok", ]
  two <- f[f$threads == 2 & f$status == "ok", ]
  both <- merge(one, two, by = c("name", "solver"), suffixes = c("", ".2"))
  both <- both[both$n >= 1e4, ]
  if (nrow(both) == 0) return(invisible())
  both <- both[order(both$kind, both$n), ]
  speedup <- rbind(setup = both$setup_s / both$setup_s.2, solve = both$solve_s / both$solve_s.2)
  colnames(speedup) <- paste(both$name, ifelse(both$solver == "cg", "", both$solver))
  png(file, width = 1000, height = 600, res = 110)
  on.exit(dev.off())
  par(mar = c(9, 4, 3, 1))
  barplot(speedup, beside = TRUE, las = 2, ylim = c(0, max(2.4, speedup, na.rm = TRUE)),
          legend.text = c("setup", "solve"), args.legend = list(x = "topright", bty = "n", horiz = TRUE),
          ylab = "time with 1 thread / time with 2", main = "Engine: speed-up from 1 to 2 threads", cex.names = 0.8)
  abline(h = c(1, 1.6, 2), lty = c(1, 2, 3))
  text(par("usr")[2], c(1.6, 2), c("target 1.6", "2"), adj = c(1, -0.3), cex = 0.8)
}

# R -------------------------------------------------------------------------------------------------------------
# The columns of the R table: a method, and for the methods that call the BLAS, which one.
r_columns <- list(
  list(method = "amg:1", label = "Brantel, 1 thread"),
  list(method = "amg:2", label = "Brantel, 2 threads"),
  list(method = "cholmod", blas = "openblas", label = "Matrix::solve, symmetric (CHOLMOD), OpenBLAS"),
  list(method = "lu", label = "Matrix::solve, general (LU; no BLAS)"),
  list(method = "rlinsolve", blas = "openblas", label = "rlinsolve (CG / BiCGStab), OpenBLAS"),
  list(method = "cholmod", blas = "reference", label = "CHOLMOD, reference BLAS")
)
blas_names <- c(openblas = "OpenBLAS", reference = "reference BLAS")

r_frame <- function() {
  if (length(r_rows) == 0) return(NULL)
  f <- rows_frame(r_rows, c("name", "kind", "n", "method", "blas", "status", "reason", "total_s", "setup_s",
                            "solve_s", "peak_mib", "setup_peak_mib", "solve_peak_mib", "matrix_mib", "iterations",
                            "residual", "converged"))
  f$rhs <- vapply(r_rows, row_rhs, 0L)
  same_process <- function(field) vapply(r_rows, function(r) {
    value <- r$amg_same_process[[field]]
    if (is.null(value)) NA else value
  }, 0)
  f$same_process_amg_s <- same_process("total_s")
  f$same_process_setup_s <- same_process("setup_s")
  f$same_process_solve_s <- same_process("solve_s")
  f$same_process_peak_mib <- same_process("peak_mib")
  f$same_process_iterations <- same_process("iterations")
  f
}

# The row of one problem and method (with that BLAS when the method calls one), one right-hand side.
r_row <- function(f, name, method, blas = NULL) {
  f[f$name == name & f$method == method & f$rhs == 1L & (is.null(blas) | f$blas %in% blas), ]
}

r_cell <- function(f, name, column) {
  row <- r_row(f, name, column$method, column$blas)
  if (nrow(row) == 0) return("")
  if (row$status == "ok") {
    text <- sprintf("%s s, %s MiB", num(row$total_s), num(row$peak_mib))
    if (!isTRUE(as.logical(row$converged))) text <- paste(text, "(not converged)")
    return(text)
  }
  paste0(row$status, if (!is.na(row$reason)) paste0(": ", row$reason))
}

cholmod_ratio <- function(f, name, blas) {
  row <- r_row(f, name, "cholmod", blas)
  row <- row[row$status == "ok", ]
  if (nrow(row) == 0 || !isTRUE(row$same_process_amg_s > 0)) "" else num(row$total_s / row$same_process_amg_s)
}

r_table <- function(f) {
  f <- f[f$rhs == 1L, ]
  problems <- unique(f[, c("name", "kind", "n")])
  problems <- problems[order(problems$kind == "real", problems$kind, problems$n), ]
  dgc <- vapply(problems$name, function(p) max(c(-Inf, f$matrix_mib[f$name == p]), na.rm = TRUE), 0)
  cells <- lapply(r_columns, function(column) vapply(problems$name, function(p) r_cell(f, p, column), ""))
  names(cells) <- vapply(r_columns, `[[`, "", "label")
  ratios <- lapply(names(blas_names), function(blas) vapply(problems$name, cholmod_ratio, "", f = f, blas = blas))
  names(ratios) <- sprintf("CHOLMOD / Brantel, %s", blas_names)
  md_table(data.frame(problem = problems$name, n = count(problems$n), `dgCMatrix MiB` = num(dgc),
                      cells, ratios, check.names = FALSE))
}

# One setup or factorisation and many right-hand sides: Brantel (1 thread) and CHOLMOD's reused factor, in one
# process.
many_rhs_table <- function(f) {
  many <- f[f$rhs > 1L & f$method == "cholmod" & f$status == "ok", ]
  if (nrow(many) == 0) return("No runs with many right-hand sides yet.")
  many <- many[order(many$kind, many$n), ]
  per_rhs <- function(seconds) num(1e3 * seconds / many$rhs)
  md_table(data.frame(
    problem = many$name, n = count(many$n), `right-hand sides` = many$rhs, BLAS = blas_names[many$blas],
    `Brantel setup s` = num(many$same_process_setup_s), `Brantel solves s` = num(many$same_process_solve_s),
    `Brantel ms / rhs` = per_rhs(many$same_process_solve_s), `Brantel total s` = num(many$same_process_amg_s),
    `Brantel peak MiB` = num(many$same_process_peak_mib),
    `CHOLMOD factor s` = num(many$setup_s), `CHOLMOD solves s` = num(many$solve_s),
    `CHOLMOD ms / rhs` = per_rhs(many$solve_s), `CHOLMOD total s` = num(many$total_s),
    `CHOLMOD peak MiB` = num(many$peak_mib),
    faster = ifelse(many$total_s < many$same_process_amg_s,
                    sprintf("CHOLMOD, %s×", num(many$same_process_amg_s / many$total_s)),
                    sprintf("Brantel, %s×", num(many$total_s / many$same_process_amg_s))),
    check.names = FALSE))
}

# Time of setup and one solve against n, log-log, one panel per problem kind and one for the legend.
plot_times <- function(f, e, file) {
  kinds <- intersect(c("poisson2d", "poisson3d", "convdiff2d", "aniso2d", "jump3d"), unique(c(f$kind, e$kind)))
  if (length(kinds) == 0) return(invisible())
  method_labels <- c("amg:1" = "Brantel, 1 thread", "amg:2" = "Brantel, 2 threads",
                     cholmod = "Matrix::solve, symmetric (CHOLMOD), OpenBLAS", lu = "Matrix::solve, general (LU)",
                     rlinsolve = "rlinsolve (CG / BiCGStab), OpenBLAS")
  # One right-hand side, and the optimised BLAS for the methods that call one.
  if (!is.null(f)) f <- f[f$rhs == 1L & (!uses_blas(f$method) | f$blas %in% "openblas"), ]
  series <- c(names(method_labels), "engine")
  labels <- c(method_labels, engine = "engine driver alone, 1 thread")
  colours <- c("amg:1" = "#0072B2", "amg:2" = "#56B4E9", cholmod = "#009E73", lu = "#E69F00",
               rlinsolve = "#CC79A7", engine = "#000000")
  shapes <- c("amg:1" = 19, "amg:2" = 1, cholmod = 17, lu = 15, rlinsolve = 18, engine = 4)
  panels <- length(kinds) + 1
  png(file, width = 1200, height = 420 * ceiling(panels / 2), res = 110)
  on.exit(dev.off())
  par(mfrow = c(ceiling(panels / 2), 2), mar = c(4, 5.5, 3, 1), mgp = c(4, 0.8, 0))
  for (k in kinds) {
    points <- rbind(
      if (!is.null(f)) data.frame(series = f$method, n = f$n, s = f$total_s)[f$kind == k & f$status == "ok", ],
      if (!is.null(e)) data.frame(series = "engine", n = e$n, s = e$setup_s + e$solve_s)[
        e$kind == k & e$threads == 1 & e$status == "ok" & e$solver == ifelse(k == "convdiff2d", "bicgstab", "cg"), ]
    )
    points <- points[!is.na(points$s) & points$s > 0, ]
    if (nrow(points) == 0) next
    plot(points$n, points$s, log = "xy", type = "n", xlab = "", ylab = "seconds, setup + one solve", main = k,
         yaxt = "n")
    title(xlab = "unknowns", line = 2.5)
    axis(2, at = axTicks(2), labels = format(axTicks(2), scientific = FALSE, drop0trailing = TRUE, trim = TRUE),
         las = 1)
    # A line of slope one through the fastest point at the smallest size: time proportional to n.
    lines(range(points$n), min(points$s[points$n == min(points$n)]) * range(points$n) / min(points$n),
          lty = 3, col = "grey50")
    for (s in intersect(series, points$series)) {
      p <- points[points$series == s, ]
      p <- p[order(p$n), ]
      lines(p$n, p$s, type = "b", pch = shapes[[s]], col = colours[[s]], lty = if (s == "engine") 2 else 1)
    }
  }
  plot.new()
  legend("center", c(labels[series], "time proportional to n"), col = c(colours[series], "grey50"),
         lty = c(1, 1, 1, 1, 1, 2, 3), pch = c(shapes[series], NA), bty = "n", cex = 1.1)
}

# Report --------------------------------------------------------------------------------------------------------
machine <- function() {
  cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  flags <- suppressWarnings(system2("R", c("CMD", "config", "CXXFLAGS"), stdout = TRUE, stderr = FALSE))
  libraries <- unique(unlist(lapply(r_rows, function(r) r$blas_library)))
  c(sprintf("- machine: %s, %d processors; compiler flags `%s` (R's defaults); R %s, Matrix %s",
            if (length(cpu)) sub(".*:\\s*", "", cpu[1]) else "unknown CPU", parallel::detectCores(),
            paste(flags, collapse = " "), getRversion(), packageVersion("Matrix")),
    sprintf(paste("- BLAS of the R runs (bench/r/blas.R): OpenBLAS on one thread unless a column says reference BLAS;",
                  "every row of r.jsonl records its process's (%s). Brantel and the sparse LU call none."),
            if (length(libraries)) paste0("`", libraries, "`", collapse = ", ") else "none recorded yet"),
    if (length(stream) > 0) {
      s <- rows_frame(stream, c("run", "threads", "triad_gbs"))
      last <- s[s$run == max(s$run), ]
      sprintf("- streaming bandwidth (triad, run %s): %s", last$run[1],
              paste(sprintf("%s GB/s with %d thread(s)", num(last$triad_gbs), as.integer(last$threads)),
                    collapse = ", "))
    })
}

e <- engine_frame()
f <- r_frame()
rf <- roofline_frame(engine, stream)
if (!is.null(e)) plot_speedup(e, results_file("speedup.png"))
plot_times(f, e, results_file("time-vs-n.png"))
if (!is.null(rf)) plot_roofline(rf, results_file("roofline.png"))

commits <- unique(c(vapply(engine, function(r) field(r, "commit"), ""), vapply(r_rows, function(r) field(r, "commit"), "")))
report <- c(
  "# Benchmarks",
  "",
  sprintf("Written by bench/report.R on %s from the results in this folder (commits %s).",
          format(Sys.time(), "%Y-%m-%d %H:%M"), paste(na.omit(commits), collapse = ", ")),
  "`make bench` runs everything; the targets are printed by `make bench-summary` (summary.md).",
  "",
  machine(),
  "",
  "## Engine (bench/engine/run.R: the driver build/bench/amg_bench, b = A·1, tol 1e-8)",
  "",
  "Times are the fastest of the repeated runs; spmv is one finest-level product with the engine's kernel, timed",
  "in the same run. Peak RSS is the whole driver's, the generated matrix included.",
  "",
  if (!is.null(e)) engine_table(e) else "No engine results yet.",
  "",
  "![speed-up](speedup.png)",
  "",
  "## Solve phase against the streaming bandwidth (bench/roofline.R)",
  "",
  "Bytes per iteration from the level sizes (the model is described in bench/roofline.R), time per iteration",
  "from the solve; small problems fit in the caches and pass the roof.",
  "",
  if (!is.null(rf)) md_table(data.frame(problem = rf$name, solver = rf$solver, threads = rf$threads,
                                        n = count(rf$n), `MB / iteration` = num(rf$bytes / 1e6),
                                        `ms / iteration` = num(1e3 * rf$seconds), `GB/s` = num(rf$gbs),
                                        `triad GB/s` = num(rf$triad_gbs), `of triad` = sprintf("%.0f%%", 100 * rf$fraction),
                                        check.names = FALSE)) else "No engine results yet.",
  "",
  "![roofline](roofline.png)",
  "",
  "## From R (bench/r/run.R: one child R process per case, b = A·1, tol 1e-8)",
  "",
  "Each cell: elapsed seconds of setup and one solve, and peak resident memory over what the process held before",
  "(the matrix excluded). Matrix::solve and rlinsolve run in a process that also runs Brantel with 1 thread: the",
  "last columns divide CHOLMOD's time by Brantel's in that one process, with each BLAS. A skipped case would take",
  "longer than the time limit, or more memory than the memory limit, judged from the smaller sizes.",
  "",
  if (!is.null(f)) r_table(f) else "No R results yet.",
  "",
  "![time against n](time-vs-n.png)",
  "",
  "## Many right-hand sides from R (bench/r/one-case.R --rhs=K: standard normal columns, tol 1e-8)",
  "",
  "One Brantel setup (1 thread) and one amg_solve() of all columns, against one Matrix::Cholesky factor reused by",
  "Matrix::solve() for all columns at once, in one R process. ms / rhs: the solves' time per right-hand side.",
  "",
  if (!is.null(f)) many_rhs_table(f) else "No R results yet."
)
writeLines(report, results_file("results.md"))
say("wrote ", results_file("results.md"))
