#include "solver.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "amg/amg.h"
#include "amg/bicgstab.h"
#include "amg/cg.h"
#include "finite.h"
#include "residual.h"
#include "thread_scope.h"

namespace brantel {

template <class Method>
class Solver::ImplementationFor final : public Solver::Implementation {
 public:
  struct Params {
    amg::Amg::Params precond;
    typename Method::Params solver;
  };

  // Takes over A's arrays: the caller drops A right after construction.
  // Memory the hierarchy's set-up frees serves the Krylov method's vectors
  // too; after that, freed memory goes back to the system.
  ImplementationFor(Matrix&& A, double tol, int maxiter,
                    const amg::Checkpoint& checkpoint)
      : params_(make_params(tol, maxiter)),
        n_(static_cast<std::size_t>(A.n)),
        precond_(take_rows(std::move(A)), params_.precond, checkpoint,
                 &memory_),
        method_(n_, params_.solver, &memory_) {
    memory_.close();
  }

  std::pair<std::uint64_t, double> solve(
      const amg::Vector& rhs, amg::Vector& x,
      const amg::Checkpoint& checkpoint) override {
    const auto [iterations, error] =
        method_(precond_.system_matrix(), precond_, rhs, x, checkpoint);
    return {iterations, error};
  }

  const SystemMatrix& system_matrix() const override {
    return precond_.system_matrix();
  }

 private:
  // The engine's defaults are the package's configuration; only the
  // stopping rule comes from the caller.
  static Params make_params(double tol, int maxiter) {
    Params prm;
    prm.solver.maxiter = static_cast<std::size_t>(maxiter);
    prm.solver.tol = tol;
    return prm;
  }

  static amg::Amg::Matrix take_rows(Matrix&& A) {
    amg::Amg::Matrix rows;
    rows.nrows = A.n;
    rows.ncols = A.n;
    rows.ptr = std::move(A.ptr);
    rows.col = std::move(A.col);
    rows.val = std::move(A.val);
    return rows;
  }

  amg::Recycler memory_;  // first: the arrays below hand their blocks to it
  Params params_;
  std::size_t n_;
  amg::Amg precond_;
  Method method_;
};

namespace {

std::unique_ptr<Solver::Implementation> build(
    Matrix&& A, const std::string& solver, double tol, int maxiter,
    const amg::Checkpoint& checkpoint) {
  if (solver == "cg")
    return std::make_unique<Solver::ImplementationFor<amg::Cg>>(
        std::move(A), tol, maxiter, checkpoint);
  return std::make_unique<Solver::ImplementationFor<amg::BiCgStab>>(
      std::move(A), tol, maxiter, checkpoint);
}

}  // namespace

Solver::Solver(Matrix A, const std::string& solver, double tol, int maxiter,
               int threads, const amg::Checkpoint& checkpoint)
    : n(static_cast<std::uint64_t>(A.n)), tol(tol) {
  {
    // The check runs on the threads the set-up will use (a bad count is
    // reported after the matrix's own faults).
    const ThreadScope scope(std::max(threads, 1));
    A.validate();
  }
  if (solver != "cg" && solver != "bicgstab")
    throw std::invalid_argument("solver must be 'cg' or 'bicgstab'");
  if (!is_finite(tol) || tol <= 0.0)
    throw std::invalid_argument("tol must be finite and positive");
  if (maxiter <= 0)
    throw std::invalid_argument("maxiter must be a positive integer");
  if (threads <= 0)
    throw std::invalid_argument("threads must be a positive integer");

  ThreadScope scope(threads);
  try {
    impl = build(std::move(A), solver, tol, maxiter, checkpoint);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(
        std::string("AMGCL setup failed; check that the matrix ") +
        "is nonsingular and suitable for the unpivoted coarse solver. AMGCL: " +
        e.what());
  }
}

SolveResult Solver::solve(const amg::Vector& b, int threads,
                          const amg::Checkpoint& checkpoint) {
  if (b.size() != n)
    throw std::invalid_argument("Length of b must equal nrow(A)");
  double largest = 0.0;
  for (double v : b) {
    if (!is_finite(v))
      throw std::invalid_argument("b must contain only finite values");
    largest = std::max(largest, std::fabs(v));
  }

  SolveResult result;
  result.x = amg::zeros(n);
  if (threads <= 0)
    throw std::invalid_argument("threads must be a positive integer");

  ThreadScope scope(threads);
  result.threads = scope.threads();
  if (largest != 0.0) {
    // The Krylov method sees b with its largest entry of magnitude 1, so that
    // b and any power-of-two multiple of it give the same bits.
    amg::Vector normalised = amg::populated_room(n);
    for (const double bi : b) normalised.push_back(bi / largest);
    const auto [iterations, error] =
        impl->solve(normalised, result.x, checkpoint);
    result.iterations = iterations;
    result.error = error;
    for (double& xi : result.x) {
      xi = xi * largest;
      if (!is_finite(xi))
        throw std::runtime_error(
            "AMGCL returned a non-finite solution; check the matrix");
    }
    if (!is_finite(result.error))
      throw std::runtime_error(
          "AMGCL returned a non-finite error estimate; check the matrix");
  }
  result.residual = residual(b, result.x, largest);
  result.converged = result.residual <= tol;
  return result;
}

double Solver::residual(const amg::Vector& b,
                        const amg::Vector& x, double scale) const {
  return relative_residual(impl->system_matrix(), b, x, scale);
}

}  // namespace brantel
