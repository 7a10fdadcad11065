#' Build and thread information
#'
#' Reports how the native library was built and which thread limits are in
#' force. `max_threads` is the most threads an [amg_setup()] or [amg_solve()]
#' call can use: the processors available, lowered to the OpenMP thread limit
#' (the environment variable `OMP_THREAD_LIMIT`, read when the process
#' starts).
#'
#' @return A list with
#'   \item{openmp}{`TRUE`: the library runs its kernels through OpenMP.}
#'   \item{max_threads}{the most threads a setup or solve can use (integer);
#'     1 in a forked child process, see "Threads" in [Brantel-package].}
#'   \item{thread_limit}{the OpenMP thread limit (integer; 2147483647 when
#'     there is none).}
#'   \item{current_threads}{OpenMP's current default number of threads
#'     (integer), for example from `OMP_NUM_THREADS`.}
#'   \item{amgcl_version}{the engine's version string.}
#'   \item{brantel_version}{the version of this package.}
#' @examples
#' info <- amg_info()
#' info$max_threads
#' str(info)
#' @export
amg_info <- function() {
  c(amgcl_info_cpp(), list(brantel_version = unname(getNamespaceVersion("Brantel"))))
}
