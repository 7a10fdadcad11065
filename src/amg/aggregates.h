#pragma once
// Strength of connection and plain (one-pass, greedy) aggregation.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crs.h"
#include "side_by_side.h"

namespace brantel::amg {

// Aggregates are numbered like columns, in 32 bits, which halves what the greedy pass and the prolongation
// read of them.
struct Aggregates {
  static constexpr std::int32_t removed = -1;
  static constexpr std::int32_t undecided = -2;  // only while aggregating

  UninitVector<char> strong;          // per stored entry of the matrix
  UninitVector<std::int32_t> id;      // aggregate of each row, or `removed`
  std::int64_t count = 0;             // number of aggregates; 0 means the level cannot be coarsened
};

// First stored entry of each row whose column is the row itself (0 when there is none).
template <class Matrix>
UninitVector<double> diagonal(const Matrix& A) {
  const std::ptrdiff_t n = A.nrows;
  UninitVector<double> d(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(dynamic, 4096)
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    d[i] = 0;
    for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
      if (A.col[k] == i) {
        d[i] = A.val[k];
        break;
      }
    }
  }
  return d;
}

// Entry (i, j), j != i, is strong when eps^2 * d_i * d_j < a_ij^2 (eps^2 rounded to float first). Also starts
// the aggregation: a row without a strong entry is removed, the others are undecided.
template <class Matrix>
Aggregates strong_connections(const Matrix& A, float eps_strong) {
  const double eps2 = static_cast<float>(eps_strong * eps_strong);
  const UninitVector<double> d = diagonal(A);
  const std::ptrdiff_t n = A.nrows;
  Aggregates agg;
  agg.strong.resize(static_cast<std::size_t>(A.nnz()));
  agg.id.resize(static_cast<std::size_t>(n));
  char* strong = agg.strong.data();
  std::int32_t* id = agg.id.data();
#pragma omp parallel for schedule(dynamic, 4096)
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double di = eps2 * d[i];
    bool any = false;
    for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
      const std::ptrdiff_t j = A.col[k];
      const double a = A.val[k];
      strong[k] = j != i && di * d[j] < a * a;
      any = any || strong[k];
    }
    id[i] = any ? Aggregates::undecided : Aggregates::removed;
  }
  return agg;
}

// The greedy pass, in row order; numbers are closed up where a later aggregate took every member of an
// earlier one.
template <class Matrix>
void greedy_aggregates(const Matrix& A, Aggregates& agg) {
  constexpr std::int32_t undecided = Aggregates::undecided;
  const std::ptrdiff_t n = A.nrows;
  const char* strong = agg.strong.data();
  std::int32_t* id = agg.id.data();
  UninitVector<std::int32_t> size;  // members of each aggregate
  std::int64_t emptied = 0;
  std::vector<std::ptrdiff_t> neighbours;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (id[i] != undecided) continue;
    const std::int32_t current = static_cast<std::int32_t>(size.size());
    size.push_back(1);
    id[i] = current;
    neighbours.clear();
    for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
      const std::ptrdiff_t j = A.col[k];
      if (!strong[k] || id[j] == Aggregates::removed) continue;
      const std::int32_t previous = id[j];
      if (previous != current) {
        if (previous >= 0 && --size[previous] == 0) ++emptied;
        id[j] = current;
        ++size[current];
      }
      neighbours.push_back(j);
    }
    for (const std::ptrdiff_t c : neighbours) {
      for (auto k = A.ptr[c]; k < A.ptr[c + 1]; ++k) {
        const std::ptrdiff_t j = A.col[k];
        if (strong[k] && id[j] == undecided) {
          id[j] = current;
          ++size[current];
        }
      }
    }
  }
  agg.count = static_cast<std::int64_t>(size.size());
  if (emptied > 0) {
    std::int32_t used = 0;
    for (auto& s : size) {
      const bool kept = s > 0;
      s = used;
      used += kept;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i)
      if (id[i] >= 0) id[i] = size[id[i]];
    agg.count = used;
  }
}

// `meanwhile` runs on another thread, when there is one, during the greedy pass, which is serial.
template <class Matrix, class Job>
Aggregates plain_aggregates(const Matrix& A, float eps_strong, Job&& meanwhile) {
  Aggregates agg = strong_connections(A, eps_strong);
  side_by_side([&] { greedy_aggregates(A, agg); }, meanwhile);
  return agg;
}

template <class Matrix>
Aggregates plain_aggregates(const Matrix& A, float eps_strong) {
  return plain_aggregates(A, eps_strong, [] {});
}

}  // namespace brantel::amg
