#ifndef BRANTEL_THREAD_SCOPE_H
#define BRANTEL_THREAD_SCOPE_H

#include <omp.h>

#include <algorithm>

#include "forked.h"

namespace brantel {

// The most threads a call may use: the processors available to the process,
// lowered to the OpenMP thread limit, and never below one; one in a forked
// child, where no team of more can start.
inline int thread_cap(int thread_limit, int processors, bool forked = false) {
  if (forked) return 1;
  return std::max(1, std::min(std::max(1, thread_limit), processors));
}

// Runs a call with a capped thread count and dynamic adjustment off, and puts
// the calling thread's OpenMP settings back when it ends, also by an
// exception. The only place in the package that changes OpenMP settings.
class ThreadScope {
 public:
  // requested must be at least 1; callers check it first.
  explicit ThreadScope(int requested)
      : used_(capped(requested)),
        previous_threads_(omp_get_max_threads()),
        previous_dynamic_(omp_get_dynamic()) {
    omp_set_dynamic(0);
    omp_set_num_threads(used_);
  }

  ~ThreadScope() {
    omp_set_num_threads(previous_threads_);
    omp_set_dynamic(previous_dynamic_);
  }

  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

  // The thread count in force inside the scope.
  int threads() const { return used_; }

 private:
  static int capped(int requested) {
    const int limit = omp_get_thread_limit();
    const int processors = omp_get_num_procs();
    return std::min(requested,
                    thread_cap(limit, processors, in_forked_child()));
  }

  int used_;
  int previous_threads_;
  int previous_dynamic_;
};

}  // namespace brantel

#endif
