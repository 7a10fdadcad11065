#pragma once
// BiCGStab with right preconditioning.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "checkpoint.h"
#include "kernels.h"
#include "krylov_params.h"

namespace brantel::amg {

class BiCgStab {
 public:
  using Params = KrylovParams;

  // Its work vectors take their blocks from `memory` (none: from the system).
  explicit BiCgStab(std::size_t n, const Params& prm = Params(), Recycler* memory = nullptr)
      : prm_(prm),
        r_(zeros(n, memory)),
        rh_(zeros(n, memory)),
        p_(zeros(n, memory)),
        v_(zeros(n, memory)),
        t_(zeros(n, memory)),
        tmp_(zeros(n, memory)) {}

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
    initial_residual(rhs, A, x, r_);
    rh_ = r_;
    const double eps = std::max(norm_rhs * prm_.tol, prm_.abstol);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(rhs.size());
    double* xp = x.data();
    double* rp = r_.data();
    const double* rhp = rh_.data();
    double* vp = v_.data();
    double* tp = t_.data();
    const double* Tp = tmp_.data();
    double res = norm(r_);
    double rho = 0, alpha = 0, omega = 0;
    double rho_next = inner_product(r_, rh_);  // <r, rh> of the current r, ready for the next iteration
    std::size_t iter = 0;
    for (; res > eps && iter < prm_.maxiter; ++iter) {
      pass(checkpoint);
      const double rho_prev = rho;
      rho = rho_next;
      if (iter == 0) {
        p_ = r_;
      } else {
        if (rho_prev == 0) throw std::runtime_error("Zero rho in BiCGStab");
        update_direction((rho * alpha) / (rho_prev * omega), omega);
      }
      P.apply(p_, tmp_);
      // v = A T, fused with <rh, v>
      alpha = rho / parallel_row_sum(A, tmp_, [=](std::ptrdiff_t i, double vi) {
                vp[i] = vi;
                return rhp[i] * vi;
              });
      // x = alpha T + x and s = r - alpha v, fused with <s, s>; s takes r's place, as r is next formed from s.
      // Exact (exactness.h): x takes its two updates of an iteration in two passes, s is r + (-alpha) v.
      res = std::sqrt(std::fabs(parallel_sum(n, [&](std::ptrdiff_t i) {
        xp[i] = alpha * Tp[i] + xp[i];
        const double si = rp[i] + -alpha * vp[i];
        rp[i] = si;
        return si * si;
      })));
      if (res > eps) {
        const double* sp = rp;
        P.apply(r_, tmp_);
        // t = A T, fused with <t, s> and <t, t>
        const auto ts_tt = parallel_row_sums<2>(A, tmp_, [=](std::ptrdiff_t i, double ti) {
          tp[i] = ti;
          return std::array<double, 2>{ti * sp[i], ti * ti};
        });
        omega = ts_tt[0] / ts_tt[1];
        if (omega == 0) throw std::runtime_error("Zero omega in BiCGStab");
        // x = omega T + x and r = s - omega t, fused with <r, r> and <r, rh>
        const auto rr_rrh = parallel_sums<2>(n, [&](std::ptrdiff_t i) {
          xp[i] = omega * Tp[i] + xp[i];
          const double ri = sp[i] + -omega * tp[i];
          rp[i] = ri;
          return std::array<double, 2>{ri * ri, ri * rhp[i]};
        });
        res = std::sqrt(std::fabs(rr_rrh[0]));
        rho_next = rr_rrh[1];
      }
    }
    return {iter, res / norm_rhs};
  }

  std::size_t bytes() const {
    return sizeof(double) *
           (r_.capacity() + rh_.capacity() + p_.capacity() + v_.capacity() + t_.capacity() + tmp_.capacity());
  }

 private:
  // p = (r + (-beta omega) v) + beta p. Exact (exactness.h): this grouping.
  void update_direction(double beta, double omega) const {
    const double c = -beta * omega;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(p_.size());
    const double* r = r_.data();
    const double* v = v_.data();
    double* p = p_.data();
#pragma omp parallel for schedule(static) if (worth_a_team(n))
    for (std::ptrdiff_t i = 0; i < n; ++i) p[i] = (r[i] + c * v[i]) + beta * p[i];
  }

  Params prm_;
  mutable Vector r_, rh_, p_, v_, t_, tmp_;
};

}  // namespace brantel::amg
