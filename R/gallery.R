#' Model problems: matrices of discretised partial differential equations
#'
#' Builds the matrix of a classic model problem on a grid of `m` points per
#' side, as a general `dgCMatrix`: the matrices that multigrid methods are
#' usually tried on first, and the ones the package's benchmarks and tests
#' solve. Unknowns are numbered along x first, then y, then z; the Dirichlet
#' boundary is eliminated, so every row belongs to an interior point.
#'
#' \describe{
#'   \item{`"poisson2d"`}{the 5-point Laplacian on an `m` x `m` grid: 4 on the
#'     diagonal, -1 for each neighbour. Symmetric positive definite,
#'     \eqn{n = m^2}.}
#'   \item{`"poisson3d"`}{the 7-point Laplacian on an `m` x `m` x `m` grid: 6
#'     on the diagonal, -1 for each neighbour. Symmetric positive definite,
#'     \eqn{n = m^3}.}
#'   \item{`"aniso2d"`}{\eqn{-u_{xx} - \epsilon u_{yy}}{-u_xx - eps u_yy}
#'     with \eqn{\epsilon = 10^{-3}}{eps = 1e-3}: -1 for the x neighbours,
#'     \eqn{-\epsilon}{-eps} for the y neighbours and
#'     \eqn{2 + 2\epsilon}{2 + 2 eps} on the diagonal. Symmetric positive
#'     definite, \eqn{n = m^2}.}
#'   \item{`"jump3d"`}{cell-centred finite volumes on \eqn{m^3} cells for
#'     \eqn{-\nabla \cdot (c \nabla u)}{-div(c grad u)}, with the coefficient
#'     \eqn{c = 10^4}{c = 1e4} in the cells whose
#'     `(i %/% 8 + j %/% 8 + k %/% 8)` is odd (0-based cell indices) and 1
#'     elsewhere: a checkerboard of 8 x 8 x 8 blocks. A face between two cells
#'     weighs the harmonic mean of their coefficients, a boundary face twice
#'     the cell's. Symmetric positive definite, \eqn{n = m^3}.}
#'   \item{`"convdiff2d"`}{\eqn{-\nu \Delta u + (1, 1) \cdot \nabla u}{-nu
#'     lap(u) + (1, 1) . grad(u)} on the unit square with \eqn{\nu =
#'     10^{-2}}{nu = 1e-2} and \eqn{h = 1/(m + 1)}, convection by first-order
#'     upwinding, multiplied by \eqn{h^2}: \eqn{4\nu + 2h}{4 nu + 2 h} on the
#'     diagonal, \eqn{-\nu - h}{-nu - h} for the west and south neighbours and
#'     \eqn{-\nu}{-nu} for the east and north ones. Nonsymmetric (use
#'     `solver = "bicgstab"`), \eqn{n = m^2}.}
#' }
#'
#' The values are computed with the same floating-point operations, in the
#' same order, as the package's C++ benchmark generator, so a problem built
#' here and one built there are the same matrix, bit for bit.
#'
#' @param kind the problem: `"poisson2d"`, `"poisson3d"`, `"aniso2d"`,
#'   `"jump3d"` or `"convdiff2d"`.
#' @param m the number of grid points (cells for `"jump3d"`) per side: a
#'   positive whole number.
#' @return A general `dgCMatrix` of order \eqn{m^2} (2D problems) or
#'   \eqn{m^3} (3D problems), with the row indices of each column in
#'   increasing order.
#' @seealso [amg_setup()] to solve with it.
#' @examples
#' A <- amg_gallery("poisson2d", 4)
#' dim(A)
#' A[1:5, 1:5]
#'
#' # the nonsymmetric problem: BiCGStab
#' C <- amg_gallery("convdiff2d", 50)
#' s <- amg_setup(C, solver = "bicgstab", threads = 2)
#' amg_solve(s, rep(1, nrow(C)))$iterations
#'
#' # a coefficient that jumps by four orders of magnitude
#' J <- amg_gallery("jump3d", 16)
#' range(Matrix::diag(J))
#' @export
amg_gallery <- function(kind, m) {
  check_gallery_arguments(kind, m)
  m <- as.integer(m)
  switch(kind,
         poisson2d = stencil_matrix(m, c(west = -1, east = -1, south = -1, north = -1), 4),
         poisson3d = stencil_matrix(m, c(west = -1, east = -1, south = -1, north = -1, down = -1, up = -1), 6),
         aniso2d = {
           eps <- 1e-3
           stencil_matrix(m, c(west = -1, east = -1, south = -eps, north = -eps), 2 + 2 * eps)
         },
         jump3d = jump_matrix(m),
         convdiff2d = {
           nu <- 1e-2
           h <- 1 / (m + 1)
           upwind <- -nu - h
           stencil_matrix(m, c(west = upwind, east = -nu, south = upwind, north = -nu), 4 * nu + 2 * h)
         })
}

