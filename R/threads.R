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
# this process's own, counted first, so that a worker of ours that stops in between is never taken for another
# process. Our OpenMP workers spin for a few milliseconds after a parallel call before they sleep, and while they
# hold the cores a task of another process that wants one for a moment waits, and counts, as long as they spin:
# so when the machine looks busy, the count is taken again once they sleep (waiting at most `settle` seconds).
# A task that runs for a moment must not cost a whole call its team either: the count is taken `looks` times in
# all, and the least holds. 0 where the system does not tell. `runnable` and `own` read the two counts.
busy_elsewhere <- function(runnable = runnable_tasks, own = own_runnable_threads, looks = 3L, settle = 0.01) {
  if (!isTRUE(runnable() > 1L)) {
    return(0L)
  }
  busy <- .Machine$integer.max
  for (look in seq_len(looks)) {
    if (look == 2L) await_own_workers(own, settle)
    mine <- own()
    all <- runnable()
    if (is.na(all)) {
      return(0L)
    }
    busy <- min(busy, max(0L, all - mine))
    if (busy == 0L) break
  }
  busy
}

# Waits until the calling thread is the only one of this process that runs, or `limit` seconds have passed.
await_own_workers <- function(own, limit) {
  deadline <- proc.time()[["elapsed"]] + limit
  while (own() > 1L && proc.time()[["elapsed"]] < deadline) Sys.sleep(0.0005)
}

# The kernel's count of tasks running or waiting for a core, this process's included; NA where it does not tell.
runnable_tasks <- function() {
  read_proc("/proc/loadavg", "^\\S+ \\S+ \\S+ (\\d+)/.*$")
}

# This process's threads that are running or waiting for a core.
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
