#pragma once
// Sparse matrix product C = A B, row by row: for each entry (k, a_ik) of row i of A in order and each entry
// (j, b_kj) of row k of B in order, a_ik * b_kj is added into column j of row i (a new column starts from 0).
// Nothing is dropped; each row of C is sorted by column at the end.

#include <cstddef>
#include <vector>

#include "crs.h"

namespace brantel::amg {

template <class MatrixA, class MatrixB>
MatrixB spgemm(const MatrixA& A, const MatrixB& B) {
  using Col = typename MatrixB::col_type;
  using Ptr = typename MatrixB::ptr_type;
  using Value = typename MatrixB::value_type;
  const std::ptrdiff_t nrows = A.nrows;
  MatrixB C;
  C.nrows = A.nrows;
  C.ncols = B.ncols;
  C.ptr.resize(static_cast<std::size_t>(A.nrows) + 1);
  C.ptr[0] = 0;

#pragma omp parallel
  {
    std::vector<std::ptrdiff_t> marker(static_cast<std::size_t>(B.ncols), -1);
#pragma omp for schedule(dynamic, 1024)
    for (std::ptrdiff_t i = 0; i < nrows; ++i) {
      Ptr count = 0;
      for (auto ka = A.ptr[i]; ka < A.ptr[i + 1]; ++ka) {
        const std::ptrdiff_t k = A.col[ka];
        for (auto kb = B.ptr[k]; kb < B.ptr[k + 1]; ++kb) {
          const Col j = B.col[kb];
          if (marker[j] != i) {
            marker[j] = i;
            ++count;
          }
        }
      }
      C.ptr[i + 1] = count;
    }
  }
  allocate_rows(C);

#pragma omp parallel
  {
    std::vector<Ptr> position(static_cast<std::size_t>(B.ncols), -1);
#pragma omp for schedule(dynamic, 1024)
    for (std::ptrdiff_t i = 0; i < nrows; ++i) {
      const Ptr row_beg = C.ptr[i];
      Ptr row_end = row_beg;
      for (auto ka = A.ptr[i]; ka < A.ptr[i + 1]; ++ka) {
        const std::ptrdiff_t k = A.col[ka];
        const Value a = A.val[ka];
        for (auto kb = B.ptr[k]; kb < B.ptr[k + 1]; ++kb) {
          const Col j = B.col[kb];
          const Value prod = a * B.val[kb];
          if (position[j] < row_beg) {
            position[j] = row_end;
            C.col[row_end] = j;
            C.val[row_end] = Value(0) + prod;
            ++row_end;
          } else {
            C.val[position[j]] += prod;
          }
        }
      }
      sort_row(C.col.data() + row_beg, C.val.data() + row_beg, row_end - row_beg);
    }
  }
  return C;
}

}  // namespace brantel::amg
