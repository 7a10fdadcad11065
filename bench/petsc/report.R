# Rscript bench/petsc/report.R — results/petsc.md from petsc.jsonl (run.R, transfer.R, hard.R) and, for the
# built-in engine beside it, r.jsonl.
source("bench/common.R")

rows <- read_rows(results_file("petsc.jsonl"))
kind <- function(prefix) Filter(function(r) startsWith(r$key, prefix), rows)
num <- function(x, digits = 2) if (is.null(x) || length(x) == 0 || all(is.na(x))) "–" else formatC(x, digits, format = "f")
mib <- function(x) if (is.null(x)) "–" else paste(round(unlist(x)), collapse = " + ")

lines <- c("# The PETSc engine", "",
           "Written by `bench/petsc/report.R` from `petsc.jsonl` (`make bench-petsc`) and, for the built-in engine,",
           "`r.jsonl`. b = A·1, tol 1e-8 on the true relative residual, one OpenMP thread per rank. Peak memory is",
           "the resident peak of each rank's whole process (PETSc, MPI and the matrix included).", "")

lines <- c(lines, "## Preconditioner candidates", "",
           "| problem | solver | candidate | ranks | its | set-up s | solve s | total s | peak MiB per rank | levels | op. complexity |",
           "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
for (r in kind("petsc ")) {
  lines <- c(lines, sprintf("| %s | %s | %s | %d | %s | %s | %s | %s | %s | %s | %s |", r$problem, r$solver,
                            r$candidate, r$ranks, if (identical(r$status, "ok")) r$iterations else r$status,
                            num(r$setup_s), num(r$solve_s), num(r$setup_s + r$solve_s), mib(r$peak_mib),
                            if (is.null(r$levels)) "–" else r$levels, num(r$operator_complexity)))
}

builtin <- Filter(function(r) grepl("^r (poisson3d_100|poisson2d_1000) amg:[12]$", r$key),
                  read_rows(results_file("r.jsonl")))
lines <- c(lines, "", "## The default beside the built-in engine", "",
           "| problem | engine | ranks or threads | its | set-up s | solve s | peak MiB |", "|---|---|---:|---:|---:|---:|---:|")
for (problem in c("poisson3d_100", "poisson2d_1000")) {
  for (r in Filter(function(r) identical(r$problem, problem) && identical(r$candidate, "default"), kind("petsc "))) {
    lines <- c(lines, sprintf("| %s | PETSc | %d | %s | %s | %s | %s |", problem, r$ranks, r$iterations,
                              num(r$setup_s), num(r$solve_s), mib(r$peak_mib)))
  }
  for (r in Filter(function(r) identical(r$name, problem), builtin)) {
    lines <- c(lines, sprintf("| %s | built-in (commit %s) | %d | %d | %s | %s | %s |", problem, r$commit, r$threads,
                              r$iterations, num(r$setup_s), num(r$solve_s), num(r$peak_mib, 0)))
  }
}

lines <- c(lines, "", "## What going through files costs R", "",
           "`amg_setup(engine = \"petsc\")` and one `amg_solve()`, split into their parts (seconds).", "",
           "| problem | ranks | write A | job start | PETSc reads A | PETSc set-up | setup total | write b | read x | solve total | its |",
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for (r in kind("petsc-r ")) {
  lines <- c(lines, sprintf("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %d |", r$problem, r$ranks,
                            num(r$write_A_s), num(r$job_start_s), num(r$petsc_load_s), num(r$petsc_setup_s),
                            num(r$setup_total_s), num(r$write_b_s), num(r$read_x_s), num(r$solve_total_s),
                            r$iterations))
}

lines <- c(lines, "", "## Hard problems", "", "PETSc on 2 ranks; the built-in engine on 1 thread with maxiter 1000.", "",
           "| problem | n | options | PETSc its | residual | reason | built-in its | built-in residual |",
           "|---|---:|---|---:|---:|---|---:|---:|")
for (r in kind("petsc-hard ")) {
  lines <- c(lines, sprintf("| %s | %d | `%s` (%s) | %d | %.2g | %s | %d | %.2g |", sub("petsc-hard ", "", r$key),
                            r$n, r$options, r$pc_type, r$iterations, r$residual, r$reason, r$builtin_iterations,
                            r$builtin_residual))
}
writeLines(lines, results_file("petsc.md"))
cat(lines, sep = "\n")
