#pragma once
// Vector and matrix kernels. Row loops run in parallel; every floating-point operation happens in a fixed
// order so that results do not depend on the thread count, except for inner products (see inner_product).
// Exact (exactness.h): every sum here keeps its order, and the blocks of the inner products are part of the result.

#include "exactness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <omp.h>

#include "crs.h"

namespace brantel::amg {

// Work vectors take their memory as the hierarchy's arrays do (see map_block), so that while a solver is
// set up they can come from memory the set-up has freed.
using Vector = UninitVector<double>;

// Sum of row i of A times x, in storage order from 0.
template <class Matrix>
inline double row_dot(const Matrix& A, std::ptrdiff_t i, const double* x) {
  double sum = 0;
  const auto* col = A.col.data();
  const auto* val = A.val.data();
  for (auto k = A.ptr[i], e = A.ptr[i + 1]; k < e; ++k) sum += val[k] * x[col[k]];
  return sum;
}

// Asks for the cache lines of `entries` elements at `data + from` onwards to be fetched. One core streams a matrix
// at little more than half the bandwidth it can reach unless the entries ahead are asked for early.
template <class T>
inline void prefetch(const T* data, std::ptrdiff_t from, std::ptrdiff_t entries) {
#if defined(__GNUC__)
  constexpr std::ptrdiff_t line = 64 / sizeof(T);
  for (std::ptrdiff_t k = from; k < from + entries; k += line) __builtin_prefetch(data + k);
#else
  (void)data;
  (void)from;
  (void)entries;
#endif
}

// How far ahead of the entries being summed row_dots asks for a matrix's entries.
constexpr std::ptrdiff_t prefetch_distance = 512;

// Calls emit(i, row_dot(A, i, x)) for i = beg ... end - 1 in order. Two rows are summed side by side: each
// keeps its own order of additions, and their chains of dependent additions overlap.
template <class Matrix, class Emit>
inline void row_dots(const Matrix& A, const double* x, std::ptrdiff_t beg, std::ptrdiff_t end, Emit emit) {
  const auto* ptr = A.ptr.data();
  const auto* col = A.col.data();
  const auto* val = A.val.data();
  // Entries asked for so far: everything below `fetched`, and never past the block's last entry.
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(ptr[end]);
  std::ptrdiff_t fetched = static_cast<std::ptrdiff_t>(ptr[beg]);
  std::ptrdiff_t i = beg;
  for (; i + 1 < end; i += 2) {
    auto k0 = ptr[i], k1 = ptr[i + 1];
    const auto e0 = k1, e1 = ptr[i + 2];
    const std::ptrdiff_t ahead = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(e1) + prefetch_distance, last);
    if (ahead > fetched) {
      prefetch(val, fetched, ahead - fetched);
      prefetch(col, fetched, ahead - fetched);
      fetched = ahead;
    }
    double s0 = 0, s1 = 0;
    for (; k0 < e0 && k1 < e1; ++k0, ++k1) {
      s0 += val[k0] * x[col[k0]];
      s1 += val[k1] * x[col[k1]];
    }
    for (; k0 < e0; ++k0) s0 += val[k0] * x[col[k0]];
    for (; k1 < e1; ++k1) s1 += val[k1] * x[col[k1]];
    emit(i, s0);
    emit(i + 1, s1);
  }
  if (i < end) emit(i, row_dot(A, i, x));
}

// Runs body(beg, end) on contiguous blocks of [0, n), one per thread, as OpenMP's static schedule cuts them;
// `work` is what the whole loop reads (see worth_a_team).
template <class Body>
void parallel_blocks(std::ptrdiff_t n, std::ptrdiff_t work, Body body) {
#pragma omp parallel if (worth_a_team(work))
  {
    const auto [beg, end] = static_block(n, omp_get_num_threads(), omp_get_thread_num());
    body(beg, end);
  }
}

// emit(i, row_dot(A, i, x)) for every row, rows in parallel.
template <class Matrix, class Emit>
void for_each_row_dot(const Matrix& A, const Vector& x, Emit emit) {
  const double* xp = x.data();
  parallel_blocks(A.nrows, A.nnz(), [&](std::ptrdiff_t beg, std::ptrdiff_t end) { row_dots(A, xp, beg, end, emit); });
}

// y = alpha * A x + beta * y; y is not read when beta == 0.
template <class Matrix>
void spmv(double alpha, const Matrix& A, const Vector& x, double beta, Vector& y) {
  double* yp = y.data();
  if (beta != 0)
    for_each_row_dot(A, x, [=](std::ptrdiff_t i, double sum) { yp[i] = alpha * sum + beta * yp[i]; });
  else
    for_each_row_dot(A, x, [=](std::ptrdiff_t i, double sum) { yp[i] = alpha * sum; });
}

// z = alpha * A x + beta * y (z distinct from y; beta != 0).
template <class Matrix>
void spmv(double alpha, const Matrix& A, const Vector& x, double beta, const Vector& y, Vector& z) {
  const double* yp = y.data();
  double* zp = z.data();
  for_each_row_dot(A, x, [=](std::ptrdiff_t i, double sum) { zp[i] = alpha * sum + beta * yp[i]; });
}

// r = f - A x
template <class Matrix>
void residual(const Vector& f, const Matrix& A, const Vector& x, Vector& r) {
  const double* fp = f.data();
  double* rp = r.data();
  for_each_row_dot(A, x, [=](std::ptrdiff_t i, double sum) { rp[i] = fp[i] - sum; });
}

// Whether every entry of x is zero.
inline bool all_zero(const Vector& x) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
  const double* xp = x.data();
  bool zero = true;
