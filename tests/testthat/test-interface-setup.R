test_that("every Matrix class and base matrix gives the solution of its dgCMatrix form", {
  G <- amg_gallery("poisson2d", 6)
  S <- Matrix::forceSymmetric(G, uplo = "U")
  Tl <- Matrix::tril(G)
  cases <- list(
    dsCMatrix = S,
    dsTMatrix = methods::as(S, "TsparseMatrix"),
    dsRMatrix = methods::as(S, "RsparseMatrix"),
    dgTMatrix = methods::as(G, "TsparseMatrix"),
    dgRMatrix = methods::as(G, "RsparseMatrix"),
    dtCMatrix = Tl,
    dtTMatrix = methods::as(Tl, "TsparseMatrix"),
    ddiMatrix = Matrix::Diagonal(36, seq_len(36)),
    unit_ddiMatrix = Matrix::Diagonal(36),
    dsyMatrix = methods::as(S, "unpackedMatrix"),
    dspMatrix = Matrix::pack(methods::as(S, "unpackedMatrix")),
    dtpMatrix = Matrix::pack(methods::as(Tl, "unpackedMatrix")),
    dgeMatrix = methods::as(G, "unpackedMatrix"),
    base_double = as.matrix(S),
    base_integer = matrix(as.integer(as.matrix(S)), 36),
    lsCMatrix = Matrix::drop0(S > 3),
    base_logical = as.matrix(S) > 3
  )
  b <- seq_len(36)
  for (name in names(cases)) {
    M <- cases[[name]]
    dense <- as.matrix(M) * 1
    entries <- which(dense != 0, arr.ind = TRUE)
    reference <- Matrix::sparseMatrix(entries[, 1], entries[, 2], x = dense[entries], dims = dim(dense))
    expect_s4_class(as_general_dgc(M), "dgCMatrix")
    s <- amg_setup(M, solver = "bicgstab", threads = 1)
    s_ref <- amg_setup(reference, solver = "bicgstab", threads = 1)
    expect_identical(s$nnz, length(reference@x), label = name)
    expect_identical(amg_solve(s, b)$x, amg_solve(s_ref, b)$x, label = name)
  }
})

test_that("a dgCMatrix, or a class extending it, reaches the setup untouched", {
  A <- amg_gallery("poisson2d", 4)
  expect_identical(as_general_dgc(A), A)
  classes <- new.env()
  methods::setClass("tagged_dgc", contains = "dgCMatrix", where = classes)
  tagged <- methods::new("tagged_dgc", A)
  expect_identical(as_general_dgc(tagged), tagged)
  expect_s3_class(amg_setup(tagged, threads = 1), "brantel_solver")
})

test_that("spam and SparseM matrices give the dgCMatrix of the same matrix, and its solution", {
  skip_if_not_installed("spam")
  skip_if_not_installed("SparseM")
  dense <- as.matrix(amg_gallery("convdiff2d", 6))
  reference <- amg_gallery("convdiff2d", 6)
  cases <- list(
    spam = spam::as.spam(dense),
    matrix.csr = SparseM::as.matrix.csr(dense),
    matrix.csc = SparseM::as.matrix.csc(dense),
    matrix.coo = SparseM::as.matrix.coo(dense)
  )
  b <- varied(36)
  expected <- amg_solve(amg_setup(reference, solver = "bicgstab", threads = 1), b)$x
  for (name in names(cases)) {
    converted <- as_general_dgc(cases[[name]])
    expect_identical(converted, reference, label = name)
    s <- amg_setup(cases[[name]], solver = "bicgstab", threads = 1)
    expect_identical(amg_solve(s, b)$x, expected, label = name)
  }
})

test_that("anything that is not a matrix is rejected with a message naming A", {
  cases <- list(
    data.frame = data.frame(a = 1:2, b = 3:4),
    NULL = NULL,
    integer = 1:4,
    list = list(1, 2),
    matrix = matrix(letters[1:4], 2)
  )
  for (class_name in names(cases)) {
    expect_error(
      amg_setup(cases[[class_name]]),
      sprintf(paste("A must be a Matrix object, a spam or SparseM matrix, or a numeric base matrix,",
                    "not an object of class '%s'"), class_name),
      fixed = TRUE
    )
  }
})

