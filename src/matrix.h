#ifndef BRANTEL_MATRIX_H
#define BRANTEL_MATRIX_H

#include <cstdint>

#include "amg/allocator.h"

namespace brantel {

// Square sparse matrix in compressed-row form with 64-bit indices, in the
// engine's arrays, which it takes over.
struct Matrix {
  std::int64_t n = 0;
  amg::UninitVector<std::int64_t> ptr;  // n + 1 row pointers
  amg::UninitVector<std::int64_t> col;  // column of each stored entry
  amg::UninitVector<double> val;        // value of each stored entry

  // Builds the compressed-row form of a dgCMatrix from its slots Dim[0], p,
  // i and x, checking them on the way. Throws std::invalid_argument.
  static Matrix from_csc(std::uint64_t n, const int* p, std::uint64_t p_length,
                         const int* i, const double* x, std::uint64_t nnz);

  // Throws std::invalid_argument unless the record is a well-formed matrix
  // (sorted, in range, finite) with a nonzero diagonal in every row.
  void validate() const;
};

}  // namespace brantel

#endif
