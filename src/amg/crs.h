#pragma once
// Compressed-row sparse matrix and the structural operations on it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <omp.h>

#include "allocator.h"
#include "fronts.h"

namespace brantel::amg {

// Column indices of type Col, row starts of type Ptr. Matrices come in with 64-bit columns; the hierarchy
// stores 32-bit columns, which move a quarter less memory per entry in every product.
template <class Value = double, class Col = std::int64_t, class Ptr = std::int64_t,
          template <class> class Array = UninitVector>
struct Crs {
  using value_type = Value;
  using col_type = Col;
  using ptr_type = Ptr;

  std::int64_t nrows = 0;
  std::int64_t ncols = 0;
  Array<Ptr> ptr;  // nrows + 1 row starts
  Array<Col> col;
  Array<Value> val;

  Crs() = default;
  // An empty matrix whose arrays take their large blocks from `memory`.
  explicit Crs(Recycler* memory)
      : ptr(array<Ptr, Array>(memory)), col(array<Col, Array>(memory)), val(array<Value, Array>(memory)) {}
  Crs(std::int64_t nrows, std::int64_t ncols, Array<Ptr> ptr, Array<Col> col, Array<Value> val)
      : nrows(nrows), ncols(ncols), ptr(std::move(ptr)), col(std::move(col)), val(std::move(val)) {}

  std::int64_t nnz() const { return ptr.empty() ? 0 : static_cast<std::int64_t>(ptr.back()); }

  std::size_t bytes() const {
    return sizeof(Ptr) * ptr.capacity() + sizeof(Col) * col.capacity() + sizeof(Value) * val.capacity();
  }
};

// The finest level: the input's row starts and values, taken over, with narrowed columns.
using FineMatrix = Crs<double, std::int32_t, std::int64_t>;
// The levels and transfer operators the engine builds.
using CoarseMatrix = FineMatrix;

// Sorts one row's entries by column; stable, so equal columns keep their order. Exact (exactness.h): the order of a
// row's entries is the order of its sums.
template <class Value, class Col>
void sort_row(Col* col, Value* val, std::ptrdiff_t len) {
  if (len < 32) {
    for (std::ptrdiff_t j = 1; j < len; ++j) {
      const Col c = col[j];
      const Value v = val[j];
      std::ptrdiff_t k = j;
      for (; k > 0 && col[k - 1] > c; --k) {
        col[k] = col[k - 1];
        val[k] = val[k - 1];
      }
      col[k] = c;
      val[k] = v;
    }
    return;
  }
  std::vector<std::pair<Col, Value>> row(static_cast<std::size_t>(len));
  for (std::ptrdiff_t j = 0; j < len; ++j) row[j] = {col[j], val[j]};
  std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::ptrdiff_t j = 0; j < len; ++j) {
    col[j] = row[j].first;
    val[j] = row[j].second;
  }
}

// First step of a two-pass build: a matrix of the given shape with ptr[0] = 0, whose ptr[i + 1] is then set to
// the entry count of row i. Its arrays take their large blocks from `memory`.
template <class Matrix>
Matrix counted_rows(std::int64_t nrows, std::int64_t ncols, Recycler* memory = nullptr) {
  Matrix M(memory);
  M.nrows = nrows;
  M.ncols = ncols;
  M.ptr.resize(static_cast<std::size_t>(nrows) + 1);
  M.ptr[0] = 0;
  return M;
}

// Turns the entry counts in ptr (ptr[i + 1] for row i) into row starts.
template <class Matrix>
void counts_to_starts(Matrix& M) {
  for (std::int64_t i = 0; i < M.nrows; ++i) M.ptr[i + 1] += M.ptr[i];
}

// Second pass of a two-pass build: ptr[i + 1] holds the entry count of row i; turns the counts into row
// starts and sizes the entry arrays (left uninitialised, for the fill pass).
template <class Matrix>
void allocate_rows(Matrix& M) {
  counts_to_starts(M);
  M.col.resize(static_cast<std::size_t>(M.ptr.back()));
  M.val.resize(static_cast<std::size_t>(M.ptr.back()));
}

// Loops over less work than this run on the calling thread alone, the work being the entries a loop reads: a
// vector's, or a matrix's stored entries. Starting a team and waiting for all of it at the end costs more than
// such a loop saves, and every wait is a chance to be held up by a thread that has lost its core to another
// process. A V-cycle's coarsest levels are that small.
constexpr std::ptrdiff_t team_work = 16384;
inline bool worth_a_team(std::ptrdiff_t work) { return work >= team_work; }

