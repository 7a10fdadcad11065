#pragma once
// Strength of connection and plain (one-pass, greedy) aggregation.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crs.h"

namespace brantel::amg {

struct Aggregates {
  static constexpr std::int64_t removed = -1;

  UninitVector<char> strong;          // per stored entry of the matrix
  UninitVector<std::int64_t> id;     // aggregate of each row, or `removed`
  std::int64_t count = 0;         // number of aggregates; 0 means the level cannot be coarsened
};

// First stored entry of each row whose column is the row itself (0 when there is none).
template <class Matrix>
UninitVector<double> diagonal(const Matrix& A) {
  const std::ptrdiff_t n = A.nrows;
  UninitVector<double> d(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(static)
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

// Entry (i, j), j != i, is strong when eps^2 * d_i * d_j < a_ij^2 (eps^2 rounded to float first).
template <class Matrix>
UninitVector<char> strong_connections(const Matrix& A, float eps_strong) {
  const double eps2 = static_cast<float>(eps_strong * eps_strong);
  const UninitVector<double> d = diagonal(A);
  const std::ptrdiff_t n = A.nrows;
  UninitVector<char> strong(static_cast<std::size_t>(A.nnz()));
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double di = eps2 * d[i];
    for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
      const std::ptrdiff_t j = A.col[k];
      const double a = A.val[k];
      strong[k] = j != i && di * d[j] < a * a;
    }
  }
  return strong;
}

template <class Matrix>
Aggregates plain_aggregates(const Matrix& A, float eps_strong) {
  constexpr std::int64_t undecided = -2;
  Aggregates agg;
  agg.strong = strong_connections(A, eps_strong);
  const std::ptrdiff_t n = A.nrows;
  const char* strong = agg.strong.data();
  agg.id.resize(static_cast<std::size_t>(n));
  std::int64_t* id = agg.id.data();

#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    bool any = false;
    for (auto k = A.ptr[i]; k < A.ptr[i + 1] && !any; ++k) any = strong[k];
    id[i] = any ? undecided : Aggregates::removed;
  }

  std::int64_t count = 0;
  std::vector<std::ptrdiff_t> neighbours;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (id[i] != undecided) continue;
    const std::int64_t current = count++;
    id[i] = current;
    neighbours.clear();
    for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
      const std::ptrdiff_t j = A.col[k];
      if (strong[k] && id[j] != Aggregates::removed) {
        id[j] = current;
        neighbours.push_back(j);
      }
    }
    for (const std::ptrdiff_t c : neighbours) {
      for (auto k = A.ptr[c]; k < A.ptr[c + 1]; ++k) {
        const std::ptrdiff_t j = A.col[k];
        if (strong[k] && id[j] == undecided) id[j] = current;
      }
    }
  }

  // A later aggregate may have taken every member of an earlier one: close the gaps in the numbering.
  std::vector<std::int64_t> renumber(static_cast<std::size_t>(count), 0);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    if (id[i] >= 0) renumber[id[i]] = 1;
  std::int64_t used = 0;
  for (auto& r : renumber) {
    const std::int64_t seen = r;
    r = used;
    used += seen;
  }
  if (used < count) {
    for (std::ptrdiff_t i = 0; i < n; ++i)
      if (id[i] >= 0) id[i] = renumber[id[i]];
  }
  agg.count = used;
  return agg;
}

}  // namespace brantel::amg
