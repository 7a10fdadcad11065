# The solve phase against the memory-bandwidth roof: bytes moved per iteration, from the level sizes that the driver
# reports, over the time per iteration, next to the streaming bandwidth (triad) measured in the same run.
#
# Traffic model, in bytes, counting every array the kernels stream once per pass (a vector gathered through a
# matrix's columns is counted once, as if the cache held it) and a write as 8 bytes a value, as STREAM counts:
#   matrices   every level: 8 per value + 4 per column index + 8 per row pointer.
#   passes     per V-cycle, each level but the coarsest reads its matrix twice: the residual after
#              pre-smoothing (which starts from zero and so needs no product), and post-smoothing. The coarsest level is solved directly (at most 64 rows: left out).
#              The restriction and prolongation operators are each read once; their size is what the driver's
#              hierarchy_bytes leaves after the level matrices, the smoother diagonals and the level vectors
#              (the coarsest level's factors stay in: a few kilobytes).
#   Krylov     CG: one V-cycle and one product with A per iteration; BiCGStab: two of each.
#   vectors    per V-cycle and level but the coarsest, 13 streams of its length (pre-smoothing 3, residual 3,
#              restriction 1, prolongation 2, post-smoothing 4), and on coarser levels 2 more (right-hand side
#              written by the restriction, correction read by the prolongation); the coarsest level, 2.
#              Outside the V-cycle, per iteration: CG 11 (direction 3, product 2, updates of x and r 6);
#              BiCGStab 23 (direction 4, two products 3 each, two updates 6 and 7).
solver_model <- list(
  cg = list(cycles = 1, products = 1, vectors = 11),
  bicgstab = list(cycles = 2, products = 2, vectors = 23)
)

# Bytes moved by one iteration of the solve of an engine result row.
bytes_per_iteration <- function(row) {
  rows <- as.numeric(row$level_rows)
  nnz <- as.numeric(row$level_nnz)
  levels <- length(rows)
  matrix_bytes <- 12 * nnz + 8 * (rows + 1)
  finest <- matrix_bytes[1]
  smoothed <- seq_len(levels) < levels                # levels with a smoother (all but the direct coarsest)
  if (levels == 1) smoothed <- FALSE
  level_vectors <- 8 * (rows * smoothed + 2 * rows * (seq_len(levels) > 1))  # t; f and u below the finest
  # What the hierarchy holds besides the transfer operators: the system matrix as stored (matrix_bytes), the
  # coarser matrices of the smoothed levels, the smoother diagonals and the level vectors (and the coarsest
  # level's factors, small enough to leave in).
  transfer <- as.numeric(row$hierarchy_bytes) - as.numeric(row$matrix_bytes) -
    sum(matrix_bytes[smoothed & seq_len(levels) > 1]) - sum(8 * rows[smoothed]) - sum(level_vectors)
  transfer <- max(transfer, 0)
  vcycle <- sum(2 * matrix_bytes[smoothed]) + transfer +
    8 * sum(rows * ifelse(smoothed, 13 + 2 * (seq_len(levels) > 1), 2))
  model <- solver_model[[row$solver]]
  model$cycles * vcycle + model$products * finest + 8 * model$vectors * rows[1]
}

# One line per engine result: traffic per iteration, time per iteration, the bandwidth it implies and the triad
# bandwidth with as many threads from the same run (else the latest).
roofline_frame <- function(engine_rows, stream_rows) {
  ok <- Filter(function(r) identical(r$status, "ok") && r$iterations > 0, engine_rows)
  if (length(ok) == 0) return(NULL)
  triad <- function(run, threads) {
    same <- Filter(function(s) s$threads == threads && is.null(s$exception), stream_rows)
    if (length(same) == 0) return(NA)
    match_run <- Filter(function(s) identical(s$run, run), same)
    chosen <- if (length(match_run) > 0) match_run else same[order(vapply(same, `[[`, "", "run"))]
    chosen[[length(chosen)]]$triad_gbs
  }
  frame <- data.frame(
    name = vapply(ok, `[[`, "", "name"), kind = vapply(ok, `[[`, "", "kind"),
    solver = vapply(ok, `[[`, "", "solver"), threads = vapply(ok, function(r) as.integer(r$threads), 0L),
    n = vapply(ok, function(r) as.numeric(r$n), 0), iterations = vapply(ok, function(r) as.numeric(r$iterations), 0),
    bytes = vapply(ok, bytes_per_iteration, 0),
    seconds = vapply(ok, function(r) r$solve_s / r$iterations, 0),
    triad_gbs = vapply(ok, function(r) triad(r$run, r$threads), 0)
  )
  frame$gbs <- frame$bytes / frame$seconds / 1e9
  frame$fraction <- frame$gbs / frame$triad_gbs
  frame[order(frame$kind, frame$n, frame$solver, frame$threads), ]
}

# Achieved bandwidth of the solve against n, one colour per problem kind, filled for 1 thread and open for 2, under
# the triad roofs of 1 and 2 threads.
plot_roofline <- function(frame, file) {
  png(file, width = 900, height = 600, res = 110)
  on.exit(dev.off())
  kinds <- unique(frame$kind)
  colours <- setNames(palette.colors(length(kinds) + 1)[-1], kinds)
  roofs <- tapply(frame$triad_gbs, frame$threads, max, na.rm = TRUE)
  ylim <- c(0, max(c(frame$gbs, roofs), na.rm = TRUE) * 1.1)
  plot(frame$n, frame$gbs, log = "x", ylim = ylim, pch = ifelse(frame$threads == 1, 19, 1),
       col = colours[frame$kind], xlab = "unknowns", ylab = "GB/s moved by the solve (traffic model)",
       main = "Solve phase against the streaming bandwidth (triad)")
  for (t in names(roofs)) {
    abline(h = roofs[[t]], lty = if (t == "1") 2 else 3)
    text(min(frame$n), roofs[[t]], sprintf("triad, %s thread%s: %.1f GB/s", t, if (t == "1") "" else "s",
                                           roofs[[t]]), adj = c(0, -0.4), cex = 0.8)
  }
  legend("bottomright", c(kinds, "1 thread", "2 threads"), col = c(colours, "black", "black"),
         pch = c(rep(15, length(kinds)), 19, 1), cex = 0.8, bg = "white")
}
