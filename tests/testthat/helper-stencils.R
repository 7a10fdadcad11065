# Model problems as general dgCMatrix objects. Every entry is a small integer, so results can be compared bit for
# bit. Unknowns are numbered x fastest; Dirichlet boundaries are eliminated.

# A matrix with `centre` on the diagonal and one constant value per grid neighbour. `offsets` lists, per
# neighbour, its step in each grid direction; `values` the matching entries.
grid_stencil <- function(m, dims, offsets, values, centre) {
  n <- m^dims
  k <- seq_len(n) - 1L
  coord <- lapply(seq_len(dims) - 1L, function(d) (k %/% m^d) %% m)
  rows <- k
  cols <- k
  x <- rep(centre, n)
  for (s in seq_along(offsets)) {
    step <- offsets[[s]]
    inside <- Reduce(`&`, Map(function(c, o) c + o >= 0 & c + o < m, coord, step))
    rows <- c(rows, k[inside])
    cols <- c(cols, k[inside] + sum(step * m^(seq_len(dims) - 1L)))
    x <- c(x, rep(values[[s]], sum(inside)))
  }
  Matrix::sparseMatrix(rows + 1L, cols + 1L, x = x, dims = c(n, n))
}

neighbours2d <- list(west = c(-1L, 0L), east = c(1L, 0L), south = c(0L, -1L), north = c(0L, 1L))

# 5-point Laplacian on an m x m grid: SPD, n = m^2.
poisson2d <- function(m) grid_stencil(m, 2, neighbours2d, rep(-1, 4), 4)

# 7-point Laplacian on an m x m x m grid: SPD, n = m^3.
poisson3d <- function(m) {
  steps <- list(c(-1L, 0L, 0L), c(1L, 0L, 0L), c(0L, -1L, 0L), c(0L, 1L, 0L), c(0L, 0L, -1L), c(0L, 0L, 1L))
  grid_stencil(m, 3, steps, rep(-1, 6), 6)
}

# -nu lap(u) + (1, 1) . grad(u) with first-order upwinding, nu = 1/100 and h = 1/(m + 1), multiplied by
# 100 (m + 1) so that every entry is an integer: nonsymmetric, n = m^2.
convdiff2d <- function(m) {
  h1 <- m + 1
  grid_stencil(m, 2, neighbours2d, c(-h1 - 100, -h1, -h1 - 100, -h1), 4 * h1 + 200)
}

# A right-hand side without symmetry, so that no symmetry of a problem hides an error.
varied <- function(n) 1 + sin(0.37 * seq_len(n))
