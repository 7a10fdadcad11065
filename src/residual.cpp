#include "residual.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "finite.h"

namespace brantel {

void ScaledSumOfSquares::add(double v) {
  if (!is_finite(v)) {
    finite = false;
    return;
  }
  if (v == 0.0) return;
  const double magnitude = std::fabs(v);
  if (magnitude > scale) {
    const double t = scale / magnitude;
    ssq = ssq * t;
    ssq = ssq * t;
    scale = magnitude;
    ssq = ssq + 1.0;
  } else {
    const double t = v / scale;
    ssq = ssq + t * t;
  }
}

void ScaledSumOfSquares::merge(const ScaledSumOfSquares& other) {
  finite = finite && other.finite;
  if (other.scale == 0.0) return;
  if (other.scale > scale) {
    const double t = scale / other.scale;
    ssq = ssq * t;
    ssq = ssq * t;
    scale = other.scale;
    ssq = ssq + other.ssq;
  } else {
    const double t = other.scale / scale;
    ssq = ssq + (other.ssq * t) * t;
  }
}

namespace {

struct RowSums {
  ScaledSumOfSquares residual;
  ScaledSumOfSquares rhs;

  void merge(const RowSums& other) {
    residual.merge(other.residual);
    rhs.merge(other.rhs);
  }
};

// Rows [begin, end) of the scaled residual and the scaled b, in row order.
void add_rows(const amg::Crs<double, std::int64_t>& A,
              const std::vector<double>& b, const std::vector<double>& xs,
              int exponent, std::int64_t begin, std::int64_t end,
              RowSums& sums) {
  for (std::int64_t i = begin; i < end; ++i) {
    const double bi = std::ldexp(b[i], -exponent);
    long double s = 0.0L;
    for (std::int64_t k = A.ptr[i]; k < A.ptr[i + 1]; ++k)
      s += static_cast<long double>(A.val[k]) *
           static_cast<long double>(xs[A.col[k]]);
    const double ri = static_cast<double>(static_cast<long double>(bi) - s);
    sums.residual.add(ri);
    sums.rhs.add(bi);
  }
}

[[noreturn]] void non_finite() {
  throw std::runtime_error(
      "The computed residual is non-finite; check the matrix");
}

}  // namespace

double relative_residual(const amg::Crs<double, std::int64_t>& A,
                         const std::vector<double>& b,
                         const std::vector<double>& x, double scale) {
  int exponent = 0;
  if (scale != 0.0) std::frexp(scale, &exponent);

  std::vector<double> xs(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) xs[i] = std::ldexp(x[i], -exponent);

  const std::int64_t n = A.nrows;
  RowSums total;
  if (n < residual_blocked_from) {
    add_rows(A, b, xs, exponent, 0, n, total);
  } else {
    const std::int64_t blocks =
        (n + residual_block_rows - 1) / residual_block_rows;
    std::vector<RowSums> partials(blocks);
#pragma omp parallel for schedule(static) if (omp_get_max_threads() > 1)
    for (std::int64_t k = 0; k < blocks; ++k) {
      const std::int64_t begin = k * residual_block_rows;
      const std::int64_t end = std::min(n, begin + residual_block_rows);
      add_rows(A, b, xs, exponent, begin, end, partials[k]);
    }
    for (const RowSums& partial : partials) total.merge(partial);
  }

  if (!total.residual.finite || !total.rhs.finite) non_finite();
  const double sr = total.residual.scale, qr = total.residual.ssq;
  const double sb = total.rhs.scale, qb = total.rhs.ssq;
  double result;
  if (sr == 0.0) {
    result = 0.0;
  } else if (sb != 0.0) {
    result = sr * (std::sqrt(qr / qb) / sb);
  } else {
    result = sr * std::sqrt(qr);
  }
  if (!is_finite(result)) non_finite();
  return result;
}

}  // namespace brantel
