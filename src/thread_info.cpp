#include <Rcpp.h>
#include <omp.h>

#include <algorithm>

#include "thread_scope.h"

// How the library was built and which OpenMP thread limits are in force.
// [[Rcpp::export(rng = false)]]
Rcpp::List amgcl_info_cpp() {
  const int thread_limit = std::max(1, omp_get_thread_limit());
  const int max_threads = brantel::thread_cap(
      thread_limit, omp_get_num_procs(), brantel::in_forked_child());
  const int current_threads = std::max(1, omp_get_max_threads());
  return Rcpp::List::create(Rcpp::Named("openmp") = true,
                            Rcpp::Named("max_threads") = max_threads,
                            Rcpp::Named("thread_limit") = thread_limit,
                            Rcpp::Named("current_threads") = current_threads,
                            Rcpp::Named("amgcl_version") = "1.4.5");
}
