#pragma once
// The stopping rule shared by the Krylov solvers.

#include <cstddef>

namespace brantel::amg {

struct KrylovParams {
  std::size_t maxiter = 100;                // iteration limit
  double tol = 1e-8;                        // relative tolerance on the residual norm
  double abstol = 2.2250738585072014e-308;  // absolute tolerance
};

// Below this norm a right-hand side counts as zero: the solution is zero, found in no iterations.
constexpr double zero_rhs_norm = 4.440892098500626e-16;

}  // namespace brantel::amg
