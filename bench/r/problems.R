# The problems the R benchmarks solve: the model problems of Brantel::amg_gallery(), bit for bit those of the
# engine's generator (engine/stencils.h), and MatrixMarket files.

as_general <- function(A) as(as(as(A, "CsparseMatrix"), "generalMatrix"), "dMatrix")

# "KIND:M" for a model problem, otherwise a MatrixMarket file (a symmetric file gives both triangles).
load_problem <- function(spec) {
  if (grepl(":", spec, fixed = TRUE) && !file.exists(spec)) {
    parts <- strsplit(spec, ":", fixed = TRUE)[[1]]
    return(Brantel::amg_gallery(parts[1], as.integer(parts[2])))
  }
  as_general(Matrix::readMM(spec))
}

# Problems are saved once under build/ and read back by the processes that measure: reading a matrix leaves
# nothing behind in the heap, whereas building one frees temporaries that later allocations would reuse unseen
# by the resident-memory figures.
problem_name <- function(spec) {
  if (grepl(":", spec, fixed = TRUE) && !file.exists(spec)) sub(":", "_", spec, fixed = TRUE)
  else sub("\\.mtx$", "", basename(spec))
}
cache_file <- function(spec) file.path("build/bench/matrices", paste0(problem_name(spec), ".rds"))

cache_problem <- function(spec) {
  file <- cache_file(spec)
  dir.create(dirname(file), showWarnings = FALSE, recursive = TRUE)
  partial <- paste0(file, ".part")
  saveRDS(load_problem(spec), partial, compress = FALSE)
  file.rename(partial, file)
}

load_cached <- function(spec) {
  if (!file.exists(cache_file(spec))) cache_problem(spec)
  readRDS(cache_file(spec))
}