// Contiguous block [beg, end) of [0, n) for thread `tid` of `nt`, like OpenMP's static schedule.
inline std::pair<std::ptrdiff_t, std::ptrdiff_t> static_block(std::ptrdiff_t n, std::ptrdiff_t nt,
                                                              std::ptrdiff_t tid) {
  const std::ptrdiff_t chunk = n / nt, extra = n % nt;
  const std::ptrdiff_t beg = tid * chunk + std::min(tid, extra);
  return {beg, beg + chunk + (tid < extra ? 1 : 0)};
}

// Row k of the transpose lists the entries of column k in increasing row order (Exact (exactness.h): whichever
// thread writes them). Each thread counts the
// entries of its block of rows; the blocks of threads 2s and 2s + 1 make segment s, whose entries take
// their places in every row of the transpose after those of the segments above. In a segment, one thread
// fills its part of each row from the front, taking rows upwards, and the other from the back, taking rows
// downwards, until they meet: memory is not equally fast everywhere, and a fixed share would wait for the
// slower thread.
template <class Matrix>
Matrix transpose(const Matrix& A, Recycler* memory = nullptr) {
  using Ptr = typename Matrix::ptr_type;
  using Col = typename Matrix::col_type;
  Matrix T(memory);
  T.nrows = A.ncols;
  T.ncols = A.nrows;
  const std::ptrdiff_t ncols = A.ncols;
  const int max_threads = omp_get_max_threads();
  UninitVector<Ptr> offset = array<Ptr>(static_cast<std::size_t>(max_threads) * static_cast<std::size_t>(ncols), memory);
  std::vector<Fronts> fronts(static_cast<std::size_t>(max_threads + 1) / 2);
  T.ptr.resize(static_cast<std::size_t>(ncols) + 1);
  T.col.resize(static_cast<std::size_t>(A.nnz()));
  T.val.resize(static_cast<std::size_t>(A.nnz()));
#pragma omp parallel if (worth_a_team(A.nnz()))
  {
    const std::ptrdiff_t nt = omp_get_num_threads(), tid = omp_get_thread_num();
    const auto [beg, end] = static_block(A.nrows, nt, tid);
    Ptr* count = offset.data() + tid * ncols;
    std::fill(count, count + ncols, Ptr(0));
    for (std::ptrdiff_t k = A.ptr[beg]; k < static_cast<std::ptrdiff_t>(A.ptr[end]); ++k) ++count[A.col[k]];
#pragma omp barrier
#pragma omp single
    {
      // Thread 2s's cursors start at the front of segment s's part of each row, thread 2s + 1's at its back.
      Ptr pos = 0;
      for (std::ptrdiff_t c = 0; c < ncols; ++c) {
        T.ptr[c] = pos;
        for (std::ptrdiff_t up = 0; up < nt; up += 2) {
          Ptr& front = offset[up * ncols + c];
          const Ptr segment_begin = pos;
          pos += front;
          if (up + 1 < nt) {
            Ptr& back = offset[(up + 1) * ncols + c];
            pos += back;
            back = pos;
          }
          front = segment_begin;
        }
      }
      T.ptr[ncols] = pos;
      for (std::ptrdiff_t up = 0; up < nt; up += 2)
        fronts[up / 2].reset(static_block(A.nrows, nt, up).first,
                             static_block(A.nrows, nt, std::min(up + 1, nt - 1)).second);
    }
    Ptr* cursor = offset.data() + tid * ncols;
    Fronts& shared = fronts[tid / 2];
    const bool down = tid % 2 == 1;
    std::ptrdiff_t first, last;
    while (shared.claim(down, first, last)) {
      if (down) {
        for (std::ptrdiff_t i = last - 1; i >= first; --i) {
          for (std::ptrdiff_t k = A.ptr[i + 1] - 1; k >= static_cast<std::ptrdiff_t>(A.ptr[i]); --k) {
            const Ptr pos = --cursor[A.col[k]];
            T.col[pos] = static_cast<Col>(i);
            T.val[pos] = A.val[k];
          }
        }
      } else {
        for (std::ptrdiff_t i = first; i < last; ++i) {
          for (std::ptrdiff_t k = A.ptr[i]; k < static_cast<std::ptrdiff_t>(A.ptr[i + 1]); ++k) {
            const Ptr pos = cursor[A.col[k]]++;
            T.col[pos] = static_cast<Col>(i);
            T.val[pos] = A.val[k];
          }
        }
      }
    }
  }
  return T;
}

}  // namespace brantel::amg
