#ifndef BRANTEL_SOLVER_H
#define BRANTEL_SOLVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "amg/checkpoint.h"
#include "amg/crs.h"
#include "amg/kernels.h"
#include "matrix.h"

namespace brantel {

// The finest-level matrix as the engine keeps it.
using SystemMatrix = amg::FineMatrix;

struct SolveResult {
  amg::Vector x;
  std::uint64_t iterations = 0;  // iterations of the Krylov method
  double error = 0.0;            // its error estimate on the normalised system
  double residual = 0.0;         // ||b - A x|| / ||b||
  bool converged = false;        // residual <= tol
  std::int32_t threads = 0;      // threads the solve ran with
};

// An AMG-preconditioned Krylov solver built once for one matrix.
class Solver {
 public:
  class Implementation {
   public:
    virtual ~Implementation() = default;
    // x holds the initial guess on entry. Returns (iterations, error estimate).
    virtual std::pair<std::uint64_t, double> solve(
        const amg::Vector& rhs, amg::Vector& x,
        const amg::Checkpoint& checkpoint) = 0;
    // The finest-level matrix the hierarchy was built on.
    virtual const SystemMatrix& system_matrix() const = 0;
  };

  // One instance per Krylov method: amg::Cg or amg::BiCgStab.
  template <class Method>
  class ImplementationFor;

  // Checks A and the parameters, then builds the hierarchy with at most
  // `threads` threads, passing the checkpoint between its phases. Throws
  // std::invalid_argument for rejected input and std::runtime_error when the
  // hierarchy cannot be built; whatever the checkpoint throws passes through.
  Solver(Matrix A, const std::string& solver, double tol, int maxiter,
         int threads, const amg::Checkpoint& checkpoint = amg::Checkpoint());

  // Solves A x = b from a zero initial guess with at most `threads` threads,
  // passing the checkpoint before every iteration.
  SolveResult solve(const amg::Vector& b, int threads,
                    const amg::Checkpoint& checkpoint = amg::Checkpoint());

  // ||b - A x|| / ||b|| for the solver's matrix; scale is the largest
  // magnitude in b.
  double residual(const amg::Vector& b, const amg::Vector& x,
                  double scale) const;

  std::uint64_t n;
  double tol;
  std::unique_ptr<Implementation> impl;
};

}  // namespace brantel

#endif
