#pragma once
// Strength of connection and plain (one-pass, greedy) aggregation.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "crs.h"
#include "fronts.h"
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
  std::ptrdiff_t reach = 0;           // the largest |i - j| of a strong entry (i, j)
};

// First stored entry of each row whose column is the row itself (0 when there is none).
template <class Matrix>
UninitVector<double> diagonal(const Matrix& A, Recycler* memory = nullptr) {
  const std::ptrdiff_t n = A.nrows;
  UninitVector<double> d = array<double>(static_cast<std::size_t>(n), memory);
#pragma omp parallel for schedule(dynamic, 4096) if (worth_a_team(A.nnz()))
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

// Entry (i, j), j != i, is strong when eps^2 * d_i * d_j < a_ij^2. Also starts the aggregation: a row without a
// strong entry is removed, the others are undecided. Exact (exactness.h): eps^2 is rounded to float, and the
// product is grouped as (eps^2 d_i) d_j.
template <class Matrix>
Aggregates strong_connections(const Matrix& A, float eps_strong, Recycler* memory = nullptr) {
  const double eps2 = static_cast<float>(eps_strong * eps_strong);
  const UninitVector<double> d = diagonal(A, memory);
  const std::ptrdiff_t n = A.nrows;
  Aggregates agg;
  agg.strong = array<char>(static_cast<std::size_t>(A.nnz()), memory);
  agg.id = array<std::int32_t>(static_cast<std::size_t>(n), memory);
  char* strong = agg.strong.data();
  std::int32_t* id = agg.id.data();
  std::ptrdiff_t reach = 0;
#pragma omp parallel for schedule(dynamic, 4096) reduction(max : reach) if (worth_a_team(A.nnz()))
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double di = eps2 * d[i];
    bool any = false;
    for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
      const std::ptrdiff_t j = A.col[k];
      const double a = A.val[k];
      strong[k] = j != i && di * d[j] < a * a;
      reach = std::max(reach, strong[k] ? std::abs(j - i) : 0);
      any = any || strong[k];
    }
    id[i] = any ? Aggregates::undecided : Aggregates::removed;
  }
  agg.reach = reach;
  return agg;
}

// How far the greedy pass has gone, for a thread that uses its aggregates on the way.
struct GreedyProgress {
  std::atomic<std::ptrdiff_t> rows{0};  // rows done
  std::atomic<std::int64_t> made{0};    // aggregates made by then (stored first)
  std::atomic<bool> failed{false};      // the pass stopped with an exception: nothing more will be done

  void publish(std::ptrdiff_t done, std::int64_t aggregates) {
    made.store(aggregates, std::memory_order_relaxed);
    rows.store(done, std::memory_order_release);
  }
};

// The greedy pass, in row order. Returns the members of each aggregate; one with none was emptied by later
// aggregates.
template <class Matrix>
UninitVector<std::int32_t> greedy_pass(const Matrix& A, Aggregates& agg, GreedyProgress& progress,
                                       Recycler* memory = nullptr) {
  constexpr std::int32_t undecided = Aggregates::undecided;
  const std::ptrdiff_t n = A.nrows;
  const char* strong = agg.strong.data();
  std::int32_t* id = agg.id.data();
  UninitVector<std::int32_t> size = array<std::int32_t>(memory);  // members of each aggregate
  std::vector<std::ptrdiff_t> neighbours;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (i % 256 == 0) progress.publish(i, static_cast<std::int64_t>(size.size()));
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
        if (previous >= 0) --size[previous];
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
  progress.publish(n, static_cast<std::int64_t>(size.size()));
  return size;
}

// Closes up the numbers where a later aggregate took every member of an earlier one.
inline void close_up_numbers(Aggregates& agg, UninitVector<std::int32_t>& size) {
  agg.count = static_cast<std::int64_t>(size.size());
  if (std::find(size.begin(), size.end(), 0) == size.end()) return;
  std::int32_t used = 0;
  for (auto& s : size) {
    const bool kept = s > 0;
    s = used;
    used += kept;
  }
  std::int32_t* id = agg.id.data();
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(agg.id.size());
  for (std::ptrdiff_t i = 0; i < n; ++i)
    if (id[i] >= 0) id[i] = size[id[i]];
  agg.count = used;
}

