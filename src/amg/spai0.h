#pragma once
// SPAI-0 smoother: the diagonal M minimising ||I - M A||_F, M_i = a_ii / sum_j a_ij^2.

#include <cmath>
#include <cstddef>
#include <vector>

#include "crs.h"
#include "kernels.h"

namespace brantel::amg {

class Spai0 {
 public:
  // Its diagonal takes its block from `memory` (none: from the system).
  template <class Matrix>
  explicit Spai0(const Matrix& A, Recycler* memory = nullptr)
      : m_(array<double>(static_cast<std::size_t>(A.nrows), memory)) {
    const std::ptrdiff_t n = A.nrows;
    bool finite = true;
#pragma omp parallel for schedule(dynamic, 4096) reduction(&& : finite) if (worth_a_team(A.nnz()))
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      double num = 0, den = 0;
      for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
        const double a = A.val[k];
        const double abs_a = std::fabs(a);
        finite = finite & std::isfinite(a);
        den += abs_a * abs_a;
        if (A.col[k] == i) num += a;
      }
      m_[i] = (1 / den) * num;  // Exact (exactness.h): times the inverse, not num / den
    }
    finite_ = finite;
  }

  // Whether A held no infinity or NaN, so that apply_from_zero is the step from x = 0.
  bool finite() const { return finite_; }

  // One step x = x + M (f - A x), with t as scratch.
  template <class Matrix>
  void apply(const Matrix& A, const Vector& f, Vector& x, Vector& t) const {
    residual(f, A, x, t);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
    const double* m = m_.data();
    const double* tp = t.data();
    double* xp = x.data();
#pragma omp parallel for schedule(static) if (worth_a_team(n))
    for (std::ptrdiff_t i = 0; i < n; ++i) xp[i] = m[i] * tp[i] + xp[i];
  }

  // One step from x0 into x (x0 is left as it was): x = x0 + M (f - A x0).
  template <class Matrix>
  void apply_from(const Matrix& A, const Vector& f, const Vector& x0, Vector& x) const {
    const double* m = m_.data();
    const double* fp = f.data();
    const double* x0p = x0.data();
    double* xp = x.data();
    for_each_row_dot(A, x0, [=](std::ptrdiff_t i, double sum) { xp[i] = m[i] * (fp[i] - sum) + x0p[i]; });
  }

  // apply_from, returning inner_product(f, x) of the new x, summed on the way.
  template <class Matrix>
  double apply_from_dot(const Matrix& A, const Vector& f, const Vector& x0, Vector& x) const {
    const double* m = m_.data();
    const double* fp = f.data();
    const double* x0p = x0.data();
    double* xp = x.data();
    return parallel_row_sum(A, x0, [=](std::ptrdiff_t i, double sum) {
      const double xi = m[i] * (fp[i] - sum) + x0p[i];
      xp[i] = xi;
      return fp[i] * xi;
    });
  }

  // The step from x = 0, where f - A x is f itself: x = M f + 0, without reading x or A. Only valid when A
  // holds no infinity or NaN (A times zeros would then not be zero). Exact (exactness.h): the + 0.0 is the step's
  // own addition, which turns -0.0 into +0.0.
  void apply_from_zero(const Vector& f, Vector& x) const {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
    const double* m = m_.data();
    const double* fp = f.data();
    double* xp = x.data();
#pragma omp parallel for schedule(static) if (worth_a_team(n))
    for (std::ptrdiff_t i = 0; i < n; ++i) xp[i] = m[i] * fp[i] + 0.0;
  }

  std::size_t bytes() const { return sizeof(double) * m_.capacity(); }

 private:
  UninitVector<double> m_;
  bool finite_;
};

}  // namespace brantel::amg
