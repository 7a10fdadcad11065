#ifndef BRANTEL_RESIDUAL_H
#define BRANTEL_RESIDUAL_H

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "amg/kernels.h"

namespace brantel {

// Running Euclidean norm scale * sqrt(ssq) of a sequence of values, kept
// clear of overflow and underflow by rescaling to the largest magnitude seen.
struct ScaledSumOfSquares {
  double scale = 0.0;
  double ssq = 1.0;
  bool finite = true;

  // Adds one value; a NaN or an infinity only clears `finite`.
  void add(double v);
  // Adds the values summarised by another accumulator.
  void merge(const ScaledSumOfSquares& other);
};

// Rows per block, and the row count from which the rows are cut into blocks
// that threads share. The blocks are merged in a fixed order, so the result
// has the same bits for any thread count.
constexpr std::int64_t residual_block_rows = 4096;
constexpr std::int64_t residual_blocked_from = 32768;

// The residual and the right-hand side of a range of rows.
struct ResidualSums {
  ScaledSumOfSquares residual;
  ScaledSumOfSquares rhs;

  void merge(const ResidualSums& other) {
    residual.merge(other.residual);
    rhs.merge(other.rhs);
  }
};

// ||r|| / ||b|| from the sums; throws std::runtime_error when not finite.
double residual_ratio(const ResidualSums& sums);

// Adds rows [begin, end) of b * 2^-exponent - A xs, each row summed in
// extended precision, in row order. `CrsMatrix` is any compressed-row matrix
// with fields nrows, ptr, col and val.
template <class CrsMatrix>
void add_residual_rows(const CrsMatrix& A, const amg::Vector& b,
                       const amg::Vector& xs, int exponent,
                       std::int64_t begin, std::int64_t end,
                       ResidualSums& sums) {
  for (std::int64_t i = begin; i < end; ++i) {
    const double bi = std::ldexp(b[i], -exponent);
    long double s = 0.0L;
    for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k)
      s += static_cast<long double>(A.val[k]) *
           static_cast<long double>(xs[A.col[k]]);
    const double ri = static_cast<double>(static_cast<long double>(bi) - s);
    sums.residual.add(ri);
    sums.rhs.add(bi);
  }
}

// ||b - A x|| / ||b||, with b and x first scaled by the power of two that
// brings `scale` (the largest magnitude in b, or 0) into [0.5, 1). Returns 0
// when the residual is zero. Throws std::runtime_error when the result, or
// any entry on the way, is not finite.
template <class CrsMatrix>
double relative_residual(const CrsMatrix& A, const amg::Vector& b,
                         const amg::Vector& x, double scale) {
  int exponent = 0;
  if (scale != 0.0) std::frexp(scale, &exponent);

  amg::Vector xs(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    xs[i] = std::ldexp(x[i], -exponent);

  const std::int64_t n = A.nrows;
  ResidualSums total;
  if (n < residual_blocked_from) {
    add_residual_rows(A, b, xs, exponent, 0, n, total);
    return residual_ratio(total);
  }
  const std::int64_t blocks =
      (n + residual_block_rows - 1) / residual_block_rows;
  std::vector<ResidualSums> partials(blocks);
#pragma omp parallel for schedule(static) if (omp_get_max_threads() > 1)
  for (std::int64_t k = 0; k < blocks; ++k) {
    const std::int64_t begin = k * residual_block_rows;
    const std::int64_t end = std::min(n, begin + residual_block_rows);
    add_residual_rows(A, b, xs, exponent, begin, end, partials[k]);
  }
  for (const ResidualSums& partial : partials) total.merge(partial);
  return residual_ratio(total);
}

}  // namespace brantel

#endif
