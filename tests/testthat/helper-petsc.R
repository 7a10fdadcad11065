# The PETSc engine's tests: whether it can run here, its program built once per test run, MPI work in child R
# processes under a time limit, and the processes a job leaves (or must not leave) behind.

# NULL when the engine can run here, otherwise why not.
petsc_missing <- function() {
  tryCatch({
    Brantel:::check_petsc_requirements()
    NULL
  }, error = conditionMessage)
}

skip_without_petsc <- function() {
  why <- petsc_missing()
  if (!is.null(why)) skip(why)
}

# The program, built on first use into this session's temporary folder (a named build wins, as in use).
petsc_test_program <- function() {
  Brantel:::petsc_program()
}

# Runs fun(...) in a fresh R process that uses the test run's program; fails the test if it takes longer than
# `timeout` seconds (so a hang fails one test, not the suite).
in_petsc_child <- function(fun, args = list(), timeout = 120) {
  # Matrix's methods (dim() of a sparse matrix, say) need its namespace loaded in the child too; fun may call
  # running_children().
  in_child(function(fun, args, running_children) {
    loadNamespace("Matrix")
    assign("running_children", running_children, envir = globalenv())
    do.call(fun, args)
  }, env = c(BRANTEL_PETSC_PROGRAM = petsc_test_program()),
  args = list(fun = fun, args = args, running_children = running_children), timeout = timeout)
}

# The names of the processes below this R process that still run (a child that ended but was not yet reaped does
# not count).
running_children <- function() {
  children <- ps::ps_children(ps::ps_handle(), recursive = TRUE)
  running <- vapply(children, function(p) isTRUE(tryCatch(ps::ps_status(p) != "zombie", error = function(e) FALSE)),
                    NA)
  vapply(children[running], ps::ps_name, "")
}

# The processes of a job: mpiexec and its descendants (the ranks), as process ids.
job_pids <- function(solver) {
  process <- solver$job$process
  c(process$get_pid(), vapply(ps::ps_children(process$as_ps_handle(), recursive = TRUE), ps::ps_pid, 0L))
}

# The ids among `pids` that still run (zombies waiting for their parent count as ended).
still_running <- function(pids) {
  Filter(function(pid) {
    handle <- tryCatch(ps::ps_handle(pid), error = function(e) NULL)
    !is.null(handle) && isTRUE(tryCatch(ps::ps_is_running(handle) && ps::ps_status(handle) != "zombie",
                                        error = function(e) FALSE))
  }, pids)
}

# Waits up to `seconds` for the processes to end; returns those still running.
running_after <- function(pids, seconds = 5) {
  deadline <- Sys.time() + seconds
  while (length(left <- still_running(pids)) > 0 && Sys.time() < deadline) Sys.sleep(0.1)
  left
}

# Plane-strain linear elasticity on the unit square, m x m bilinear elements, clamped at x = 0; Young's modulus 1,
# Poisson's ratio nu. Two unknowns per node (x and y displacement, consecutive), nodes numbered x fastest. Returns
# the matrix and the free nodes' coordinates.
elasticity2d <- function(m, nu) {
  h <- 1 / m
  D <- matrix(c(1 - nu, nu, 0, nu, 1 - nu, 0, 0, 0, (1 - 2 * nu) / 2), 3, 3) / ((1 + nu) * (1 - 2 * nu))
  corners <- rbind(c(-1, -1), c(1, -1), c(1, 1), c(-1, 1))
  gauss <- c(-1, 1) / sqrt(3)
  Ke <- matrix(0, 8, 8)
  for (xi in gauss) for (eta in gauss) {
    dN <- rbind(corners[, 1] * (1 + corners[, 2] * eta), corners[, 2] * (1 + corners[, 1] * xi)) / 4 * (2 / h)
    B <- matrix(0, 3, 8)
    B[1, c(1, 3, 5, 7)] <- dN[1, ]
    B[2, c(2, 4, 6, 8)] <- dN[2, ]
    B[3, c(1, 3, 5, 7)] <- dN[2, ]
    B[3, c(2, 4, 6, 8)] <- dN[1, ]
    Ke <- Ke + t(B) %*% D %*% B * (h / 2)^2
  }
  node <- function(i, j) j * (m + 1) + i
  cells <- expand.grid(i = 0:(m - 1), j = 0:(m - 1))
  element_nodes <- cbind(node(cells$i, cells$j), node(cells$i + 1, cells$j), node(cells$i + 1, cells$j + 1),
                         node(cells$i, cells$j + 1))
  dofs <- 2 * element_nodes[, rep(1:4, each = 2)] + matrix(0:1, nrow(cells), 8, byrow = TRUE)
  rows <- dofs[, rep(1:8, times = 8)]
  cols <- dofs[, rep(1:8, each = 8)]
  K <- Matrix::sparseMatrix(as.vector(rows) + 1, as.vector(cols) + 1, x = rep(as.vector(Ke), each = nrow(dofs)),
                            dims = rep(2 * (m + 1)^2, 2))
  all_nodes <- expand.grid(i = 0:m, j = 0:m)
  free_nodes <- which(all_nodes$i > 0)
  free <- as.vector(rbind(2 * free_nodes - 1, 2 * free_nodes))
  list(A = methods::as(K[free, free], "generalMatrix"),
       coordinates = cbind(all_nodes$i[free_nodes] * h, all_nodes$j[free_nodes] * h))
}