test_that("arguments of the wrong type, or not whole where counts are asked for, are refused in R by name", {
  A <- amg_gallery("poisson2d", 4)
  expect_failures(list(
    refused(amg_setup(A, solver = c("cg", "bicgstab")),
            "solver must be a single string, not a character vector of length 2"),
    refused(amg_setup(A, solver = 1), "solver must be a single string, not 1"),
    refused(amg_setup(A, tol = "1e-6"), 'tol must be a single number, not the string "1e-6"'),
    refused(amg_setup(A, tol = c(1e-6, 1e-8)), "tol must be a single number, not a numeric vector of length 2"),
    refused(amg_setup(A, tol = NULL), "tol must be a single number, not NULL"),
    refused(amg_setup(A, tol = list(1e-6)), "tol must be a single number, not a list of length 1"),
    refused(amg_setup(A, tol = 1e-6 + 0i), "tol must be a single number, not the complex value 1e-06+0i"),
    refused(amg_setup(A, maxiter = 10.5), "maxiter must be a whole number, not 10.5"),
    refused(amg_setup(A, maxiter = Inf), "maxiter must be a whole number, not Inf"),
    refused(amg_setup(A, maxiter = "100"), 'maxiter must be a whole number, not the string "100"'),
    refused(amg_setup(A, maxiter = factor(100)), "maxiter must be a whole number, not an object of class 'factor'"),
    refused(amg_setup(A, maxiter = 1e10), "maxiter must be at most 2147483647 in size, not 1e+10"),
    refused(amg_setup(A, threads = 1.7), "threads must be NULL or a whole number, not 1.7"),
    refused(amg_setup(A, threads = -3e9), "threads must be at most 2147483647 in size, not -3e+09"),
    refused(amg_setup(A, threads = TRUE), "threads must be NULL or a whole number, not the logical value TRUE"),
    refused(amg_setup(A, threads = "2"), 'threads must be NULL or a whole number, not the string "2"'),
    refused(amg_setup(A, threads = matrix(2)), "threads must be NULL or a whole number, not a numeric matrix"),
    # What the native routine checks, it reports.
    fails(amg_setup(A, solver = "CG"), "solver must be 'cg' or 'bicgstab'", "std::invalid_argument"),
    fails(amg_setup(A, solver = NA_character_), "solver must be 'cg' or 'bicgstab'", "std::invalid_argument"),
    fails(amg_setup(A, tol = 0), "tol must be finite and positive", "std::invalid_argument"),
    fails(amg_setup(A, tol = NA), "tol must be finite and positive", "std::invalid_argument"),
    fails(amg_setup(A, maxiter = 0L), "maxiter must be a positive integer", "std::invalid_argument"),
    fails(amg_setup(A, maxiter = NA_real_), "maxiter must be a positive integer", "std::invalid_argument"),
    fails(amg_setup(A, threads = -1), "threads must be a positive integer", "std::invalid_argument"),
    fails(amg_setup(Matrix::Matrix(1, 2, 3)), "A must be a nonempty square matrix", "Rcpp::exception"),
    fails(amg_setup(matrix(0, 0, 0)), "A must be a nonempty square matrix", "Rcpp::exception")
  ))
})

test_that("the solver records what was built, with cg as the default method", {
  A <- amg_gallery("poisson2d", 5)
  s <- amg_setup(A, tol = 1e-6, maxiter = 50, threads = 1)
  expect_s3_class(s, "brantel_solver")
  expect_identical(s[c("n", "nnz", "method", "tol", "maxiter", "threads", "colnames")],
                   list(n = 25L, nnz = length(A@x), method = "cg", tol = 1e-6, maxiter = 50L,
                        threads = 1L, colnames = NULL))
  expect_true(s$setup_time >= 0)
  expect_identical(amg_setup(A, "bicgstab", threads = 1)$method, "bicgstab")
  colnames(A) <- sprintf("u%02d", 1:25)
  expect_identical(amg_setup(A, threads = 1)$colnames, colnames(A))
})

