#pragma once
// Preconditioned conjugate gradients.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "checkpoint.h"
#include "kernels.h"
#include "krylov_params.h"

namespace brantel::amg {

class Cg {
 public:
  using Params = KrylovParams;

  // Its work vectors take their blocks from `memory` (none: from the system).
  explicit Cg(std::size_t n, const Params& prm = Params(), Recycler* memory = nullptr)
      : prm_(prm), r_(zeros(n, memory)), s_(zeros(n, memory)), p_(zeros(n, memory)) {}

  // x holds the initial guess on entry. Returns the iterations done and the relative residual estimate. The
  // checkpoint is passed before every iteration.
  template <class Matrix, class Precond>
  std::pair<std::size_t, double> operator()(const Matrix& A, const Precond& P, const Vector& rhs, Vector& x,
                                            const Checkpoint& checkpoint = Checkpoint()) const {
    const double norm_rhs = norm(rhs);
    if (norm_rhs < zero_rhs_norm) {
      clear(x);
      return {0, norm_rhs};
    }
    const double eps = std::max(prm_.tol * norm_rhs, prm_.abstol);
    initial_residual(rhs, A, x, r_);
    double res = norm(r_);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(rhs.size());
    double* xp = x.data();
    double* rp = r_.data();
    const double* pp = p_.data();
    double* qp = s_.data();  // q = A p takes the place of s = M^-1 r, which p has taken in
    double rho = 0, rho_prev = 0;
    std::size_t iter = 0;
    for (; iter < prm_.maxiter && res > eps; ++iter) {
      pass(checkpoint);
      rho_prev = rho;
      rho = precondition(P, r_, s_);
      axpby(1, s_, iter == 0 ? 0.0 : rho / rho_prev, p_);
      // q = A p, fused with <q, p>
      const double qp_dot = parallel_row_sum(A, p_, [=](std::ptrdiff_t i, double qi) {
        qp[i] = qi;
        return qi * pp[i];
      });
      const double alpha = rho / qp_dot;
      // x = alpha p + x and r = -alpha q + r, fused with <r, r>. Exact (exactness.h): r adds (-alpha) q.
      res = std::sqrt(std::fabs(parallel_sum(n, [&](std::ptrdiff_t i) {
        xp[i] = alpha * pp[i] + xp[i];
        const double ri = -alpha * qp[i] + rp[i];
        rp[i] = ri;
        return ri * ri;
      })));
    }
    return {iter, res / norm_rhs};
  }

  std::size_t bytes() const {
    return sizeof(double) * (r_.capacity() + s_.capacity() + p_.capacity());
  }

 private:
  // s = M^-1 r, returning <r, s>; a preconditioner that can sum the product on its way is left to do so.
  template <class Precond>
  static double precondition(const Precond& P, const Vector& r, Vector& s) {
    if constexpr (has_apply_dot<Precond>::value) {
      return P.apply_dot(r, s);
    } else {
      P.apply(r, s);
      return inner_product(r, s);
    }
  }

  template <class Precond, class = void>
  struct has_apply_dot : std::false_type {};
  template <class Precond>
  struct has_apply_dot<Precond, std::void_t<decltype(std::declval<const Precond&>().apply_dot(
                                    std::declval<const Vector&>(), std::declval<Vector&>()))>>
      : std::true_type {};

  Params prm_;
  mutable Vector r_, s_, p_;
};

}  // namespace brantel::amg
