# The BLAS and LAPACK that a benchmark's R process runs with: what the direct solvers' speed depends on (CHOLMOD's
# supernodal factorisation does most of its work in them; Brantel and the sparse LU call neither). Each child R
# process is given one in its environment, and nothing on the machine changes:
#   openblas   Debian's libopenblas0-pthread, on one thread (OPENBLAS_NUM_THREADS=1), as R users get it by
#              installing that package
#   reference  Debian's reference libblas3 and liblapack3
# R's start-up script (R_HOME/etc/ldpaths) puts R_LD_LIBRARY_PATH, or its default of R's own folder and the system
# folder, before LD_LIBRARY_PATH: a folder given in LD_LIBRARY_PATH comes after the system folder, where the
# machine's alternatives link libblas.so.3, and is never searched. R_LD_LIBRARY_PATH with the chosen folders in
# front of the system folder is what works; the child checks with extSoftVersion() and La_library().

system_lib <- file.path("/usr/lib", paste0(R.version$arch, "-linux-gnu"))
blas_folders <- list(
  openblas = file.path(system_lib, "openblas-pthread"),
  reference = file.path(system_lib, c("blas", "lapack"))
)

# The variables to add to a child's environment for BLAS `blas`.
blas_environment <- function(blas) {
  folders <- blas_folders[[blas]]
  missing <- folders[!dir.exists(folders)]
  if (length(missing) > 0) {
    stop("no ", blas, " BLAS in ", paste(missing, collapse = ", "), ": run `make deps`", call. = FALSE)
  }
  c(R_LD_LIBRARY_PATH = paste(c(R.home("lib"), folders, system_lib), collapse = ":"),
    OPENBLAS_NUM_THREADS = "1", BENCH_BLAS = blas)
}

# In the child: the BLAS and LAPACK loaded, which must come from the folders of the BLAS named in BENCH_BLAS.
loaded_blas <- function() {
  blas <- Sys.getenv("BENCH_BLAS")
  libraries <- c(blas_library = extSoftVersion()[["BLAS"]], lapack_library = La_library())
  folders <- blas_folders[[blas]]
  if (is.null(folders)) stop("BENCH_BLAS must name one of ", paste(names(blas_folders), collapse = ", "), call. = FALSE)
  if (!startsWith(libraries[["blas_library"]], folders[1]) || !startsWith(libraries[["lapack_library"]], folders[length(folders)])) {
    stop("asked for the ", blas, " BLAS, but R loaded ", paste(libraries, collapse = " and "), call. = FALSE)
  }
  c(list(blas = blas), as.list(libraries), openblas_threads = Sys.getenv("OPENBLAS_NUM_THREADS"))
}
