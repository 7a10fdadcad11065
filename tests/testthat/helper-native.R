# The three native routines called directly, with valid values for every argument a test does not vary.
native_setup <- function(A = amg_gallery("poisson2d", 4), solver = "cg", tol = 1e-8, maxiter = 100L, threads = 1L) {
  Brantel:::amgcl_setup_cpp(A, solver, tol, maxiter, threads)
}
native_solve <- function(handle, b, threads = 1L) Brantel:::amgcl_solve_cpp(handle, b, threads)
native_info <- function() Brantel:::amgcl_info_cpp()

# What the R functions say about a solver that was saved and read back.
restored_message <- paste("solver must be built again with amg_setup(): it was saved and read back,",
                          "which keeps no native solver")

# One row of a failure table: a call, the message it must fail with and the first class of the condition.
fails <- function(call, message, class) list(call = substitute(call), message = message, class = class)
# A row for a call that R refuses before any native routine runs: a plain R error with this message.
refused <- function(call, message) list(call = substitute(call), message = message, class = NULL)

# Runs each row in `env` and checks the first condition it signals: message and the full class vector.
expect_failures <- function(rows, env = parent.frame()) {
  for (row in rows) {
    label <- paste(deparse(row$call), collapse = " ")
    condition <- tryCatch({
      eval(row$call, env)
      NULL
    }, condition = identity)
    if (is.null(condition)) {
      fail(paste("no condition from", label))
      next
    }
    expect_identical(conditionMessage(condition), row$message, label = label)
    class <- if (is.null(row$class)) "simpleError" else c(row$class, "C++Error")
    expect_identical(class(condition), c(class, "error", "condition"), label = label)
  }
}

# Runs expr and checks that the OpenMP values the info routine reports are the same afterwards. Callers run it
# with one thread and with many, so that one of the two differs from whatever the default team size is.
expect_info_unchanged <- function(expr) {
  before <- native_info()
  expr
  expect_identical(native_info(), before)
}

# Calls f() `trials` times, each time with a user interrupt pending, and returns what each call gave back before
# the interrupt was delivered: "value" when it returned, its message when it failed, or "nothing" when the
# interrupt ended it. R may also notice the interrupt before the call starts ("nothing" too), so a test can only
# ask that no trial gave anything back. f should only make the call, with arguments built beforehand: R looks
# for interrupts every thousand or so evaluations. Only calls that raise no error belong here: Rcpp can abort
# the process when an interrupt arrives while it turns an exception into an R error.
outcomes_with_pending_interrupt <- function(f, trials = 10) {
  vapply(seq_len(trials), function(trial) {
    outcome <- "nothing"
    tryCatch({
      tools::pskill(Sys.getpid(), tools::SIGINT)
      outcome <- tryCatch({
        f()
        "value"
      }, error = conditionMessage)
      Sys.sleep(0.05)  # R delivers the interrupt here if it is still pending
    }, interrupt = function(condition) NULL)
    outcome
  }, "")
}

# The protection value and tag of an external pointer, read from R's serialisation of it (format 2, XDR):
# after the 14-byte header come the pointer's flags, its protection value, then its tag.
handle_parts <- function(handle) {
  bytes <- serialize(handle, NULL, version = 2)
  int_at <- function(pos) sum(as.integer(bytes[pos + 0:3]) * 256^(3:0))
  list(
    type = int_at(15) %% 256,
    protection_is_null = int_at(19) == 254,
    tag_is_symbol = int_at(23) == 1,
    tag = rawToChar(bytes[35 + seq_len(int_at(31)) - 1])
  )
}

# The address part of an external pointer as R prints it.
handle_address <- function(handle) sub("^<pointer: (.*)>$", "\\1", utils::capture.output(print(handle)))

# Runs fun(args) in a fresh R process with extra environment variables and returns its value. A child that takes
# longer than `timeout` seconds is killed and the call fails, so a hang fails its test and not the suite.
in_child <- function(fun, env = character(), args = list(), timeout = Inf) {
  callr::r(fun, args = args, env = child_env(env), libpath = .libPaths(), timeout = timeout)
}

# The environment of a child R process: callr's safe one with `env` added.
child_env <- function(env = character()) c(callr::rcmd_safe_env(), env)
