# A right-hand side without symmetry, so that no symmetry of a problem hides an error.
varied <- function(n) 1 + sin(0.37 * seq_len(n))
