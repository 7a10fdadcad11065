# Running the engine's benchmark programs (built by `make bench-driver`) from the benchmark scripts.

bin <- "build/bench"

# The JSON line a program prints; pinned to one core with taskset when `core` is given, and stopped after `limit`
# seconds when that is given. An error when it prints none.
json_run <- function(program, args, core = NULL, limit = NULL) {
  command <- c(file.path(bin, program), args)
  if (!is.null(core)) command <- c("taskset", "-c", core, command)
  if (!is.null(limit)) command <- c("timeout", limit, command)
  out <- suppressWarnings(system2(command[1], command[-1], stdout = TRUE))
  line <- grep("^\\{", out, value = TRUE)
  if (length(line) == 0) stop(sprintf("no result (exit status %s)", attr(out, "status")), call. = FALSE)
  jsonlite::fromJSON(line[1], simplifyVector = TRUE)
}

# Whether runs can be pinned to cores 0 and 1.
can_pin_two_cores <- function() nzchar(Sys.which("taskset")) && parallel::detectCores() >= 2
