// The Galerkin product R (A P): bit for bit the two row-by-row products done one after the other, whatever
// the thread count, however far apart the coarse rows that share a row of A P are, and wherever the sweeps
// up and down the fine rows meet.
#include "amg/galerkin.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>

#include "amg/smoothed_aggregation.h"
#include "support.h"

namespace brantel::test {
namespace {

using amg::CoarseMatrix;

// Row i of X Y: x_ik * y_kj added into column j for each entry of row i of X and of row k of Y in order,
// a new column starting from 0; the row then sorted by column.
template <class MX, class MY>
CoarseMatrix plain_product(const MX& X, const MY& Y) {
  CoarseMatrix Z;
  Z.nrows = X.nrows;
  Z.ncols = Y.ncols;
  Z.ptr.push_back(0);
  for (std::int64_t i = 0; i < X.nrows; ++i) {
    std::map<std::int64_t, double> row;
    for (auto kx = X.ptr[i]; kx < X.ptr[i + 1]; ++kx) {
      const std::int64_t k = X.col[kx];
      for (auto ky = Y.ptr[k]; ky < Y.ptr[k + 1]; ++ky) {
        const double prod = X.val[kx] * Y.val[ky];
        const auto [it, fresh] = row.emplace(Y.col[ky], 0.0 + prod);
        if (!fresh) it->second += prod;
      }
    }
    for (const auto& [j, v] : row) {
      Z.col.push_back(static_cast<std::int32_t>(j));
      Z.val.push_back(v);
    }
    Z.ptr.push_back(static_cast<std::int64_t>(Z.col.size()));
  }
  return Z;
}

// The engine's matrix form of A: 32-bit columns.
CoarseMatrix narrow(const Matrix& A) {
  CoarseMatrix B;
  B.nrows = A.nrows;
  B.ncols = A.ncols;
  B.ptr.assign(A.ptr.begin(), A.ptr.end());
  for (const auto c : A.col) B.col.push_back(static_cast<std::int32_t>(c));
  B.val.assign(A.val.begin(), A.val.end());
  return B;
}

// A prolongation whose rows reach coarse columns anywhere (rows sorted by column), with empty columns when
// `ncoarse` exceeds what the rows reach.
CoarseMatrix scattered_prolongation(std::int64_t nfine, std::int64_t ncoarse, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int64_t> column(0, ncoarse - 1), width(1, 4);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  CoarseMatrix P;
  P.nrows = nfine;
  P.ncols = ncoarse;
  P.ptr.push_back(0);
  for (std::int64_t i = 0; i < nfine; ++i) {
    std::map<std::int64_t, double> row;
    for (std::int64_t e = width(rng); e > 0; --e) row.emplace(column(rng), value(rng));
    for (const auto& [j, v] : row) {
      P.col.push_back(static_cast<std::int32_t>(j));
      P.val.push_back(v);
    }
    P.ptr.push_back(static_cast<std::int64_t>(P.col.size()));
  }
  return P;
}

void expect_same_bits(const CoarseMatrix& expected, const CoarseMatrix& got) {
  ASSERT_EQ(got.nrows, expected.nrows);
  ASSERT_EQ(got.ncols, expected.ncols);
  ASSERT_EQ(elements(got.ptr), elements(expected.ptr));
  ASSERT_EQ(elements(got.col), elements(expected.col));
  for (std::size_t k = 0; k < expected.val.size(); ++k)
    ASSERT_EQ(hex(got.val[k]), hex(expected.val[k])) << "entry " << k;
}

struct Case {
  const char* name;
  Matrix A;
  bool scattered;  // a random prolongation instead of the smoothed-aggregation one
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Galerkin : public ::testing::TestWithParam<Case> {};

TEST_P(Galerkin, EqualsTheTwoProductsInTurnWithAnyThreadCount) {
  const CoarseMatrix A = narrow(GetParam().A);
  CoarseMatrix P, R;
  if (GetParam().scattered) {
    P = scattered_prolongation(A.nrows, A.nrows / 5 + 3, 7);
    R = amg::transpose(P);
  } else {
    amg::SmoothedAggregation coarsening;
    auto t = coarsening.transfer_operators(A);
    P = std::move(t.P);
    R = std::move(t.R);
  }
  const CoarseMatrix expected = plain_product(R, plain_product(A, P));
  for (const int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    const ThreadCount count(threads);
    expect_same_bits(expected, amg::galerkin_product(R, A, P));
  }
}

// Poisson 2D at 200 x 200 and the scattered case hold enough rows of A P for the store to be compacted many
// times; in the scattered case most rows stay alive to the end.
INSTANTIATE_TEST_SUITE_P(Problems, Galerkin,
                         ::testing::Values(Case{"poisson2d", bench::poisson2d(200), false},
                                           Case{"poisson3d", bench::poisson3d(14), false},
                                           Case{"convdiff2d", bench::convdiff2d(40), false},
                                           Case{"scattered", bench::poisson2d(150), true},
                                           Case{"tiny_scattered", bench::poisson2d(3), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sweep up and the sweep down meet wherever their speeds take them: at any fine row, the rows each forms
// and the rows left over (read from both stores) together give every coarse row, bit for bit. The problem is
// large enough for both stores to be cleaned up on the way.
TEST(GalerkinSweeps, MeetingAtAnyFineRowGivesTheSameRows) {
  using Store = amg::detail::ProductRows<std::int32_t, double>;
  using Rows = amg::detail::ChunkedRows<std::int32_t, double>;
  const CoarseMatrix A = narrow(bench::poisson2d(150));
  amg::SmoothedAggregation coarsening;
  const auto t = coarsening.transfer_operators(A);
  const CoarseMatrix expected = plain_product(t.R, plain_product(A, t.P));
  const std::ptrdiff_t nf = t.P.nrows;
  const amg::detail::Segment all{0, nf};
  for (const double at : {0.0, 0.3, 0.5, 0.97, 1.0}) {
    const std::ptrdiff_t meet = static_cast<std::ptrdiff_t>(at * static_cast<double>(nf));
    SCOPED_TRACE(meet);
    amg::UninitVector<Rows::Row> where(static_cast<std::size_t>(t.R.nrows), {nullptr, nullptr, 0});
    std::vector<char> formed(static_cast<std::size_t>(t.R.nrows), 0);
    std::vector<std::unique_ptr<Store>> stores;
    Rows out;
    amg::detail::RowSum<std::int32_t, double> sum(t.P.ncols);
    for (const bool down : {false, true}) {
      stores.push_back(std::make_unique<Store>(0, nf, down));
      amg::Fronts fronts;
      fronts.reset(down ? meet : 0, down ? nf : meet);
      amg::detail::sweep(t.R, A, t.P, all, down, fronts, *stores.back(), sum, out, where, formed);
    }
    amg::detail::form_left_over(t.R, stores, sum, out, where, formed);

    CoarseMatrix C;
    C.nrows = expected.nrows;
    C.ncols = expected.ncols;
    C.ptr.push_back(0);
    for (const Rows::Row& row : where) {
      C.col.insert(C.col.end(), row.col, row.col + row.len);
      C.val.insert(C.val.end(), row.val, row.val + row.len);
      C.ptr.push_back(static_cast<std::int64_t>(C.col.size()));
    }
    expect_same_bits(expected, C);
  }
}

// Rows of 30 entries, as many as expected: a product whose rows need more than a huge page of values gets, after
// its first chunk, chunks of a huge page of columns or more, which huge pages serve; a small one never holds a
// chunk of a huge page of values.
TEST(ChunkedRows, ChunksTakeHugePagesOnlyWhenTheRowsExpectedNeedThem) {
  using Rows = amg::detail::ChunkedRows<std::int32_t, double>;
  constexpr std::size_t huge = amg::detail::huge_page_bytes, row_len = 30;
  struct Case {
    std::size_t rows;
    bool large;
  };
  for (const Case c : {Case{40000, true}, Case{2000, false}}) {
    SCOPED_TRACE(c.rows);
    Rows rows(nullptr, c.rows);
    std::vector<std::size_t> chunks;
    for (std::size_t r = 0; r < c.rows; ++r) {
      Rows::Store& store = rows.room(row_len);
      if (store.size == 0) chunks.push_back(store.col.size());
      const std::size_t beg = store.size;
      for (std::size_t e = 0; e < row_len; ++e) {
        store.col[store.size] = static_cast<std::int32_t>(e);
        store.val[store.size++] = static_cast<double>(r);
      }
      const Rows::Row row = rows.last_row(beg);
      ASSERT_EQ(row.len, row_len);
      ASSERT_EQ(row.val[row_len - 1], static_cast<double>(r));
    }
    ASSERT_GE(chunks.size(), 2u);
    for (std::size_t k = 1; k < chunks.size(); ++k) {
      SCOPED_TRACE(k);
      if (c.large) {
        EXPECT_GE(chunks[k] * sizeof(std::int32_t), huge);
      } else {
        EXPECT_LT(chunks[k] * sizeof(double), huge);
      }
    }
  }
}

// With 8-bit columns the marks come round after 255 rows. Columns left alone for long stretches (so that some
// come back a whole round of marks later) must still start afresh in each row; checked against a plain sum.
TEST(RowSum, ColumnsComingBackAfterTheMarksWrapStartAfresh) {
  constexpr int ncols = 127;
  amg::detail::RowSum<std::int8_t, double> sum(ncols);
  amg::detail::RowStore<std::int8_t, double> out;
  std::mt19937 random(7);
  for (int row = 0; row < 4000; ++row) {
    SCOPED_TRACE(row);
    std::map<int, double> expected;
    out.size = 0;
    out.make_room(2 * ncols);
    sum.begin(out);
    for (int j = 0; j < ncols; ++j) {
      if (random() % 300 != 0) continue;
      for (const double v : {1.0 + j, 0.25}) {
        sum.add(static_cast<std::int8_t>(j), v, out);
        expected[j] += v;
      }
    }
    ASSERT_EQ(out.size, expected.size());
    for (std::size_t e = 0; e < out.size; ++e) EXPECT_EQ(out.val[e], expected.at(out.col[e]));
  }
}

}  // namespace
}  // namespace brantel::test
