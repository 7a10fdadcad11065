#pragma once
// Vector and matrix kernels. Row loops run in parallel; every floating-point operation happens in a fixed
// order so that results do not depend on the thread count, except for inner products (see inner_product).

#include <cmath>
#include <cstddef>
#include <vector>

#include <omp.h>

#include "crs.h"

namespace brantel::amg {

using Vector = std::vector<double>;

// y = alpha * A x + beta * y; y is not read when beta == 0.
template <class Value, class Index>
void spmv(double alpha, const Crs<Value, Index>& A, const Vector& x, double beta, Vector& y) {
  const Index* ptr = A.ptr.data();
  const Index* col = A.col.data();
  const Value* val = A.val.data();
  const double* xp = x.data();
  double* yp = y.data();
  const Index n = A.nrows;
  if (beta != 0) {
#pragma omp parallel for schedule(static)
    for (Index i = 0; i < n; ++i) {
      double sum = 0;
      for (Index k = ptr[i], e = ptr[i + 1]; k < e; ++k) sum += val[k] * xp[col[k]];
      yp[i] = alpha * sum + beta * yp[i];
    }
  } else {
#pragma omp parallel for schedule(static)
    for (Index i = 0; i < n; ++i) {
      double sum = 0;
      for (Index k = ptr[i], e = ptr[i + 1]; k < e; ++k) sum += val[k] * xp[col[k]];
      yp[i] = alpha * sum;
    }
  }
}

// r = f - A x
template <class Value, class Index>
void residual(const Vector& f, const Crs<Value, Index>& A, const Vector& x, Vector& r) {
  const Index* ptr = A.ptr.data();
  const Index* col = A.col.data();
  const Value* val = A.val.data();
  const double* xp = x.data();
  const double* fp = f.data();
  double* rp = r.data();
  const Index n = A.nrows;
#pragma omp parallel for schedule(static)
  for (Index i = 0; i < n; ++i) {
    double sum = 0;
    for (Index k = ptr[i], e = ptr[i + 1]; k < e; ++k) sum += val[k] * xp[col[k]];
    rp[i] = fp[i] - sum;
  }
}

// y = a * x + b * y; y is not read when b == 0.
inline void axpby(double a, const Vector& x, double b, Vector& y) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(y.size());
  const double* xp = x.data();
  double* yp = y.data();
  if (b != 0) {
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < n; ++i) yp[i] = a * xp[i] + b * yp[i];
  } else {
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < n; ++i) yp[i] = a * xp[i];
  }
}

// z = a * x + b * y; z is not read.
inline void axpbyz(double a, const Vector& x, double b, const Vector& y, Vector& z) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(z.size());
  const double* xp = x.data();
  const double* yp = y.data();
  double* zp = z.data();
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) zp[i] = a * xp[i] + b * yp[i];
}

inline void clear(Vector& x) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
  double* xp = x.data();
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) xp[i] = 0;
}

// Compensated (Kahan) sum of x_i * y_i over [beg, end).
inline double compensated_dot(const double* x, const double* y, std::ptrdiff_t beg, std::ptrdiff_t end) {
  double s = 0, c = 0;
  for (std::ptrdiff_t i = beg; i < end; ++i) {
    const double d = x[i] * y[i] - c;
    const double t = s + d;
    c = (t - s) - d;
    s = t;
  }
  return s;
}

// Each thread takes one contiguous block (the first n mod T threads one element longer), sums it with
// compensation, and the partial sums are added in thread order: the result depends on the thread count only.
inline double inner_product(const Vector& x, const Vector& y) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
  const int max_threads = omp_get_max_threads();
  if (max_threads == 1) return compensated_dot(x.data(), y.data(), 0, n);
  std::vector<double> partial(static_cast<std::size_t>(max_threads), 0.0);
  int team = 1;
#pragma omp parallel
  {
    const std::ptrdiff_t nt = omp_get_num_threads();
    const std::ptrdiff_t tid = omp_get_thread_num();
    const std::ptrdiff_t chunk = n / nt, extra = n % nt;
    const std::ptrdiff_t beg = tid * chunk + (tid < extra ? tid : extra);
    const std::ptrdiff_t end = beg + chunk + (tid < extra ? 1 : 0);
    partial[tid] = compensated_dot(x.data(), y.data(), beg, end);
    if (tid == 0) team = static_cast<int>(nt);
  }
  double sum = 0;
  for (int t = 0; t < team; ++t) sum += partial[t];
  return sum;
}

inline double norm(const Vector& x) { return std::sqrt(std::fabs(inner_product(x, x))); }

}  // namespace brantel::amg