test_that("an explicit thread count is used as given, and larger requests are lowered", {
  A <- amg_gallery("poisson2d", 4)
  max_threads <- amg_info()$max_threads
  s <- amg_setup(A, threads = max_threads)
  expect_identical(s[c("threads", "auto_threads")], list(threads = max_threads, auto_threads = FALSE))
  expect_identical(amg_solve(s, varied(16))$threads, max_threads)
  expect_identical(amg_setup(A, threads = 1e6)$threads, max_threads)
})

test_that("without a thread count, every call leaves a core to a process that keeps one busy", {
  # A shell loop is always runnable: the kernel counts it among the tasks that want a core, whatever else runs.
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not_installed("processx")
  max_threads <- native_info()$max_threads
  skip_if(max_threads < 2L, "one processor: nothing to leave")
  skip_if(max_threads != parallel::detectCores(), "a thread limit below the processors: no need to leave one")
  A <- amg_gallery("poisson2d", 30)
  idle <- amg_setup(A)
  expect_true(idle$auto_threads)
  expect_gte(idle$threads, 1L)

  neighbour <- processx::process$new("sh", c("-c", "while :; do :; done"))
  on.exit(neighbour$kill())
  Sys.sleep(0.2)
  busy <- amg_setup(A)
  expect_lte(busy$threads, max_threads - 1L)
  expect_lte(amg_solve(busy, varied(900))$threads, max_threads - 1L)
  expect_true(all(amg_solve(busy, cbind(varied(900), 1))$threads <= max_threads - 1L))
  # An explicit count is not lowered.
  expect_identical(amg_solve(busy, varied(900), threads = 2L)$threads, 2L)
})

test_that("the count of busy cores sees past this process's spinning workers and a moment's task", {
  # Scripted readings, in the order they are taken: the kernel's runnable tasks and this process's own.
  reader <- function(values) {
    force(values)
    function() {
      value <- values[1L]
      if (length(values) > 1L) values <<- values[-1L]
      value
    }
  }
  cases <- list(
    list(what = "only the calling thread runs", runnable = 1L, own = 1L, busy = 0L),
    list(what = "the system does not tell", runnable = NA_integer_, own = 1L, busy = 0L),
    list(what = "a worker of ours spins, nothing else runs", runnable = 2L, own = 2L, busy = 0L),
    list(what = "a worker spins, a task waits behind it until it sleeps", runnable = c(3L, 3L, 1L),
         own = c(2L, 2L, 1L), busy = 0L),
    list(what = "a worker stops spinning between the two counts", runnable = c(2L, 1L), own = c(2L, 2L, 2L),
         busy = 0L),
    list(what = "a task that runs for a moment", runnable = c(2L, 2L, 1L), own = 1L, busy = 0L),
    list(what = "one busy neighbour", runnable = 2L, own = 1L, busy = 1L),
    list(what = "a neighbour behind a spinning worker", runnable = c(3L, 3L, 2L), own = c(2L, 2L, 1L), busy = 1L),
    list(what = "two busy neighbours, then one", runnable = c(3L, 3L, 2L), own = 1L, busy = 1L)
  )
  for (case in cases) {
    busy <- busy_elsewhere(reader(case$runnable), reader(case$own), settle = 0.005)
    expect_identical(busy, case$busy, label = case$what)
  }
})

test_that("format, print and summary describe the solver", {
  s <- amg_setup(amg_gallery("poisson2d", 10), solver = "bicgstab", tol = 1e-6, maxiter = 50L, threads = 1)
  lines <- format(s)
  expect_identical(lines[1:5], c(
    "AMG-preconditioned BiCGStab (smoothed aggregation)",
    "  size:       100 x 100, 460 stored entries (4.6 per row)",
    "  tol:        1e-06",
    "  maxiter:    50",
    "  threads:    1"
  ))
  expect_match(lines[6], "^  setup time: [0-9]+\\.[0-9]{3} s$")
  expect_length(lines, 6L)
  expect_output(expect_invisible(print(s)), "AMG-preconditioned BiCGStab", fixed = TRUE)

  summary <- summary(s)
  expect_s3_class(summary, "summary.brantel_solver")
  expect_true(summary$live)
  expect_identical(format(summary), lines)
  expect_match(format(amg_setup(amg_gallery("poisson2d", 3), threads = 1))[1], "conjugate gradients", fixed = TRUE)
})
