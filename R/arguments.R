# Checks of the scalar arguments, made before anything is converted or sent to
# the native routines. They refuse what those routines would convert silently
# (10.5 iterations become 10) or only with a conversion error that does not
# name the argument. The checks of the values themselves (positive, finite,
# a known method) stay with the native routines and their messages.

check_setup_arguments <- function(solver, tol, maxiter, threads) {
  check_string(solver, "solver")
  check_number(tol, "tol")
  check_whole_number(maxiter, "maxiter")
  check_threads(threads)
}

check_threads <- function(threads) {
  if (!is.null(threads) && !is_whole_number(threads)) {
    stop("threads must be NULL or a whole number, not ", describe(threads), call. = FALSE)
  }
  check_integer_range(threads, "threads")
}

check_string <- function(x, name) {
  if (!(is.character(x) && length(x) == 1L)) {
    stop(name, " must be a single string, not ", describe(x), call. = FALSE)
  }
}

check_number <- function(x, name) {
  if (!is_number(x)) {
    stop(name, " must be a single number, not ", describe(x), call. = FALSE)
  }
}

check_whole_number <- function(x, name) {
  if (!is_whole_number(x)) {
    stop(name, " must be a whole number, not ", describe(x), call. = FALSE)
  }
  check_integer_range(x, name)
}

# The value checks of the PETSc engine, whose values no native routine checks.
check_choice <- function(value, name, choices) {
  if (!is.character(value) || length(value) != 1L || !value %in% choices) {
    stop(sprintf("%s must be %s", name, paste0("'", choices, "'", collapse = " or ")), call. = FALSE)
  }
  value
}

check_positive_number <- function(x, name) {
  check_number(x, name)
  if (is.na(x) || !is.finite(x) || x <= 0) {
    stop(name, " must be finite and positive", call. = FALSE)
  }
}

check_count <- function(x, name, lowest) {
  check_whole_number(x, name)
  if (is.na(x) || x < lowest) {
    stop(sprintf("%s must be a whole number of at least %d", name, lowest), call. = FALSE)
  }
}

# The native routines take 32-bit integers: a larger whole number would arrive as a missing value.
check_integer_range <- function(x, name) {
  if (length(x) == 1L && !is.na(x) && abs(x) > .Machine$integer.max) {
    stop(name, " must be at most ", .Machine$integer.max, " in size, not ", describe(x), call. = FALSE)
  }
}

# A missing value counts as a number: the native checks say what is wrong with it.
is_number <- function(x) {
  length(x) == 1L && is.null(dim(x)) && ((is.numeric(x) && !is.object(x)) || identical(as.vector(x), NA))
}

is_whole_number <- function(x) is_number(x) && (is.na(x) || is.finite(x) && x == trunc(x))

# What a value is, for messages: "10.5", "the string \"1e-6\"", "a numeric vector of length 2", "NULL", ...
describe <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.data.frame(x)) {
    return("a data frame")
  }
  if (is.object(x)) {
    return(sprintf("an object of class '%s'", class(x)[[1L]]))
  }
  if (is.list(x)) {
    return(sprintf("a list of length %d", length(x)))
  }
  if (!is.atomic(x)) {
    return(sprintf("an object of type '%s'", typeof(x)))
  }
  type <- switch(typeof(x), double = "numeric", typeof(x))
  if (is.matrix(x)) {
    return(sprintf("a %s matrix", type))
  }
  if (is.array(x)) {
    return(sprintf("a %s array of %d dimensions", type, length(dim(x))))
  }
  if (length(x) != 1L) {
    return(sprintf("a %s vector of length %d", type, length(x)))
  }
  switch(type,
         numeric = format(x, digits = 15L),
         character = sprintf("the string \"%s\"", x),
         sprintf("the %s value %s", type, format(x)))
}
