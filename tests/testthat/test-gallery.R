# The model problems: their entries, checked against the definitions on small grids and, when the engine's
# generator has been built (make test points BRANTEL_GENMAT at it), against its files bit for bit.

test_that("the gallery's matrices are the engine generator's, bit for bit", {
  genmat <- Sys.getenv("BRANTEL_GENMAT")
  skip_if(!nzchar(genmat) || !file.exists(genmat), "the engine's generator is not built")
  skip_if_not_installed("processx")
  file <- tempfile(fileext = ".mtx")
  on.exit(unlink(file))
  # jump3d needs more than 8 cells per side to have a jump.
  cases <- list(c("poisson2d", 5), c("poisson3d", 4), c("aniso2d", 5), c("jump3d", 10), c("convdiff2d", 7),
                c("convdiff2d", 1))
  for (case in cases) {
    processx::run(genmat, c(case, file))
    A <- methods::as(amg_gallery(case[[1]], as.integer(case[[2]])), "TsparseMatrix")
    by_row <- order(A@i, A@j)
    # C's %.17g is correctly rounded, so equal text means equal doubles.
    ours <- c(sprintf("%d %d %d", nrow(A), ncol(A), length(A@x)),
              sprintf("%d %d %.17g", A@i[by_row] + 1L, A@j[by_row] + 1L, A@x[by_row]))
    expect_identical(ours, readLines(file)[-1], label = paste(case, collapse = " "))
  }
})

test_that("each problem has its stencil: sizes, symmetry and the entries of a row", {
  sizes <- list(poisson2d = c(n = 16L, nnz = 5L * 16L - 4L * 4L), poisson3d = c(n = 64L, nnz = 7L * 64L - 6L * 16L),
                aniso2d = c(n = 16L, nnz = 64L), jump3d = c(n = 64L, nnz = 352L), convdiff2d = c(n = 16L, nnz = 64L))
  for (kind in names(sizes)) {
    A <- amg_gallery(kind, 4)
    expect_s4_class(A, "dgCMatrix")
    expect_identical(c(n = nrow(A), nnz = length(A@x)), sizes[[kind]], label = kind)
    expect_identical(Matrix::isSymmetric(A), kind != "convdiff2d", label = kind)
  }
  # The middle point of a 3 x 3 grid: west, east, south, north neighbours are 4, 6, 2 and 8.
  middle <- function(kind) as.vector(amg_gallery(kind, 3)[5, c(4, 6, 2, 8, 5)])
  expect_identical(middle("poisson2d"), c(-1, -1, -1, -1, 4))
  expect_identical(middle("aniso2d"), c(-1, -1, -1e-3, -1e-3, 2 + 2e-3))
  expect_identical(middle("convdiff2d"), c(-0.01 - 0.25, -0.01, -0.01 - 0.25, -0.01, 4 * 0.01 + 2 * 0.25))
  expect_identical(as.vector(amg_gallery("poisson3d", 3)[14, c(13, 15, 11, 17, 5, 23, 14)]), c(rep(-1, 6), 6))
  one <- vapply(names(sizes), function(kind) as.vector(as.matrix(amg_gallery(kind, 1))), 0)
  expect_identical(one, c(poisson2d = 4, poisson3d = 6, aniso2d = 2 + 2e-3, jump3d = 12,
                          convdiff2d = 4 * 0.01 + 2 * 0.5))
})

test_that("jump3d weighs a face by the harmonic mean of its cells and a boundary face by twice the cell's", {
  A <- amg_gallery("jump3d", 9)
  # Cells are numbered x fastest from 0: cell 7 has coefficient 1, cell 8 (i = 8) has 1e4, so does cell 8 + 9.
  expect_identical(A[8, 9], -2 * 1e4 / (1 + 1e4))
  expect_identical(A[1, 1], 2 + 2 + 2 + 1 + 1 + 1)
  expect_identical(A[9, 9], 2e4 + 2e4 + 2e4 / (1e4 + 1) + 2e4 + 1e4 + 1e4)
  expect_identical(A[9, 18], -1e4)
})

test_that("a wrong kind or size is refused by name", {
  expect_failures(list(
    refused(amg_gallery("poisson", 4),
            "kind must be one of 'poisson2d', 'poisson3d', 'aniso2d', 'jump3d', 'convdiff2d', not 'poisson'"),
    refused(amg_gallery(2, 4), "kind must be a single string, not 2"),
    refused(amg_gallery("poisson2d", 2.5), "m must be a whole number, not 2.5"),
    refused(amg_gallery("poisson2d", 0), "m must be at least 1, not 0"),
    refused(amg_gallery("poisson2d", NA), "m must be at least 1, not NA"),
    refused(amg_gallery("poisson3d", 1000),
            "m = 1000 gives 1,000,000,000 unknowns, more than a dgCMatrix of this stencil can hold")
  ))
})
