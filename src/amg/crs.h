#pragma once
// Compressed-row sparse matrix and the structural operations on it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace brantel::amg {

template <class Value = double, class Index = std::int64_t>
struct Crs {
  using value_type = Value;
  using index_type = Index;

  Index nrows = 0;
  Index ncols = 0;
  std::vector<Index> ptr;  // nrows + 1 row starts
  std::vector<Index> col;
  std::vector<Value> val;

  Crs() = default;
  Crs(Index nrows, Index ncols, std::vector<Index> ptr, std::vector<Index> col, std::vector<Value> val)
      : nrows(nrows), ncols(ncols), ptr(std::move(ptr)), col(std::move(col)), val(std::move(val)) {}

  Index nnz() const { return ptr.empty() ? 0 : ptr.back(); }

  std::size_t bytes() const {
    return sizeof(Index) * (ptr.capacity() + col.capacity()) + sizeof(Value) * val.capacity();
  }
};

// Sorts the entries of rows [ptr[i], ptr[i+1]) by column; stable, so equal columns keep their order.
template <class Value, class Index>
void sort_row(Index* col, Value* val, Index len) {
  if (len < 32) {
    for (Index j = 1; j < len; ++j) {
      const Index c = col[j];
      const Value v = val[j];
      Index k = j;
      for (; k > 0 && col[k - 1] > c; --k) {
        col[k] = col[k - 1];
        val[k] = val[k - 1];
      }
      col[k] = c;
      val[k] = v;
    }
    return;
  }
  std::vector<std::pair<Index, Value>> row(static_cast<std::size_t>(len));
  for (Index j = 0; j < len; ++j) row[j] = {col[j], val[j]};
  std::stable_sort(row.begin(), row.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (Index j = 0; j < len; ++j) {
    col[j] = row[j].first;
    val[j] = row[j].second;
  }
}

template <class Value, class Index>
void sort_rows(Crs<Value, Index>& A) {
#pragma omp parallel for schedule(dynamic, 1024)
  for (Index i = 0; i < A.nrows; ++i) {
    const Index beg = A.ptr[i];
    sort_row(A.col.data() + beg, A.val.data() + beg, A.ptr[i + 1] - beg);
  }
}

// Row k of the transpose lists the entries of column k in increasing row order.
template <class Value, class Index>
Crs<Value, Index> transpose(const Crs<Value, Index>& A) {
  Crs<Value, Index> T;
  T.nrows = A.ncols;
  T.ncols = A.nrows;
  T.ptr.assign(static_cast<std::size_t>(A.ncols) + 1, 0);
  const Index nnz = A.nnz();
  for (Index k = 0; k < nnz; ++k) ++T.ptr[A.col[k] + 1];
  std::partial_sum(T.ptr.begin(), T.ptr.end(), T.ptr.begin());
  T.col.resize(static_cast<std::size_t>(nnz));
  T.val.resize(static_cast<std::size_t>(nnz));
  std::vector<Index> cursor(T.ptr.begin(), T.ptr.end() - 1);
  for (Index i = 0; i < A.nrows; ++i) {
    for (Index k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
      const Index pos = cursor[A.col[k]]++;
      T.col[pos] = i;
      T.val[pos] = A.val[k];
    }
  }
  return T;
}

}  // namespace brantel::amg
