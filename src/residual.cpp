/*
 * Accumulates norms as scale * sqrt(ssq) and divides two of them. A non-finite value only clears a
 * flag, which merge carries along and residual_ratio turns into an exception.
 */
#include "residual.h"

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
    // After 3, adding 4 gives t = 0.75 and ssq = 0.5625 + 1, so the norm is 4 * 1.25 = 5. For the
    // first nonzero value t is 0, which wipes out the initial ssq of 1.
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
  // With no nonzero value, ssq is still 1 and must not be counted.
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

double residual_ratio(const ResidualSums& sums) {
  const char* non_finite =
      "The computed residual is non-finite; check the matrix";
  if (!sums.residual.finite || !sums.rhs.finite)
    throw std::runtime_error(non_finite);
  const double sr = sums.residual.scale, qr = sums.residual.ssq;
  const double sb = sums.rhs.scale, qb = sums.rhs.ssq;
  double result;
  if (sr == 0.0) {
    result = 0.0;
  } else if (sb != 0.0) {
    result = sr * (std::sqrt(qr / qb) / sb);
  } else {
    // A zero right-hand side leaves the absolute residual norm.
    result = sr * std::sqrt(qr);
  }
  if (!is_finite(result)) throw std::runtime_error(non_finite);
  return result;
}

}  // namespace brantel
