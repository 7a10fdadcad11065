#pragma once
// Vector and matrix kernels. Row loops run in parallel; every floating-point operation happens in a fixed
// order so that results do not depend on the thread count, except for inner products (see inner_product).

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include <omp.h>

#include "crs.h"

namespace brantel::amg {

using Vector = std::vector<double>;

// Sum of row i of A times x, in storage order from 0.
template <class Matrix>
inline double row_dot(const Matrix& A, std::ptrdiff_t i, const double* x) {
  double sum = 0;
  const auto* col = A.col.data();
  const auto* val = A.val.data();
  for (auto k = A.ptr[i], e = A.ptr[i + 1]; k < e; ++k) sum += val[k] * x[col[k]];
  return sum;
}

// y = alpha * A x + beta * y; y is not read when beta == 0.
template <class Matrix>
void spmv(double alpha, const Matrix& A, const Vector& x, double beta, Vector& y) {
  const std::ptrdiff_t n = A.nrows;
  const double* xp = x.data();
  double* yp = y.data();
  if (beta != 0) {
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < n; ++i) yp[i] = alpha * row_dot(A, i, xp) + beta * yp[i];
  } else {
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < n; ++i) yp[i] = alpha * row_dot(A, i, xp);
  }
}

// z = alpha * A x + beta * y (z distinct from y; beta != 0).
template <class Matrix>
void spmv(double alpha, const Matrix& A, const Vector& x, double beta, const Vector& y, Vector& z) {
  const std::ptrdiff_t n = A.nrows;
  const double* xp = x.data();
  const double* yp = y.data();
  double* zp = z.data();
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) zp[i] = alpha * row_dot(A, i, xp) + beta * yp[i];
}

// r = f - A x
template <class Matrix>
void residual(const Vector& f, const Matrix& A, const Vector& x, Vector& r) {
  const std::ptrdiff_t n = A.nrows;
  const double* xp = x.data();
  const double* fp = f.data();
  double* rp = r.data();
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) rp[i] = fp[i] - row_dot(A, i, xp);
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

inline void clear(Vector& x) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
  double* xp = x.data();
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) xp[i] = 0;
}

// Compensated (Kahan) sums of the terms a given function yields for i in [beg, end), in order; the function
// may also write vector entries, which is how a kernel fuses its update with the reduction that follows it.
struct KahanSum {
  double s = 0, c = 0;
  void add(double term) {
    const double d = term - c;
    const double t = s + d;
    c = (t - s) - d;
    s = t;
  }
};

// Sums terms(i) -> std::array<double, N> over i in [0, n), N sums at once. With one thread, one compensated sum
// per component. With T threads, each thread takes one contiguous block (the first n mod T threads one element
// longer) and the per-thread sums are added plainly, from 0, in thread order: the result depends only on the
// thread count.
template <std::size_t N, class Terms>
std::array<double, N> parallel_sums(std::ptrdiff_t n, Terms terms) {
  auto block = [&](std::ptrdiff_t beg, std::ptrdiff_t end) {
    std::array<KahanSum, N> acc{};
    for (std::ptrdiff_t i = beg; i < end; ++i) {
      const std::array<double, N> t = terms(i);
      for (std::size_t j = 0; j < N; ++j) acc[j].add(t[j]);
    }
    std::array<double, N> out{};
    for (std::size_t j = 0; j < N; ++j) out[j] = acc[j].s;
    return out;
  };
  const int max_threads = omp_get_max_threads();
  if (max_threads == 1) return block(0, n);
  std::vector<std::array<double, N>> partial(static_cast<std::size_t>(max_threads));
  int team = 1;
#pragma omp parallel
  {
    const std::ptrdiff_t nt = omp_get_num_threads();
    const std::ptrdiff_t tid = omp_get_thread_num();
    const auto [beg, end] = static_block(n, nt, tid);
    partial[tid] = block(beg, end);
    if (tid == 0) team = static_cast<int>(nt);
  }
  std::array<double, N> sum{};
  for (int t = 0; t < team; ++t)
    for (std::size_t j = 0; j < N; ++j) sum[j] += partial[t][j];
  return sum;
}

template <class Terms>
double parallel_sum(std::ptrdiff_t n, Terms term) {
  return parallel_sums<1>(n, [&](std::ptrdiff_t i) { return std::array<double, 1>{term(i)}; })[0];
}

inline double inner_product(const Vector& x, const Vector& y) {
  const double* xp = x.data();
  const double* yp = y.data();
  return parallel_sum(static_cast<std::ptrdiff_t>(x.size()), [=](std::ptrdiff_t i) { return xp[i] * yp[i]; });
}

inline double norm(const Vector& x) { return std::sqrt(std::fabs(inner_product(x, x))); }

}  // namespace brantel::amg