#pragma omp parallel for schedule(static) reduction(&& : zero) if (worth_a_team(n))
  for (std::ptrdiff_t i = 0; i < n; ++i) zero = zero && xp[i] == 0;
  return zero;
}

// y = a * x + b * y; y is not read when b == 0.
inline void axpby(double a, const Vector& x, double b, Vector& y) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(y.size());
  const double* xp = x.data();
  double* yp = y.data();
  if (b != 0) {
#pragma omp parallel for schedule(static) if (worth_a_team(n))
    for (std::ptrdiff_t i = 0; i < n; ++i) yp[i] = a * xp[i] + b * yp[i];
  } else {
#pragma omp parallel for schedule(static) if (worth_a_team(n))
    for (std::ptrdiff_t i = 0; i < n; ++i) yp[i] = a * xp[i];
  }
}

// r = f - A x at the start of a Krylov method. From x = 0 that is f itself, bit for bit when A's entries are
// finite (each product with a zero adds a zero to a sum that starts at zero), and the pass over A is skipped.
template <class Matrix>
void initial_residual(const Vector& f, const Matrix& A, const Vector& x, Vector& r) {
  if (all_zero(x))
    axpby(1, f, 0, r);
  else
    residual(f, A, x, r);
}

inline void clear(Vector& x) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
  double* xp = x.data();
#pragma omp parallel for schedule(static) if (worth_a_team(n))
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

// The compensated sums of one block. Everything it calls is compiled into it: otherwise the row loop it hands
// its sums to stays a call of its own, the sums live in memory, and each addition in their dependent chain waits
// for a store and a load (measured: a smoothing step with its inner product took twice as long).
template <std::size_t N, class Block>
[[gnu::flatten]] std::array<double, N> block_sums(std::ptrdiff_t beg, std::ptrdiff_t end, Block& block) {
  std::array<KahanSum, N> acc{};
  block(beg, end, [&](const std::array<double, N>& terms) {
    for (std::size_t j = 0; j < N; ++j) acc[j].add(terms[j]);
  });
  std::array<double, N> out{};
  for (std::size_t j = 0; j < N; ++j) out[j] = acc[j].s;
  return out;
}

// Compensated sums of N sequences at once over i in [0, n). block(beg, end, add) calls add(terms) with the
// std::array<double, N> of terms of each i in [beg, end), in order. With one thread, one compensated sum per
// component. With T threads, each thread takes one contiguous block (the first n mod T threads one element
// longer) and the per-thread sums are added plainly, from 0, in thread order: the result depends only on the
// thread count. With too little work for a team (see worth_a_team), the calling thread sums the same blocks one
// after the other.
template <std::size_t N, class Block>
std::array<double, N> parallel_block_sums(std::ptrdiff_t n, std::ptrdiff_t work, Block block) {
  const int max_threads = omp_get_max_threads();
  if (max_threads == 1) return block_sums<N>(0, n, block);
  std::vector<std::array<double, N>> partial(static_cast<std::size_t>(max_threads));
  int team = max_threads;
  if (!worth_a_team(work)) {
    for (int t = 0; t < team; ++t) {
      const auto [beg, end] = static_block(n, team, t);
      partial[t] = block_sums<N>(beg, end, block);
    }
  } else {
#pragma omp parallel
    {
      const std::ptrdiff_t nt = omp_get_num_threads();
      const std::ptrdiff_t tid = omp_get_thread_num();
      const auto [beg, end] = static_block(n, nt, tid);
      partial[tid] = block_sums<N>(beg, end, block);
      if (tid == 0) team = static_cast<int>(nt);
    }
  }
  std::array<double, N> sum{};
  for (int t = 0; t < team; ++t)
    for (std::size_t j = 0; j < N; ++j) sum[j] += partial[t][j];
  return sum;
}

// The same with terms(i) -> std::array<double, N> for each i.
template <std::size_t N, class Terms>
std::array<double, N> parallel_sums(std::ptrdiff_t n, Terms terms) {
  return parallel_block_sums<N>(n, n, [&](std::ptrdiff_t beg, std::ptrdiff_t end, auto add) {
    for (std::ptrdiff_t i = beg; i < end; ++i) add(terms(i));
  });
}

template <class Terms>
double parallel_sum(std::ptrdiff_t n, Terms term) {
  return parallel_sums<1>(n, [&](std::ptrdiff_t i) { return std::array<double, 1>{term(i)}; })[0];
}

// Compensated sums of terms(i, row_dot(A, i, x)) -> std::array<double, N> over the rows, as parallel_sums.
template <std::size_t N, class Matrix, class Terms>
std::array<double, N> parallel_row_sums(const Matrix& A, const Vector& x, Terms terms) {
  const double* xp = x.data();
  return parallel_block_sums<N>(A.nrows, A.nnz(), [&](std::ptrdiff_t beg, std::ptrdiff_t end, auto add) {
    row_dots(A, xp, beg, end, [&](std::ptrdiff_t i, double sum) { add(terms(i, sum)); });
  });
}

template <class Matrix, class Term>
double parallel_row_sum(const Matrix& A, const Vector& x, Term term) {
  return parallel_row_sums<1>(A, x, [&](std::ptrdiff_t i, double sum) {
    return std::array<double, 1>{term(i, sum)};
  })[0];
}

inline double inner_product(const Vector& x, const Vector& y) {
  const double* xp = x.data();
  const double* yp = y.data();
  return parallel_sum(static_cast<std::ptrdiff_t>(x.size()), [=](std::ptrdiff_t i) { return xp[i] * yp[i]; });
}

inline double norm(const Vector& x) { return std::sqrt(std::fabs(inner_product(x, x))); }

}  // namespace brantel::amg
