# The model problems as general dgCMatrix objects, with the same values, computed with the same operations, as the
# engine's generator (bench/engine/stencils.h): a problem solved from R and one solved by the driver are the same
# matrix, bit for bit. Unknowns are numbered x fastest; Dirichlet boundaries are eliminated.

# m x m with `lower` below the diagonal, `upper` above it and nothing on it.
off_diagonal <- function(m, lower, upper) {
  Matrix::bandSparse(m, k = c(-1, 1), diagonals = list(rep(lower, m - 1), rep(upper, m - 1)))
}

as_general <- function(A) as(as(as(A, "CsparseMatrix"), "generalMatrix"), "dMatrix")

# Constant 5-point stencil on an m x m grid.
stencil2d <- function(m, west, east, south, north, centre) {
  I <- Matrix::Diagonal(m)
  A <- Matrix::kronecker(I, off_diagonal(m, west, east)) + Matrix::kronecker(off_diagonal(m, south, north), I) +
    Matrix::Diagonal(m^2, centre)
  as_general(A)
}

poisson2d <- function(m) stencil2d(m, -1, -1, -1, -1, 4)

poisson3d <- function(m) {
  I <- Matrix::Diagonal(m)
  X <- off_diagonal(m, -1, -1)
  A <- Matrix::kronecker(I, Matrix::kronecker(I, X)) + Matrix::kronecker(I, Matrix::kronecker(X, I)) +
    Matrix::kronecker(X, Matrix::kronecker(I, I)) + Matrix::Diagonal(m^3, 6)
  as_general(A)
}

# -u_xx - eps u_yy, eps = 1e-3.
aniso2d <- function(m) {
  eps <- 1e-3
  stencil2d(m, -1, -1, -eps, -eps, 2 + 2 * eps)
}

# -nu lap(u) + (1, 1) . grad(u), nu = 1e-2, h = 1/(m+1), first-order upwind, scaled by h^2. Nonsymmetric.
convdiff2d <- function(m) {
  nu <- 1e-2
  h <- 1 / (m + 1)
  upwind <- -nu - h
  stencil2d(m, upwind, -nu, upwind, -nu, 4 * nu + 2 * h)
}

# Cell-centred finite volumes on m^3 cells, coefficient 1e4 where (i %/% 8 + j %/% 8 + k %/% 8) is odd and 1
# elsewhere; interior faces weigh the harmonic mean of their two cells, boundary faces twice the cell's coefficient,
# and the diagonal sums the six weights in the order -z, -y, -x, +x, +y, +z.
jump3d <- function(m) {
  n <- m^3
  k <- seq_len(n) - 1
  i <- k %% m
  j <- (k %/% m) %% m
  z <- k %/% m^2
  coef <- function(i, j, z) ifelse((i %/% 8 + j %/% 8 + z %/% 8) %% 2 == 1, 1e4, 1)
  c0 <- coef(i, j, z)
  faces <- list(c(0, 0, -1), c(0, -1, 0), c(-1, 0, 0), c(1, 0, 0), c(0, 1, 0), c(0, 0, 1))
  rows <- list(k)
  cols <- list(k)
  vals <- list()
  diag <- 0
  for (f in faces) {
    ni <- i + f[1]
    nj <- j + f[2]
    nz <- z + f[3]
    inside <- ni >= 0 & ni < m & nj >= 0 & nj < m & nz >= 0 & nz < m
    cn <- coef(ni, nj, nz)
    w <- ifelse(inside, 2 * c0 * cn / (c0 + cn), 2 * c0)
    diag <- diag + w
    rows <- c(rows, list(k[inside]))
    cols <- c(cols, list(k[inside] + f[1] + m * f[2] + m^2 * f[3]))
    vals <- c(vals, list(-w[inside]))
  }
  Matrix::sparseMatrix(unlist(rows) + 1, unlist(cols) + 1, x = c(diag, unlist(vals)), dims = c(n, n))
}

# "KIND:M" for a model problem, otherwise a MatrixMarket file (a symmetric file gives both triangles).
load_problem <- function(spec) {
  if (grepl(":", spec, fixed = TRUE) && !file.exists(spec)) {
    parts <- strsplit(spec, ":", fixed = TRUE)[[1]]
    generator <- switch(parts[1], poisson2d = poisson2d, poisson3d = poisson3d, aniso2d = aniso2d,
                        convdiff2d = convdiff2d, jump3d = jump3d, stop("unknown problem kind ", parts[1]))
    return(generator(as.integer(parts[2])))
  }
  as_general(Matrix::readMM(spec))
}

# Problems are saved once under build/ and read back by the processes that measure: reading a matrix leaves
# nothing behind in the heap, whereas building one frees temporaries that later allocations would reuse unseen
# by the resident-memory figures.
problem_name <- function(spec) {
  if (grepl(":", spec, fixed = TRUE) && !file.exists(spec)) sub(":", "_", spec, fixed = TRUE)
  else sub("\\.mtx$", "", basename(spec))
}
cache_file <- function(spec) file.path("build/bench/matrices", paste0(problem_name(spec), ".rds"))

cache_problem <- function(spec) {
  file <- cache_file(spec)
  dir.create(dirname(file), showWarnings = FALSE, recursive = TRUE)
  partial <- paste0(file, ".part")
  saveRDS(load_problem(spec), partial, compress = FALSE)
  file.rename(partial, file)
}

load_cached <- function(spec) {
  if (!file.exists(cache_file(spec))) cache_problem(spec)
  readRDS(cache_file(spec))
}
