# Runs setup, solve and info, and their error paths, with the garbage collector running at every allocation: an R
# object that the native code forgets to protect is reclaimed and reused at once, and the checks below see the
# damage. Usage: Rscript gctorture.R (with the package on the library path).
library(Brantel)
# Byte-compiling closures under gctorture takes minutes and tests nothing of ours.
invisible(compiler::enableJIT(0))

setup <- function(A, solver = "cg", tol = 1e-10, maxiter = 100L, threads = 2L) {
  Brantel:::amgcl_setup_cpp(A, solver, tol, maxiter, threads)
}
solve_with <- function(handle, b, threads = 2L) Brantel:::amgcl_solve_cpp(handle, b, threads)
message_of <- function(expr) tryCatch({
  expr
  "no error"
}, error = conditionMessage)

A <- amg_gallery("poisson2d", 10)
b <- 1 + sin(seq_len(100))
reference <- solve_with(setup(A), b)
restored <- unserialize(serialize(setup(A), NULL))
broken <- A
broken@i[3] <- 100L

gctorture(TRUE)
handle <- setup(A)
result <- solve_with(handle, b)
from_integers <- solve_with(setup(A, "bicgstab"), as.integer(round(b * 10)))
info <- Brantel:::amgcl_info_cpp()
failures <- c(
  message_of(setup(broken)),
  message_of(setup(A, tol = -1)),
  message_of(setup(NULL, threads = "2")),
  message_of(solve_with(handle, b[-1])),
  message_of(solve_with(restored, b)),
  message_of(solve_with(handle, NULL))
)
rm(handle)
invisible(gc())
gctorture(FALSE)

stopifnot(
  identical(result, reference),
  identical(names(from_integers), names(reference)),
  isTRUE(from_integers$converged),
  identical(names(info), c("openmp", "max_threads", "thread_limit", "current_threads", "amgcl_version")),
  identical(failures, c(
    "Invalid or unsorted dgCMatrix row indices",
    "tol must be finite and positive",
    "Not compatible with requested type: [type=character; target=integer].",
    "Length of b must equal nrow(A)",
    "AMGCL solver pointer is null; recreate objects after serialization",
    "Not compatible with requested type: [type=NULL; target=double]."
  ))
)
cat("gctorture: setup, solve, info and 6 failing calls gave the expected results\n")
