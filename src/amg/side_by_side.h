#pragma once
// Two independent jobs at the same time, one per thread, for a serial job that would leave the other thread idle.

#include <exception>

#include <omp.h>

namespace brantel::amg {

// Runs `first` and `second` on two threads when two are available, else `second` and then `first`. An
// exception from either is rethrown here, once both have finished.
template <class First, class Second>
void side_by_side(First&& first, Second&& second) {
  std::exception_ptr error[2];
  const auto run = [&error](int which, auto& job) {
    try {
      job();
    } catch (...) {
      error[which] = std::current_exception();
    }
  };
  const auto one_after_the_other = [&] {
    run(1, second);
    run(0, first);
  };
  if (omp_in_parallel() || omp_get_max_threads() < 2) {
    one_after_the_other();
  } else {
#pragma omp parallel num_threads(2)
    {
      if (omp_get_num_threads() < 2)
        one_after_the_other();
      else if (omp_get_thread_num() == 0)
        run(0, first);
      else
        run(1, second);
    }
  }
  for (const std::exception_ptr& e : error)
    if (e) std::rethrow_exception(e);
}

}  // namespace brantel::amg
