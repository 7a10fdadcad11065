# The benchmark cases. Generated problems are "KIND:M" (m grid points per side); real matrices come from the shared
# collection and are left out when it is absent. Needs common.R.

real_matrices <- data.frame(
  name = c("1138_bus", "bcsstk13", "sherman5", "pde2961"),
  symmetric = c(TRUE, TRUE, FALSE, FALSE)
)
present_real <- real_matrices[file.exists(real_matrix(real_matrices$name)), ]

problem_kind <- function(spec) if (grepl(":", spec, fixed = TRUE)) sub(":.*", "", spec) else "real"

grid <- function(kind, m) paste0(kind, ":", m)

# Engine: the driver on each problem with 1 and 2 threads, b = A 1.
engine_cases <- function() {
  problems <- rbind(
    data.frame(problem = grid("poisson2d", c(100, 316, 1000, 3162)), solver = "cg"),
    data.frame(problem = grid("poisson3d", c(30, 50, 100, 200)), solver = "cg"),
    data.frame(problem = grid("poisson3d", 100), solver = "bicgstab"),
    data.frame(problem = grid("aniso2d", c(500, 1000)), solver = "cg"),
    data.frame(problem = grid("jump3d", c(64, 100)), solver = "cg"),
    data.frame(problem = grid("convdiff2d", c(500, 1000)), solver = "bicgstab"),
    data.frame(problem = real_matrix(rep(present_real$name, ifelse(present_real$symmetric, 2, 1))),
               solver = unlist(lapply(present_real$symmetric, function(s) if (s) c("cg", "bicgstab") else "bicgstab")))
  )
  cases <- merge(problems, data.frame(threads = 1:2))
  cases$n <- vapply(cases$problem, problem_size, 0)
  cases$kind <- vapply(cases$problem, problem_kind, "")
  cases$name <- vapply(cases$problem, problem_name, "")
  cases$key <- sprintf("engine %s %s t%d", cases$name, cases$solver, cases$threads)
  cases[order(cases$n, cases$key), ]
}

# R: Brantel alone with 1 and 2 threads on every problem; then each solver R users have today, in a process that
# also runs Brantel with 1 thread, so that the two are compared in one R process. Every kind has at least two sizes
# below its largest, from which run.R judges whether the next one is in reach. rlinsolve solves with its
# preconditioner as a dense matrix (cubic cost per iteration): only the model problems of a few thousand unknowns
# (on the real ones its unpreconditioned iterations run into the thousands and never finish in minutes).
# Every process runs with OpenBLAS on one thread, the BLAS an R user who cares about speed installs; CHOLMOD, the
# one solver whose speed depends on it, also runs with the reference BLAS. Where a factorisation pays off, many
# right-hand sides with one setup or factorisation: 2D and 3D Poisson problems with 50 of them.
r_cases <- function() {
  symmetric_grids <- c(grid("poisson2d", c(30, 50, 100, 316, 1000, 3162)),
                       grid("poisson3d", c(10, 14, 20, 30, 50, 100, 200)),
                       grid("aniso2d", c(100, 316, 1000)), grid("jump3d", c(16, 32, 64)))
  other_grids <- grid("convdiff2d", c(30, 50, 100, 316, 1000))
  problems <- data.frame(
    problem = c(symmetric_grids, other_grids, real_matrix(present_real$name)),
    symmetric = c(rep(TRUE, length(symmetric_grids)), rep(FALSE, length(other_grids)), present_real$symmetric)
  )
  problems$n <- vapply(problems$problem, problem_size, 0)
  rlinsolve <- problems$n <= 3000 & grepl(":", problems$problem, fixed = TRUE)
  symmetric <- problems[problems$symmetric, ]
  alone <- merge(problems, data.frame(method = c("amg:1", "amg:2")))
  alone$companion <- FALSE
  compared <- rbind(
    data.frame(symmetric, method = rep("cholmod", nrow(symmetric))),
    data.frame(problems, method = rep("lu", nrow(problems))),
    data.frame(problems[rlinsolve, ], method = rep("rlinsolve", sum(rlinsolve)))
  )
  compared$companion <- TRUE
  cases <- rbind(alone, compared)
  cases$blas <- "openblas"
  cases$rhs <- 1L
  reference_blas <- data.frame(symmetric, method = "cholmod", companion = TRUE, blas = "reference", rhs = 1L)
  many_problems <- grid(c("poisson2d", "poisson2d", "poisson3d", "poisson3d"), c(300, 1000, 30, 50))
  many <- data.frame(problem = many_problems, symmetric = TRUE, n = vapply(many_problems, problem_size, 0),
                     method = "cholmod", companion = TRUE, blas = "openblas", rhs = 50L)
  cases <- rbind(cases, reference_blas, many)
  cases$kind <- vapply(cases$problem, problem_kind, "")
  cases$name <- vapply(cases$problem, problem_name, "")
  cases$key <- case_key(cases$name, cases$method, cases$blas, cases$rhs)
  # The comparisons that the performance targets and the guidance on direct solvers name run even when a smaller
  # size predicts a long run.
  cases$required <- (cases$name %in% c("poisson3d_50", "poisson2d_1000") & cases$method == "cholmod") |
    cases$rhs > 1L
  cases[order(!grepl("^amg", cases$method), cases$rhs, cases$method, cases$blas, cases$kind, cases$n), ]
}

# "r poisson3d_50 amg:1" and "r poisson3d_50 lu" for methods that call no BLAS, "r poisson3d_50 cholmod openblas"
# or "... cholmod refblas" for the others, "r poisson2d_300 rhs50 cholmod openblas" with 50 right-hand sides.
case_key <- function(name, method, blas, rhs) {
  blas_tag <- ifelse(uses_blas(method), paste0(" ", c(openblas = "openblas", reference = "refblas")[blas]), "")
  sprintf("r %s%s %s%s", name, ifelse(rhs > 1, paste0(" rhs", rhs), ""), method, blas_tag)
}
