// transpose: row k of the result lists column k's entries in increasing row order (equal columns of one row
// in their order), whatever the thread count and wherever the two threads sharing a segment meet.
#include <random>

#include "amg/crs.h"
#include "support.h"

namespace brantel::test {
namespace {

using amg::CoarseMatrix;

// Rows of 0 to 5 entries in random columns, some repeated within a row, and some columns left empty.
CoarseMatrix random_rows(std::int64_t nrows, std::int64_t ncols, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int32_t> column(0, static_cast<std::int32_t>(ncols / 2));
  std::uniform_int_distribution<int> width(0, 5);
  CoarseMatrix A;
  A.nrows = nrows;
  A.ncols = ncols;
  A.ptr.push_back(0);
  for (std::int64_t i = 0; i < nrows; ++i) {
    for (int e = width(rng); e > 0; --e) {
      A.col.push_back(2 * column(rng) % static_cast<std::int32_t>(ncols));
      A.val.push_back(static_cast<double>(A.val.size()));  // tells the entries apart
    }
    A.ptr.push_back(static_cast<std::int64_t>(A.col.size()));
  }
  return A;
}

CoarseMatrix plain_transpose(const CoarseMatrix& A) {
  CoarseMatrix T;
  T.nrows = A.ncols;
  T.ncols = A.nrows;
  T.ptr.push_back(0);
  for (std::int64_t c = 0; c < A.ncols; ++c) {
    for (std::int64_t i = 0; i < A.nrows; ++i) {
      for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
        if (A.col[k] != c) continue;
        T.col.push_back(static_cast<std::int32_t>(i));
        T.val.push_back(A.val[k]);
      }
    }
    T.ptr.push_back(static_cast<std::int64_t>(T.col.size()));
  }
  return T;
}

TEST(Transpose, ListsEachColumnInRowOrderWithAnyThreadCount) {
  struct Case {
    std::int64_t nrows, ncols;
  };
  // Thousands of rows give the sweeps many chunks to share; one row and no rows are the edges.
  for (const Case c : {Case{3000, 400}, Case{5000, 9}, Case{1, 7}, Case{0, 3}}) {
    SCOPED_TRACE(std::to_string(c.nrows) + " x " + std::to_string(c.ncols));
    const CoarseMatrix A = random_rows(c.nrows, c.ncols, 11);
    const CoarseMatrix expected = plain_transpose(A);
    for (const int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(threads);
      const ThreadCount count(threads);
      for (int run = 0; run < 5; ++run) {
        const CoarseMatrix T = amg::transpose(A);
        ASSERT_EQ(T.nrows, expected.nrows);
        ASSERT_EQ(T.ncols, expected.ncols);
        ASSERT_EQ(elements(T.ptr), elements(expected.ptr));
        ASSERT_EQ(elements(T.col), elements(expected.col));
        ASSERT_EQ(elements(T.val), elements(expected.val));
      }
    }
  }
}

}  // namespace
}  // namespace brantel::test
