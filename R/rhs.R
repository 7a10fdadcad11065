# The right-hand side in one of the two shapes a solve takes: a vector, which
# goes to the native routine as it is (that routine converts integers and
# logicals and checks that the values are finite), or a base matrix, solved
# column by column. Everything else with one clear numeric meaning is brought
# to one of the two; the rest is refused, as is a b that does not match A.
# `name` names the argument in messages (an initial guess takes the same forms).
as_right_hand_side <- function(b, n, name = "b") {
  if (methods::is(b, "sparseVector")) {
    check_rhs_size(length(b), n, "entries", name)
    return(as.vector(b))
  }
  if (methods::is(b, "Matrix")) {
    check_rhs_size(nrow(b), n, "rows", name)
    return(as.matrix(b))
  }
  if (is.data.frame(b)) {
    check_rhs_size(nrow(b), n, "rows", name)
    return(data_frame_columns(b, name))
  }
  if (!(is.numeric(b) || is.logical(b)) || length(dim(b)) > 2L) {
    refuse_rhs(describe(b), name)
  }
  if (is.matrix(b)) {
    check_rhs_size(nrow(b), n, "rows", name)
  } else {
    check_rhs_size(length(b), n, "entries", name)
  }
  b
}

# A data frame whose columns are all numbers is a matrix of right-hand sides, one per column.
data_frame_columns <- function(b, name) {
  numeric_column <- vapply(b, function(column) {
    (is.numeric(column) || is.logical(column)) && is.null(dim(column))
  }, logical(1L))
  if (!all(numeric_column)) {
    refuse_rhs(sprintf("a data frame with the non-numeric column '%s'", names(b)[!numeric_column][[1L]]), name)
  }
  matrix(vapply(b, as.double, numeric(nrow(b))), nrow(b), ncol(b), dimnames = list(NULL, names(b)))
}

refuse_rhs <- function(what, name) {
  stop(name, " must be a numeric vector, a numeric matrix (base or Matrix), a sparseVector or a data frame ",
       "of numeric columns, not ", what, call. = FALSE)
}

check_rhs_size <- function(size, n, unit, name) {
  if (size != n) {
    stop(sprintf("%s has %s, A has %s", name, count_of(size, unit), count_of(n, "rows")), call. = FALSE)
  }
}

count_of <- function(count, unit) {
  singular <- c(entries = "entry", rows = "row")[[unit]]
  paste(format(count, scientific = FALSE), if (count == 1) singular else unit)
}
