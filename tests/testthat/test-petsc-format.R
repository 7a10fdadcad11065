# PETSc's binary format, written and read in R alone: no MPI needed.

# Files go to the session's temporary folder, which R removes at the end.
round_trip <- function(x) {
  file <- tempfile(fileext = ".bin")
  write_petsc(x, file)
  read_petsc(file)
}

test_that("matrices come back as the general dgCMatrix that amg_setup() would use, bit for bit", {
  with_empty_row <- Matrix::sparseMatrix(i = c(1, 1, 3, 3), j = c(1, 3, 2, 3), x = c(1 / 3, -2, 1e-300, pi),
                                         dims = c(3, 3))
  explicit_zero <- with_empty_row
  explicit_zero@x[2] <- 0
  cases <- list(
    "empty row" = with_empty_row,
    "explicit zero kept" = explicit_zero,
    "symmetric class" = Matrix::forceSymmetric(amg_gallery("poisson2d", 4), "U"),
    "triangular class" = Matrix::tril(amg_gallery("poisson2d", 3)),
    "base matrix" = matrix(c(2, -1, 0, -1, 2, -1, 0, -1, 2), 3),
    "rectangular" = Matrix::sparseMatrix(i = c(1, 2), j = c(4, 1), x = c(5, -5), dims = c(2, 4)),
    "no entries" = Matrix::sparseMatrix(i = integer(), j = integer(), x = numeric(), dims = c(2, 2))
  )
  for (name in names(cases)) {
    expect_identical(round_trip(cases[[name]]), Brantel:::as_general_dgc(cases[[name]]), label = name)
  }
})

test_that("vectors keep every bit, and integers become doubles", {
  v <- c(0, -0, 1 / 3, .Machine$double.xmin / 4, -.Machine$double.xmax, 1e300)
  back <- round_trip(v)
  expect_identical(back, v)
  expect_identical(1 / back[2], -Inf)
  expect_identical(round_trip(1:3), c(1, 2, 3))
  expect_identical(round_trip(numeric()), numeric())
})

test_that("the bytes are PETSc's layout: class id, sizes, row lengths, columns, values, big-endian", {
  file <- tempfile(fileext = ".bin")
  write_petsc(Matrix::sparseMatrix(i = c(1, 2), j = c(2, 1), x = c(1.5, -2), dims = c(2, 3)), file)
  con <- file(file, "rb")
  ints <- readBin(con, "integer", 8, size = 4, endian = "big")
  values <- readBin(con, "double", 3, size = 8, endian = "big")
  close(con)
  expect_identical(ints, c(1211216L, 2L, 3L, 2L, 1L, 1L, 1L, 0L))
  expect_identical(values, c(1.5, -2))
})

test_that("truncated, foreign, 64-bit and overlong files are refused with what is wrong", {
  file <- tempfile(fileext = ".bin")
  write_petsc(amg_gallery("poisson2d", 3), file)
  bytes <- readBin(file, "raw", file.size(file))
  write_bytes <- function(b) writeBin(b, file)
  int32 <- function(...) writeBin(as.integer(c(...)), raw(), size = 4, endian = "big")

  cases <- list(
    list(bytes[seq_len(length(bytes) - 8)], "ends before the object its header describes is complete"),
    list(bytes[1:6], "ends before the object its header describes is complete"),
    list(c(bytes, as.raw(0)), "has 1 bytes after the object its header describes"),
    list(charToRaw("%%MatrixMarket matrix coordinate real general\n"), "is not a PETSc binary matrix or vector file"),
    list(c(int32(0, 1211214, 0, 3), raw(24)), "was written by a PETSc with 64-bit indices"),
    list(c(int32(1211216, 2, 2, 1, 1, 1, 0), raw(8)), "row lengths or column indices that do not fit its header"),
    list(c(int32(1211216, 2, 2, 1, 1, 0, 5), raw(8)), "row lengths or column indices that do not fit its header")
  )
  for (case in cases) {
    write_bytes(case[[1]])
    expect_error(read_petsc(file), case[[2]], fixed = TRUE)
  }
  expect_error(read_petsc(file.path(tempdir(), "no-such-file.bin")), "does not exist", fixed = TRUE)
})

test_that("write_petsc() refuses what is neither a matrix nor a numeric vector", {
  file <- tempfile(fileext = ".bin")
  expect_error(write_petsc(letters, file),
               paste("x must be a matrix (a Matrix object or a numeric base matrix) or a numeric vector,",
                     "not an object of class 'character'"), fixed = TRUE)
  expect_error(write_petsc(list(1), file), "not an object of class 'list'", fixed = TRUE)
  expect_error(write_petsc(1, c("a", "b")), "file must be one path", fixed = TRUE)
})
