#pragma once
// A caller's hook into the engine's long computations.

#include <functional>

namespace brantel::amg {

// Called between the steps of a long computation (the phases of a set-up's levels, a Krylov method's
// iterations), on the calling thread and outside any parallel region, so that the caller can stop the
// computation by throwing: the exception leaves through the computation, which releases what it made. An
// empty checkpoint is never called.
using Checkpoint = std::function<void()>;

inline void pass(const Checkpoint& checkpoint) {
  if (checkpoint) checkpoint();
}

}  // namespace brantel::amg
