#ifndef BRANTEL_RESIDUAL_H
#define BRANTEL_RESIDUAL_H

#include <cstdint>
#include <vector>

#include "amg/crs.h"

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

// ||b - A x|| / ||b||, with b and x first scaled by the power of two that
// brings `scale` (the largest magnitude in b, or 0) into [0.5, 1). Each row
// is summed in extended precision. Returns 0 when the residual is zero.
// Throws std::runtime_error when the result, or any entry on the way, is not
// finite.
double relative_residual(const amg::Crs<double, std::int64_t>& A,
                         const std::vector<double>& b,
                         const std::vector<double>& x, double scale);

}  // namespace brantel

#endif
