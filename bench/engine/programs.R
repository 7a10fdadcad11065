# Running the engine's benchmark programs (built by `make bench-driver`) from the benchmark scripts.

bin <- "build/bench"

# The JSON line a program prints; pinned to one core with taskset when `core` is given.
json_run <- function(program, args, core = NULL) {
  command <- c(file.path(bin, program), args)
  if (!is.null(core)) command <- c("taskset", "-c", core, command)
  out <- system2(command[1], command[-1], stdout = TRUE)
  jsonlite::fromJSON(grep("^\\{", out, value = TRUE)[1], simplifyVector = TRUE)
}

# Whether runs can be pinned to cores 0 and 1.
can_pin_two_cores <- function() nzchar(Sys.which("taskset")) && parallel::detectCores() >= 2
