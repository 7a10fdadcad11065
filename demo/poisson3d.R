# Set up once, solve many: a 3D Poisson problem with a million unknowns, then a
# comparison with the sparse direct solver of the Matrix package on a size it
# finishes in seconds.
library(Matrix)
library(Brantel)

seconds <- function(expr) system.time(expr)[["elapsed"]]

m <- 100
cat(sprintf("3D Poisson problem on a %d^3 grid\n", m))
A <- amg_gallery("poisson3d", m)
cat(sprintf("n = %d unknowns, %d nonzeros\n\n", nrow(A), length(A@x)))

s <- amg_setup(A)
print(summary(s))

b <- cbind(ones_solution = as.vector(A %*% rep(1, nrow(A))), random = runif(nrow(A)))
solve_time <- seconds(r <- amg_solve(s, b))
cat("\nTwo right-hand sides:\n")
print(summary(r))
cat(sprintf("solve time for both: %.2f s; largest error of the first against the exact all-ones solution: %.2e\n",
            solve_time, max(abs(r$x[, 1] - 1))))

m_direct <- 30
A_small <- amg_gallery("poisson3d", m_direct)
b_small <- runif(nrow(A_small))
cat(sprintf("\nAgainst Matrix::solve() (sparse Cholesky) on a %d^3 grid, n = %d, with the BLAS %s:\n", m_direct,
            nrow(A_small), extSoftVersion()[["BLAS"]]))
direct_time <- seconds(x_direct <- solve(forceSymmetric(A_small), b_small))
amg_time <- seconds(x_amg <- solve(amg_setup(A_small), b_small))
cat(sprintf("  Matrix::solve %.2f s, Brantel setup + solve %.2f s, largest difference %.2e\n",
            direct_time, amg_time, max(abs(x_amg - as.vector(x_direct)))))
