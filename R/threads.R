# The thread count of a call for which the user named none: the most a call can use, lowered to the cores that
# other processes leave idle right now. Two threads of which one shares its core with a busy process wait for it
# at every step and run slower than one thread alone, so a machine shared with an IDE, a browser or another R
# session must not get a team it cannot run. The count is taken afresh at every call, as the load changes.
default_threads <- function(max_threads = amgcl_info_cpp()$max_threads) {
  if (max_threads <= 1L) {
    return(max_threads)
  }
  busy <- busy_elsewhere()
  if (busy == 0L) {
    return(max_threads)
  }
  as.integer(max(1L, min(max_threads, online_cores() - busy)))
}

# Tasks of other processes that are running or waiting for a core now: the kernel's count of runnable tasks less
# this process's own (its OpenMP workers may still be spinning after the last call). 0 where the system does not
# tell.
busy_elsewhere <- function() {
  runnable <- read_proc("/proc/loadavg", "^\\S+ \\S+ \\S+ (\\d+)/.*$")
  if (is.na(runnable) || runnable <= 1L) {
    return(0L)
  }
  max(0L, runnable - own_runnable_threads())
}

own_runnable_threads <- function() {
  tasks <- list.files("/proc/self/task", full.names = TRUE)
  states <- vapply(file.path(tasks, "stat"), read_proc, "", pattern = "^.*\\) (.).*$", integer = FALSE,
                   USE.NAMES = FALSE)
  sum(states == "R", na.rm = TRUE)
}

# The processors online ("0-7" or "0,2-5"), or 1 where the system does not tell.
online_cores <- function() {
  online <- read_proc("/sys/devices/system/cpu/online", "^(.*)$", integer = FALSE)
  if (is.na(online)) {
    return(1L)
  }
  ranges <- lapply(strsplit(strsplit(online, ",", fixed = TRUE)[[1L]], "-", fixed = TRUE), as.integer)
  sum(vapply(ranges, function(r) r[length(r)] - r[1L] + 1L, 0L))
}

# The first match of `pattern`'s group in the first line of a file of the kernel, NA when there is none.
read_proc <- function(file, pattern, integer = TRUE) {
  line <- tryCatch(readLines(file, n = 1L, warn = FALSE), error = function(e) character(), warning = function(w) character())
  value <- if (length(line) == 1L && grepl(pattern, line)) sub(pattern, "\\1", line) else NA_character_
  if (integer) suppressWarnings(as.integer(value)) else value
}
