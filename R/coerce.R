# The native setup reads exactly one layout: a general dgCMatrix. Every other
# Matrix class and every numeric base matrix is brought to it here, in three
# steps that Matrix defines for all of its classes: compressed-column storage,
# both triangles stored (symmetric and triangular forms, unit diagonals made
# explicit) and double values (patterns and logicals become 0 and 1).
#
# spam and SparseM matrices enter Matrix first, as the compressed form they
# already are: a spam matrix becomes a dgRMatrix that shares its values, and
# SparseM's classes go through the conversions Matrix defines for them. The
# values are then copied once, by the step to compressed columns.
as_general_dgc <- function(A) {
  if (methods::is(A, "dgCMatrix")) {
    return(A)
  }
  if (methods::is(A, "spam")) {
    A <- spam::as.dgRMatrix.spam(A)
  }
  numeric_base <- is.matrix(A) && (is.numeric(A) || is.logical(A))
  if (!numeric_base && !methods::is(A, "Matrix") && !is_sparsem(A)) {
    stop("A must be a Matrix object, a spam or SparseM matrix, or a numeric base matrix, ",
         "not an object of class '", class(A)[[1L]], "'", call. = FALSE)
  }
  A <- methods::as(A, "CsparseMatrix")
  A <- methods::as(A, "generalMatrix")
  methods::as(A, "dMatrix")
}

is_sparsem <- function(A) {
  any(vapply(c("matrix.csr", "matrix.csc", "matrix.coo"), function(class) methods::is(A, class), logical(1L)))
}