gallery_dimensions <- c(poisson2d = 2L, poisson3d = 3L, aniso2d = 2L, jump3d = 3L, convdiff2d = 2L)

check_gallery_arguments <- function(kind, m) {
  check_string(kind, "kind")
  if (!kind %in% names(gallery_dimensions)) {
    stop("kind must be one of ", paste0("'", names(gallery_dimensions), "'", collapse = ", "),
         ", not '", kind, "'", call. = FALSE)
  }
  check_whole_number(m, "m")
  if (is.na(m) || m < 1) {
    stop("m must be at least 1, not ", m, call. = FALSE)
  }
  dims <- gallery_dimensions[[kind]]
  if (m^dims * (2 * dims + 1) > .Machine$integer.max) {
    stop(sprintf("m = %s gives %s unknowns, more than a dgCMatrix of this stencil can hold",
                 format(m, scientific = FALSE), format(m^dims, big.mark = ",", scientific = FALSE)),
         call. = FALSE)
  }
}

# The directions of a grid's axes, as (axis, step): along x, then y, then z.
directions <- list(west = c(1L, -1L), east = c(1L, 1L), south = c(2L, -1L), north = c(2L, 1L),
                   down = c(3L, -1L), up = c(3L, 1L))
opposite <- c(west = "east", east = "west", south = "north", north = "south", down = "up", up = "down")

# A constant stencil: `neighbours` are the entries for the neighbour in each named direction, `centre` the
# diagonal.
stencil_matrix <- function(m, neighbours, centre) {
  grid_matrix(m, length(neighbours) / 2L,
              coupling = function(direction, row, column) neighbours[[direction]],
              diagonal = function(position) centre)
}

# Cell-centred finite volumes with a coefficient of 1e4 in every other 8 x 8 x 8 block of cells and 1 in the
# rest. The diagonal sums the weights of the six faces in the order -z, -y, -x, +x, +y, +z.
jump_matrix <- function(m) {
  coefficient <- function(position) {
    ifelse((position[[1L]] %/% 8L + position[[2L]] %/% 8L + position[[3L]] %/% 8L) %% 2L == 1L, 1e4, 1)
  }
  harmonic <- function(a, b) 2 * a * b / (a + b)
  weight <- function(position, direction) {
    neighbour <- shifted(position, directions[[direction]])
    inside <- neighbour[[directions[[direction]][[1L]]]]
    own <- coefficient(position)
    ifelse(inside >= 0L & inside < m, harmonic(own, coefficient(neighbour)), 2 * own)
  }
  grid_matrix(m, 3L,
              coupling = function(direction, row, column) -harmonic(coefficient(row), coefficient(column)),
              diagonal = function(position) {
                total <- 0
                for (direction in c("down", "south", "west", "east", "north", "up")) {
                  total <- total + weight(position, direction)
                }
                total
              })
}

shifted <- function(position, direction) {
  position[[direction[[1L]]]] <- position[[direction[[1L]]]] + direction[[2L]]
  position
}

# The general dgCMatrix of a stencil on the m^dims points of a grid, x fastest. Column k holds A[r, k] for
# the points r next to k and for k itself, built in increasing r (the point below k along the last axis
# first, the one above it along the last axis last), so no sorting is needed. coupling(direction, row,
# column) gives A[r, k] from the grid positions of r and k, where k is r's neighbour in `direction`;
# diagonal(position) gives A[k, k].
grid_matrix <- function(m, dims, coupling, diagonal) {
  n <- m^dims
  k <- seq_len(n) - 1L
  position <- lapply(seq_len(dims) - 1L, function(axis) (k %/% m^axis) %% m)
  below <- rev(names(directions)[seq(1L, 2L * dims, by = 2L)])
  above <- names(directions)[seq(2L, 2L * dims, by = 2L)]
  rows <- list()
  values <- list()
  present <- list()
  for (slot in c(below, "centre", above)) {
    if (slot == "centre") {
      rows[[slot]] <- k
      values[[slot]] <- rep_len(diagonal(position), n)
      present[[slot]] <- rep(TRUE, n)
      next
    }
    # The point r in direction `slot` from k sees k in the opposite direction.
    step <- directions[[slot]]
    row <- shifted(position, step)
    along <- row[[step[[1L]]]]
    rows[[slot]] <- k + step[[2L]] * as.integer(m^(step[[1L]] - 1L))
    values[[slot]] <- rep_len(coupling(opposite[[slot]], row, position), n)
    present[[slot]] <- along >= 0L & along < m
  }
  present <- do.call(rbind, present)
  methods::new("dgCMatrix", Dim = as.integer(c(n, n)), p = c(0L, as.integer(cumsum(colSums(present)))),
               i = as.integer(do.call(rbind, rows)[present]), x = do.call(rbind, values)[present])
}
