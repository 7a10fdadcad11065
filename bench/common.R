# What the benchmark scripts share: the options read from the environment, the result files (one JSON object per
# line, one line per case) and the resumable loop over cases. Every script runs from the repository's root.

if (!file.exists("bench/common.R")) stop("run the benchmark scripts from the repository's root", call. = FALSE)
source("bench/r/problems.R")

# BENCH_RESULTS  folder of the result files and plots (bench/results)
# BENCH_ONLY     a regular expression: run only the cases whose key matches
# BENCH_REDO     a regular expression: run again the cases whose key matches even if they have a result ("." for all)
# BENCH_MAX_N    skip problems with more unknowns (for a quick pass on small sizes)
bench_option <- function(name, default) {
  value <- Sys.getenv(name, "")
  if (identical(value, "")) default else value
}
results_dir <- bench_option("BENCH_RESULTS", "bench/results")
max_n <- as.numeric(bench_option("BENCH_MAX_N", "Inf"))
only_cases <- bench_option("BENCH_ONLY", ".")
redo_cases <- bench_option("BENCH_REDO", "")

dir.create(results_dir, showWarnings = FALSE, recursive = TRUE)
results_file <- function(name) file.path(results_dir, name)

# A result file as a list of rows (named lists); an empty list when it does not exist yet.
read_rows <- function(file) {
  if (!file.exists(file)) return(list())
  lines <- readLines(file, warn = FALSE)
  lapply(lines[nzchar(lines)], jsonlite::fromJSON, simplifyVector = TRUE)
}

# The keys of result rows.
row_keys <- function(rows) vapply(rows, `[[`, "", "key")

# Adds ROWS to FILE after dropping the earlier rows of the same keys, so a case run again replaces its result.
write_rows <- function(file, rows) {
  keys <- row_keys(rows)
  old <- Filter(function(r) !r$key %in% keys, read_rows(file))
  json <- vapply(c(old, rows), function(r) as.character(jsonlite::toJSON(r, auto_unbox = TRUE, digits = NA,
                                                                        null = "null", na = "null")), "")
  writeLines(json, file)
}

# Rows as a data frame of their scalar fields (lists such as level sizes are left out).
rows_frame <- function(rows, fields) {
  column <- function(f) {
    values <- lapply(rows, function(r) if (is.null(r[[f]]) || length(r[[f]]) != 1) NA else r[[f]])
    unlist(values)
  }
  if (length(rows) == 0) return(as.data.frame(setNames(replicate(length(fields), logical(0), simplify = FALSE),
                                                      fields)))
  as.data.frame(setNames(lapply(fields, column), fields), stringsAsFactors = FALSE)
}

# Whether an R method's speed depends on the BLAS: CHOLMOD's supernodal factorisation and rlinsolve's dense
# products call it; Brantel and the sparse LU (CSparse) do not.
uses_blas <- function(method) method %in% c("cholmod", "rlinsolve")

# The right-hand sides of a result row; rows from before they were recorded solved one.
row_rhs <- function(row) if (is.null(row$rhs)) 1L else as.integer(row$rhs)

# Whether a case is to run: selected by BENCH_ONLY, small enough, and without a result unless BENCH_REDO asks.
case_wanted <- function(key, n, done_keys) {
  grepl(only_cases, key) && n <= max_n && (!key %in% done_keys || (nzchar(redo_cases) && grepl(redo_cases, key)))
}

# Problems: a generated model problem "KIND:M" or a real matrix file. Real matrices are read from the shared
# collection when it is there (a clone of the repository alone has none).
shared_matrices <- "../shared/matrices"
real_matrix <- function(name) file.path(shared_matrices, paste0(name, ".mtx"))
grid_unknowns <- function(kind, m) if (grepl("3d$", kind)) m^3 else m^2
# The unknowns of a problem: a generated "KIND:M" or a Matrix Market file.
problem_size <- function(spec) {
  if (grepl(":", spec, fixed = TRUE) && !file.exists(spec)) {
    parts <- strsplit(spec, ":", fixed = TRUE)[[1]]
    return(grid_unknowns(parts[1], as.numeric(parts[2])))
  }
  mtx_size(spec)[1]
}


# Rows, columns and entries from a MatrixMarket header, without reading the entries.
mtx_size <- function(file) {
  con <- file(file, "r")
  on.exit(close(con))
  repeat {
    line <- readLines(con, n = 1)
    if (!startsWith(line, "%")) break
  }
  as.numeric(strsplit(trimws(line), "[[:space:]]+")[[1]])
}

run_id <- function() format(Sys.time(), "%Y-%m-%dT%H:%M:%S")
git_commit <- function() {
  commit <- suppressWarnings(system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE, stderr = FALSE))
  if (length(commit) == 1) commit else "unknown"
}

say <- function(...) {
  cat(format(Sys.time(), "%H:%M:%S"), " ", ..., "\n", sep = "")
  flush(stdout())
}
