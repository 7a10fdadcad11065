#' Read and write PETSc's binary matrix and vector files
#'
#' `write_petsc()` writes a matrix or a numeric vector in the binary format of
#' PETSc (big-endian, 32-bit indices), which `MatLoad()` and `VecLoad()` read
#' on any number of processes; `read_petsc()` reads such a file back. This is
#' how data reach the `"petsc"` engine of [amg_setup()], and how they travel
#' to and from a cluster (see the README's section "Past one machine").
#'
#' A matrix goes through the same conversion as in [amg_setup()]: any Matrix
#' class or a numeric or logical base matrix becomes a general `dgCMatrix`, so
#' symmetric storage is written with both triangles. Rectangular matrices are
#' written too. Every stored entry is written, explicit zeros included, and
#' values keep all their bits, so `read_petsc(write_petsc(A, f))` returns
#' exactly the general `dgCMatrix` of `A`.
#'
#' PETSc as built by most distributions counts rows and entries in 32-bit
#' integers, at most \eqn{2^{31} - 1}{2^31 - 1}; larger objects are refused,
#' and so are files written by a PETSc built with 64-bit indices.
#'
#' @param x a matrix (any Matrix class or a numeric or logical base matrix) or
#'   a numeric vector.
#' @param file the path of the file.
#' @return `write_petsc()`: `file`, invisibly. `read_petsc()`: a `dgCMatrix`
#'   for a matrix file, a numeric vector for a vector file.
#' @examples
#' library(Matrix)
#' A <- bandSparse(5, k = -1:1, diagonals = list(rep(-1, 4), rep(2, 5), rep(-1, 4)))
#' file <- tempfile(fileext = ".bin")
#' write_petsc(A, file)
#' identical(read_petsc(file), as(A, "generalMatrix"))
#' write_petsc(c(1, 2.5, -3), file)
#' read_petsc(file)
#' unlink(file)
#' @export
write_petsc <- function(x, file) {
  check_file_argument(file)
  if (is.numeric(x) && is.null(dim(x))) {
    check_petsc_count(length(x), "a vector", "entries")
    write_records(file, list(c(petsc_class_id[["vector"]], length(x))), as.double(x))
    return(invisible(file))
  }
  if (!is.matrix(x) && !methods::is(x, "Matrix")) {
    stop("x must be a matrix (a Matrix object or a numeric base matrix) or a numeric vector, not an object of class '",
         class(x)[[1L]], "'", call. = FALSE)
  }
  A <- as_general_dgc(x)
  check_petsc_count(max(dim(A)), "a matrix", "rows or columns")
  check_petsc_count(length(A@x), "a matrix", "stored entries")
  # Row by row: the columns of the transpose.
  rows <- Matrix::t(A)
  write_records(file, list(c(petsc_class_id[["matrix"]], dim(A), length(A@x)), diff(rows@p), rows@i), rows@x)
  invisible(file)
}

#' @rdname write_petsc
#' @export
read_petsc <- function(file) {
  check_file_argument(file)
  if (!file.exists(file)) {
    stop("file '", file, "' does not exist", call. = FALSE)
  }
  size <- file.size(file)
  con <- file(file, "rb")
  on.exit(close(con))
  read_ints <- function(count) {
    values <- readBin(con, "integer", count, size = 4L, endian = "big")
    if (length(values) < count) truncated(file)
    values
  }
  header <- read_ints(2L)
  if (header[[1L]] == 0L && header[[2L]] %in% petsc_class_id) {
    stop("file '", file, "' was written by a PETSc with 64-bit indices; read_petsc() and the PETSc engine use ",
         "32-bit indices (at most 2^31 - 1 rows and entries)", call. = FALSE)
  }
  if (!header[[1L]] %in% petsc_class_id) {
    stop(sprintf(paste("file '%s' is not a PETSc binary matrix or vector file: it starts with %d, not the class id",
                       "%d (matrix) or %d (vector)"),
                 file, header[[1L]], petsc_class_id[["matrix"]], petsc_class_id[["vector"]]), call. = FALSE)
  }
  if (header[[1L]] == petsc_class_id[["vector"]]) {
    n <- header[[2L]]
    check_file_size(file, size, 8 + 8 * n)
    return(readBin(con, "double", n, size = 8L, endian = "big"))
  }
  dims <- c(header[[2L]], read_ints(1L))
  nnz <- read_ints(1L)
  if (any(dims < 0L) || nnz < 0L) {
    stop("file '", file, "' has a negative size in its header", call. = FALSE)
  }
  check_file_size(file, size, 16 + 4 * dims[[1L]] + 12 * nnz)
  lengths <- read_ints(dims[[1L]])
  columns <- read_ints(nnz)
  values <- readBin(con, "double", nnz, size = 8L, endian = "big")
  if (any(lengths < 0L) || sum(lengths) != nnz || any(columns < 0L | columns >= dims[[2L]])) {
    stop("file '", file, "' holds row lengths or column indices that do not fit its header", call. = FALSE)
  }
  rows <- methods::new("dgRMatrix", p = c(0L, cumsum(lengths)), j = columns, x = values, Dim = dims)
  methods::as(rows, "CsparseMatrix")
}

petsc_class_id <- c(matrix = 1211216L, vector = 1211214L)

check_file_argument <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file)) {
    stop("file must be one path (a character string)", call. = FALSE)
  }
}

check_petsc_count <- function(count, what, of) {
  if (count > .Machine$integer.max) {
    stop(sprintf("%s with %.0f %s is too large for PETSc's 32-bit indices (at most 2^31 - 1 = 2147483647)",
                 what, count, of), call. = FALSE)
  }
}

# Integer records (int32) and then the values (float64), all big-endian.
write_records <- function(file, ints, values) {
  con <- file(file, "wb")
  on.exit(close(con))
  for (record in ints) {
    writeBin(as.integer(record), con, size = 4L, endian = "big")
  }
  writeBin(values, con, size = 8L, endian = "big")
}

check_file_size <- function(file, size, expected) {
  if (size < expected) truncated(file)
  if (size > expected) {
    stop(sprintf("file '%s' has %.0f bytes after the object its header describes: not a single PETSc object",
                 file, size - expected), call. = FALSE)
  }
}

truncated <- function(file) {
  stop("file '", file, "' ends before the object its header describes is complete (truncated?)", call. = FALSE)
}
