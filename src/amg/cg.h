#pragma once
// Preconditioned conjugate gradients.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "kernels.h"

namespace brantel::amg {

class Cg {
 public:
  struct Params {
    std::size_t maxiter = 100;                  // iteration limit
    double tol = 1e-8;                          // relative tolerance on the residual norm
    double abstol = 2.2250738585072014e-308;    // absolute tolerance
  };

  explicit Cg(std::size_t n) : Cg(n, Params()) {}
  Cg(std::size_t n, const Params& prm) : prm_(prm), r_(n), s_(n), p_(n), q_(n) {}

  // x holds the initial guess on entry. Returns the iterations done and the relative residual estimate.
  template <class Matrix, class Precond>
  std::pair<std::size_t, double> operator()(const Matrix& A, const Precond& P, const Vector& rhs, Vector& x) const {
    const double norm_rhs = norm(rhs);
    if (norm_rhs < 4.440892098500626e-16) {
      clear(x);
      return {0, norm_rhs};
    }
    const double eps = std::max(prm_.tol * norm_rhs, prm_.abstol);
    residual(rhs, A, x, r_);
    double res = norm(r_);
    double rho = 0, rho_prev = 0;
    std::size_t iter = 0;
    for (; iter < prm_.maxiter && res > eps; ++iter) {
      P.apply(r_, s_);
      rho_prev = rho;
      rho = inner_product(r_, s_);
      axpby(1, s_, iter == 0 ? 0.0 : rho / rho_prev, p_);
      spmv(1.0, A, p_, 0.0, q_);
      const double alpha = rho / inner_product(q_, p_);
      axpby(alpha, p_, 1, x);
      axpby(-alpha, q_, 1, r_);
      res = norm(r_);
    }
    return {iter, res / norm_rhs};
  }

  std::size_t bytes() const {
    return sizeof(double) * (r_.capacity() + s_.capacity() + p_.capacity() + q_.capacity());
  }

 private:
  Params prm_;
  mutable Vector r_, s_, p_, q_;
};

}  // namespace brantel::amg
