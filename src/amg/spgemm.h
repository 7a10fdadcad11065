#pragma once
// Sparse matrix product C = A B, row by row: for each entry (k, a_ik) of row i of A in order and each entry
// (j, b_kj) of row k of B in order, a_ik * b_kj is added into column j of row i (a new column starts from 0).
// Nothing is dropped; each row of C is sorted by column at the end.

#include <cstddef>
#include <vector>

#include "crs.h"

namespace brantel::amg {

template <class Value, class Index>
Crs<Value, Index> spgemm(const Crs<Value, Index>& A, const Crs<Value, Index>& B) {
  Crs<Value, Index> C;
  C.nrows = A.nrows;
  C.ncols = B.ncols;
  C.ptr.assign(static_cast<std::size_t>(A.nrows) + 1, 0);

#pragma omp parallel
  {
    std::vector<Index> marker(static_cast<std::size_t>(B.ncols), -1);
#pragma omp for schedule(dynamic, 1024)
    for (Index i = 0; i < A.nrows; ++i) {
      Index count = 0;
      for (Index ka = A.ptr[i]; ka < A.ptr[i + 1]; ++ka) {
        const Index k = A.col[ka];
        for (Index kb = B.ptr[k]; kb < B.ptr[k + 1]; ++kb) {
          const Index j = B.col[kb];
          if (marker[j] != i) {
            marker[j] = i;
            ++count;
          }
        }
      }
      C.ptr[i + 1] = count;
    }
  }
  for (Index i = 0; i < A.nrows; ++i) C.ptr[i + 1] += C.ptr[i];
  C.col.resize(static_cast<std::size_t>(C.ptr.back()));
  C.val.resize(static_cast<std::size_t>(C.ptr.back()));

#pragma omp parallel
  {
    std::vector<Index> position(static_cast<std::size_t>(B.ncols), -1);
#pragma omp for schedule(dynamic, 1024)
    for (Index i = 0; i < A.nrows; ++i) {
      const Index row_beg = C.ptr[i];
      Index row_end = row_beg;
      for (Index ka = A.ptr[i]; ka < A.ptr[i + 1]; ++ka) {
        const Index k = A.col[ka];
        const Value a = A.val[ka];
        for (Index kb = B.ptr[k]; kb < B.ptr[k + 1]; ++kb) {
          const Index j = B.col[kb];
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
