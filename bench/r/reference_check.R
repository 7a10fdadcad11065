# Rscript bench/r/reference_check.R   (from the repository's root, with the package installed, as make does)
#
# Every row of the golden table tests/reference/results.tsv through the installed package: the matrix built in R
# (model problems) or read exactly (real matrices, rewritten with hexadecimal values by build/bench/mtx_hex),
# amg_setup() and amg_solve() with b = 1, tol 1e-8, maxiter 1000 and the row's thread count. Iterations, the error
# estimate and the plain left-to-right sum of x must agree bit for bit (the level sizes are not visible from R, and
# the other three depend on them). Writes reference-check-r.md to BENCH_RESULTS (bench/results) and exits with
# status 1 when a row differs. BENCH_ONLY selects rows by "problem method threads".
source("bench/common.R")
suppressPackageStartupMessages(library(Brantel))

golden <- utils::read.delim("tests/reference/results.tsv", colClasses = "character")
generated <- "^(poisson2d|poisson3d|aniso2d|jump3d|convdiff2d)_([0-9]+)$"

# A MatrixMarket file with hexadecimal values (general, 1-based) as a dgCMatrix, every value exact.
read_hex_mtx <- function(file) {
  lines <- readLines(file)
  size <- as.numeric(strsplit(lines[2], " ")[[1]])
  entries <- utils::read.table(text = lines[-(1:2)], colClasses = c("integer", "integer", "character"))
  Matrix::sparseMatrix(entries[[1]], entries[[2]], x = as.numeric(entries[[3]]), dims = size[1:2])
}

load_problem <- function(problem) {
  if (grepl(generated, problem)) {
    return(amg_gallery(sub(generated, "\\1", problem), as.integer(sub(generated, "\\2", problem))))
  }
  hex <- file.path("build/bench", paste0(problem, ".hex.mtx"))
  if (!file.exists(hex)) {
    status <- system2("build/bench/mtx_hex", c(file.path("tests/engine/data", paste0(problem, ".mtx")), hex))
    if (status != 0) stop("cannot convert ", problem, call. = FALSE)
  }
  read_hex_mtx(hex)
}

plain_sum <- function(x) Reduce(`+`, x, 0)

rows <- golden[grepl(only_cases, paste(golden$problem, golden$method, golden$threads)), ]
matrices <- list()
outcome <- lapply(seq_len(nrow(rows)), function(r) {
  row <- rows[r, ]
  if (is.null(matrices[[row$problem]])) matrices[[row$problem]] <<- load_problem(row$problem)
  A <- matrices[[row$problem]]
  result <- tryCatch({
    solver <- amg_setup(A, solver = row$method, tol = 1e-8, maxiter = 1000L, threads = as.integer(row$threads))
    amg_solve(solver, rep(1, nrow(A)))
  }, error = function(e) list(iterations = conditionMessage(e), error = NA, x = NA, threads = row$threads))
  got <- c(iterations = as.character(result$iterations), error_hex = sprintf("%a", result$error),
           xsum_hex = sprintf("%a", plain_sum(result$x)))
  expected <- unlist(row[c("iterations", "error_hex", "xsum_hex")])
  say(row$problem, " ", row$method, " ", row$threads, ": ", if (all(got == expected)) "match" else "DIFFERS")
  list(row = row, got = got, expected = expected, used = result$threads)
})

matched <- sum(vapply(outcome, function(o) all(o$got == o$expected), TRUE))
shown <- function(got, expected) ifelse(got == expected, got, sprintf("**%s** (expected %s)", got, expected))
lines <- vapply(outcome, function(o) {
  sprintf("| %s | %s | %s | %s | %s | %s | %s |", o$row$problem, o$row$method, o$used,
          shown(o$got[["iterations"]], o$expected[["iterations"]]),
          shown(o$got[["error_hex"]], o$expected[["error_hex"]]), shown(o$got[["xsum_hex"]], o$expected[["xsum_hex"]]),
          if (all(o$got == o$expected)) "yes" else "no")
}, "")
compiler_flags <- tryCatch(system2("R", c("CMD", "config", "CXX17FLAGS"), stdout = TRUE), error = function(e) "?")
writeLines(c(
  "# Reference check through R",
  "",
  sprintf("Written by bench/r/reference_check.R on %s, commit %s, package %s from %s.", format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
          git_commit(), packageVersion("Brantel"), dirname(find.package("Brantel"))),
  "",
  sprintf("%d of %d rows match in iterations, error estimate and sum of x.", matched, length(outcome)),
  "",
  "| problem | method | threads | iterations | error_hex | xsum_hex | match |",
  "|---|---|---:|---:|---|---|---|",
  lines
), results_file("reference-check-r.md"))
cat(sprintf("%d of %d rows match; see %s\n", matched, length(outcome), results_file("reference-check-r.md")))
if (matched < length(outcome)) quit(status = 1)
