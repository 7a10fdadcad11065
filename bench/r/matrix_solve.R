# Time to solve Poisson problems from R: Brantel (AMG setup + one CG solve) against
# Matrix::solve on the symmetric form (sparse Cholesky), both on one thread.
# Run after `make install`:  R_LIBS=build/rlib Rscript bench/r/matrix_solve.R
# Writes bench/results/matrix_solve.csv and bench/results/matrix_solve.png.
library(Matrix)
library(Brantel)

second_difference <- function(m) {
  bandSparse(m, k = -1:1, diagonals = list(rep(-1, m - 1), rep(2, m), rep(-1, m - 1)))
}
poisson <- function(m, dimension) {
  L <- second_difference(m)
  I <- Diagonal(m)
  if (dimension == 2) {
    kronecker(I, L) + kronecker(L, I)
  } else {
    kronecker(I, kronecker(I, L)) + kronecker(I, kronecker(L, I)) + kronecker(L, kronecker(I, I))
  }
}
elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]

# The direct solve stops where it would take more than a few tens of seconds.
cases <- rbind(
  data.frame(dimension = 2, m = c(100, 200, 400, 700, 1000), direct = c(TRUE, TRUE, TRUE, TRUE, FALSE)),
  data.frame(dimension = 3, m = c(15, 20, 25, 30, 35, 50, 70, 100),
             direct = c(TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE))
)

rows <- lapply(seq_len(nrow(cases)), function(k) {
  case <- cases[k, ]
  A <- poisson(case$m, case$dimension)
  b <- rep(1, nrow(A))
  t_setup <- elapsed(s <- amg_setup(A, tol = 1e-8, threads = 1))
  t_solve <- elapsed(r <- amg_solve(s, b))
  t_direct <- if (case$direct) elapsed(solve(forceSymmetric(A), b)) else NA_real_
  data.frame(problem = sprintf("%dD Poisson", case$dimension), unknowns = nrow(A),
             amg_setup = t_setup, amg_solve = t_solve, iterations = r$iterations,
             residual = r$residual, matrix_solve = t_direct)
})
results <- do.call(rbind, rows)
seconds <- c("amg_setup", "amg_solve", "matrix_solve")
results[seconds] <- lapply(results[seconds], round, 3)
results$residual <- signif(results$residual, 3)
print(results, digits = 3, row.names = FALSE)

dir.create("bench/results", showWarnings = FALSE, recursive = TRUE)
write.csv(results, "bench/results/matrix_solve.csv", row.names = FALSE)

png("bench/results/matrix_solve.png", width = 900, height = 420, res = 110)
par(mfrow = c(1, 2), mar = c(4.2, 4.2, 2.5, 1))
for (problem in unique(results$problem)) {
  rows <- results[results$problem == problem, ]
  amg <- rows$amg_setup + rows$amg_solve
  range_y <- range(c(amg, rows$matrix_solve), na.rm = TRUE)
  plot(rows$unknowns, amg, log = "xy", type = "b", pch = 19, col = "#1b9e77", ylim = range_y,
       xlab = "unknowns", ylab = "seconds, one thread", main = problem)
  lines(rows$unknowns, rows$matrix_solve, type = "b", pch = 17, col = "#d95f02")
  legend("topleft", c("Brantel: setup + solve", "Matrix::solve (Cholesky)"),
         col = c("#1b9e77", "#d95f02"), pch = c(19, 17), bty = "n", cex = 0.85)
}
invisible(dev.off())
