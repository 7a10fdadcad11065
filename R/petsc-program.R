# The program behind engine = "petsc": a build the user names (a cluster's, say), or the package's own source built
# once per source and PETSc version into a cache folder. Every external command is run with its arguments as a
# vector, never through a shell.

# What the engine needs before it can start a job; stops with what is missing and how to get it.
check_petsc_requirements <- function() {
  missing <- c(
    if (!requireNamespace("processx", quietly = TRUE)) "the R package processx",
    if (!requireNamespace("jsonlite", quietly = TRUE)) "the R package jsonlite",
    if (!nzchar(Sys.which("mpiexec"))) "MPI's mpiexec",
    if (is.null(named_petsc_program())) c(
      if (!nzchar(Sys.which("mpicc"))) "MPI's compiler mpicc",
      if (is.null(petsc_pkg_config_name())) "PETSc (pkg-config finds no PETSc; set PETSC_DIR for a build of your own)"
    )
  )
  if (length(missing) > 0) {
    stop("engine = \"petsc\" needs ", paste(missing, collapse = ", "), ". On Debian or Ubuntu: ",
         "apt-get install petsc-dev openmpi-bin r-cran-processx r-cran-jsonlite; elsewhere install PETSc and an MPI ",
         "with your package manager, and the R packages with install.packages(c(\"processx\", \"jsonlite\"))",
         call. = FALSE)
  }
}

# A build named by options(Brantel.petsc_program = path) or the environment variable BRANTEL_PETSC_PROGRAM.
named_petsc_program <- function() {
  named <- getOption("Brantel.petsc_program", Sys.getenv("BRANTEL_PETSC_PROGRAM"))
  if (!nzchar(named)) {
    return(NULL)
  }
  if (!file.exists(named)) {
    stop("the PETSc program named by option Brantel.petsc_program or BRANTEL_PETSC_PROGRAM does not exist: ",
         named, call. = FALSE)
  }
  normalizePath(named)
}

petsc_program <- function() {
  named_petsc_program() %||% build_petsc_program()
}

# pkg-config's search path, with PETSC_DIR's folders first when it is set.
petsc_pkg_config_env <- function() {
  petsc_dir <- Sys.getenv("PETSC_DIR")
  paths <- c(
    if (nzchar(petsc_dir)) file.path(petsc_dir, c(file.path(Sys.getenv("PETSC_ARCH"), "lib"), "lib"), "pkgconfig"),
    Sys.getenv("PKG_CONFIG_PATH")
  )
  c("current", PKG_CONFIG_PATH = paste(paths[nzchar(paths)], collapse = ":"))
}

pkg_config <- function(args) {
  if (!nzchar(Sys.which("pkg-config"))) {
    return(list(status = 1L, stdout = ""))
  }
  processx::run("pkg-config", args, error_on_status = FALSE, env = petsc_pkg_config_env())
}

# PETSc's pkg-config name: PETSc in older releases, petsc in newer ones; NULL when neither is found.
petsc_pkg_config_name <- function() {
  if (!requireNamespace("processx", quietly = TRUE)) {
    return(NULL)
  }
  for (name in c("PETSc", "petsc")) {
    if (pkg_config(c("--exists", name))$status == 0L) return(name)
  }
  NULL
}

# R CMD check and the tests must not write into the user's home: they build into the session's temporary folder.
petsc_cache_dir <- function() {
  dir <- getOption("Brantel.petsc_cache", Sys.getenv("BRANTEL_PETSC_CACHE"))
  if (nzchar(dir)) {
    return(dir)
  }
  if (nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_")) || identical(Sys.getenv("TESTTHAT"), "true")) {
    return(file.path(tempdir(), "brantel-petsc"))
  }
  tools::R_user_dir("Brantel", "cache")
}

build_petsc_program <- function() {
  name <- petsc_pkg_config_name()
  source_dir <- system.file("petsc", package = "Brantel")
  sources <- list.files(source_dir, pattern = "\\.[ch]$", full.names = TRUE)
  version <- pkg_config(c("--modversion", name))$stdout
  prefix <- pkg_config(c("--variable=prefix", name))$stdout
  # The key changes with the source and with the PETSc it is built against.
  key_file <- tempfile()
  on.exit(unlink(key_file))
  writeLines(c(unlist(lapply(sources, readLines)), version, prefix), key_file)
  key <- substr(unname(tools::md5sum(key_file)), 1L, 16L)
  dir <- petsc_cache_dir()
  program <- file.path(dir, paste0("brantel-petsc-", key))
  if (file.exists(program)) {
    return(program)
  }
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  flags <- strsplit(trimws(pkg_config(c("--cflags", "--libs", name))$stdout), "[[:space:]]+")[[1L]]
  partial <- tempfile("brantel-petsc-", tmpdir = dir)
  built <- processx::run("mpicc", c("-O2", "-o", partial, grep("\\.c$", sources, value = TRUE), flags),
                         error_on_status = FALSE, stderr_to_stdout = TRUE)
  if (built$status != 0L) {
    unlink(partial)
    stop("building the PETSc program with mpicc failed:\n", built$stdout, call. = FALSE)
  }
  # Renamed into place only once complete, so that another R session never runs half a file.
  file.rename(partial, program)
  program
}

`%||%` <- function(a, b) if (is.null(a)) b else a
