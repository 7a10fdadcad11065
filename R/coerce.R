# The native setup reads exactly one layout: a general dgCMatrix. Every other
# Matrix class and every numeric base matrix is brought to it here, in three
# steps that Matrix defines for all of its classes: compressed-column storage,
# both triangles stored (symmetric and triangular forms, unit diagonals made
# explicit) and double values (patterns and logicals become 0 and 1).
as_general_dgc <- function(A) {
  if (methods::is(A, "dgCMatrix")) {
    return(A)
  }
  numeric_base <- is.matrix(A) && (is.numeric(A) || is.logical(A))
  if (!numeric_base && !methods::is(A, "Matrix")) {
    stop("A must be a Matrix object or a numeric base matrix, not an object of class '",
         class(A)[[1L]], "'", call. = FALSE)
  }
  A <- methods::as(A, "CsparseMatrix")
  A <- methods::as(A, "generalMatrix")
  methods::as(A, "dMatrix")
}
