# Rscript bench/petsc/transfer.R — what going through files and a separate job costs R, on the problems of the
# targets: amg_setup(engine = "petsc") split into writing A, starting the job (mpiexec, PETSc's start, reading A)
# and PETSc's set-up; a solve split into writing b, the job's work and reading x back. Needs the package installed
# (R_LIBS=build/rlib) and the program of `make petsc`. Results to petsc.jsonl, keyed "petsc-r PROBLEM rK".
source("bench/common.R")
suppressPackageStartupMessages(library(Matrix))
Sys.setenv(BRANTEL_PETSC_PROGRAM = normalizePath("build/petsc/brantel-petsc"))
elapsed <- function(expr) system.time(expr)[["elapsed"]]

done <- row_keys(read_rows(results_file("petsc.jsonl")))
for (spec in c("poisson3d:100", "poisson2d:1000")) {
  A <- load_cached(spec)
  b <- as.vector(A %*% rep(1, nrow(A)))
  for (k in 1:2) {
    key <- sprintf("petsc-r %s r%d", problem_name(spec), k)
    if (!case_wanted(key, nrow(A), done)) next
    say(key)
    file <- tempfile(fileext = ".bin")
    write_A_s <- elapsed(Brantel::write_petsc(A, file))
    write_b_s <- elapsed(Brantel::write_petsc(b, file))
    read_x_s <- elapsed(Brantel::read_petsc(file))
    unlink(file)
    setup_s <- elapsed(s <- Brantel::amg_setup(A, engine = "petsc", ranks = k))
    solve_s <- elapsed(r <- Brantel::amg_solve(s, b))
    row <- list(key = key, problem = problem_name(spec), n = nrow(A), ranks = k, commit = git_commit(), run = run_id(),
                write_A_s = write_A_s, write_b_s = write_b_s, read_x_s = read_x_s,
                setup_total_s = setup_s, petsc_load_s = s$petsc$load_time, petsc_setup_s = s$petsc$petsc_setup_time,
                job_start_s = setup_s - write_A_s - s$petsc$load_time - s$petsc$petsc_setup_time,
                solve_total_s = solve_s, iterations = r$iterations, residual = r$residual,
                peak_mib = s$petsc$peak_mib)
    rm(s)
    invisible(gc())
    write_rows(results_file("petsc.jsonl"), list(row))
    say(sprintf(paste("  write A %.2f s, job start %.2f s, load %.2f s, set-up %.2f s;",
                      "solve %.2f s (write b %.2f, read x %.2f)"),
                write_A_s, row$job_start_s, row$petsc_load_s, row$petsc_setup_s, solve_s, write_b_s, read_x_s))
  }
}