// The number of distinct aggregates among row i itself and its strong connections: the entries of row i of
// the prolongation. `mark` has a slot per aggregate and, at mark[-1], one for removed nodes; a slot holds the
// last row that met its aggregate. Written without branches on the data, which are hard to predict.
template <class Matrix, class Mark>
std::int32_t distinct_aggregates(const Matrix& A, const Aggregates& agg, std::ptrdiff_t i, Mark* mark) {
  const char* strong = agg.strong.data();
  const std::int32_t* id = agg.id.data();
  const Mark row = static_cast<Mark>(i);
  std::int32_t count = 0;
  for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
    const std::ptrdiff_t j = A.col[k];
    const std::int32_t c = j == i || strong[k] ? id[j] : Aggregates::removed;
    count += mark[c] != row;
    mark[c] = row;
  }
  return count - (mark[Aggregates::removed] == row);
}

// The counting of prolongation rows that follows the greedy pass: the pass writes nodes within its reach of
// the row it is at, so the aggregates a row reads are final once the pass is twice its reach beyond it.
template <class Matrix, class Ptr>
class RowCounts {
  using Mark = typename Matrix::col_type;  // a row number

 public:
  RowCounts(const Matrix& A, const Aggregates& agg, GreedyProgress& progress, Ptr* counts)
      : A_(A), agg_(agg), progress_(progress), counts_(counts) {
    fronts_.reset(0, A.nrows);
  }

  // Counts chunks of rows, upwards from the bottom or downwards from the top, each once the pass has made it
  // final, until the rows run out or the pass fails. Going down comes after the pass, and never waits.
  void count_rows(bool down) {
    std::vector<Mark> mark;
    std::ptrdiff_t beg, end;
    while (fronts_.claim(down, beg, end)) {
      const std::ptrdiff_t needed = std::min<std::ptrdiff_t>(A_.nrows, end + 2 * agg_.reach);
      while (progress_.rows.load(std::memory_order_acquire) < needed) {
        if (progress_.failed.load(std::memory_order_relaxed)) return;
        std::this_thread::yield();
      }
      count(beg, end, progress_.made.load(std::memory_order_relaxed), mark);
    }
  }

 private:
  void count(std::ptrdiff_t beg, std::ptrdiff_t end, std::int64_t made, std::vector<Mark>& mark) {
    if (mark.size() < static_cast<std::size_t>(made) + 1) mark.resize(static_cast<std::size_t>(made) + 1, -1);
    for (std::ptrdiff_t i = beg; i < end; ++i) counts_[i] = distinct_aggregates(A_, agg_, i, mark.data() + 1);
  }

  const Matrix& A_;
  const Aggregates& agg_;
  GreedyProgress& progress_;
  Ptr* counts_;
  Fronts fronts_;
};

// Aggregates of A; when `counts` is given, counts[i] gets the number of entries of row i of the prolongation
// (see distinct_aggregates). The greedy pass is serial: `meanwhile` runs on another thread, when there is one,
// and then counts rows behind the pass; the pass's thread counts from the top when it is done. (A second pass
// started halfway with the rows there undecided would not do: on a grid it never falls into step with the
// true one, whose pattern of aggregates arrives shifted.) Large arrays take their blocks from `memory`.
template <class Matrix, class Job, class Ptr = std::int64_t>
Aggregates plain_aggregates(const Matrix& A, float eps_strong, Job&& meanwhile, Ptr* counts = nullptr,
                            Recycler* memory = nullptr) {
  Aggregates agg = strong_connections(A, eps_strong, memory);
  GreedyProgress progress;
  RowCounts<Matrix, Ptr> rows(A, agg, progress, counts);
  UninitVector<std::int32_t> size;
  // One thread alone runs the second job first, so the rows' counts never wait for it.
  side_by_side(
      [&] {
        meanwhile();
        if (counts) rows.count_rows(false);
      },
      [&] {
        try {
          size = greedy_pass(A, agg, progress, memory);
        } catch (...) {
          progress.failed = true;
          throw;
        }
        if (counts) rows.count_rows(true);
      });
  // The counts do not change with the numbers, which never merge two aggregates.
  close_up_numbers(agg, size);
  return agg;
}

template <class Matrix>
Aggregates plain_aggregates(const Matrix& A, float eps_strong) {
  return plain_aggregates(A, eps_strong, [] {});
}

}  // namespace brantel::amg
