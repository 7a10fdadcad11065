// Strength of connection and plain aggregation.
#include "amg/aggregates.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "support.h"

namespace brantel::test {
namespace {

TEST(PlainAggregates, NumbersThe5x5PoissonGrid) {
  const auto agg = amg::plain_aggregates(bench::poisson2d(5), 0.08f);
  const std::vector<std::int32_t> expected = {0, 0, 1, 1, 1,  //
                                              0, 2, 1, 1, 3,  //
                                              2, 2, 2, 3, 3,  //
                                              4, 2, 2, 5, 3,  //
                                              4, 4, 5, 5, 5};
  EXPECT_EQ(elements(agg.id), expected);
  EXPECT_EQ(agg.count, 6);
}

// Entry (0, 1) of [[d0, a], [a, d1]] against the threshold eps^2 d0 d1 < a^2, with eps^2 rounded to float.
struct StrengthCase {
  const char* name;
  double d0, d1, a;
  bool strong;
};

void PrintTo(const StrengthCase& c, std::ostream* os) { *os << c.name; }

class Strength : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(Strength, ComparesTheSquaredEntryWithTheScaledDiagonals) {
  const StrengthCase& c = GetParam();
  const auto agg = amg::plain_aggregates(dense({{c.d0, c.a}, {c.a, c.d1}}), 0.08f);
  const std::vector<char> expected = {0, c.strong, c.strong, 0};  // diagonals are never strong
  EXPECT_EQ(elements(agg.strong), expected);
  EXPECT_EQ(agg.count, c.strong ? 1 : 0);
  const std::int32_t id = c.strong ? 0 : -1;
  EXPECT_EQ(elements(agg.id), std::vector<std::int32_t>({id, id}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Strength,
    ::testing::Values(StrengthCase{"clearly_strong", 1, 1, -0.1, true},
                      StrengthCase{"clearly_weak", 1, 1, -0.05, false},
                      // a^2 = 0.006399999808 lies between the float eps^2 (0.0063999998383) and the double
                      // square of the float eps (0.0063999997139): weak only when eps^2 is rounded to float.
                      StrengthCase{"float_rounded_threshold", 1, 1, -0.0799999988, false},
                      StrengthCase{"diagonals_of_opposite_sign", -1, 1, 1e-6, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlainAggregates, RenumbersWhenALaterAggregateTakesAllMembersOfAnEarlierOne) {
  // Node 0 starts aggregate 0 with node 1; node 2 then claims both its strong neighbours 0 and 1.
  const auto agg = amg::plain_aggregates(dense({{1, -1, 0}, {-1, 1, 0}, {-1, -1, 1}}), 0.08f);
  EXPECT_EQ(elements(agg.id), std::vector<std::int32_t>({0, 0, 0}));
  EXPECT_EQ(agg.count, 1);
}

TEST(PlainAggregates, ClosesAGapBetweenAggregatesThatSurvive) {
  // Aggregate 0 = {0, 1} loses node 1 to aggregate 1 = {2, 1} but keeps node 0; aggregate 2 = {3, 4} loses
  // both to aggregate 3 (seeded by 5), which becomes number 2.
  const auto agg = amg::plain_aggregates(dense({{1, -1, 0, 0, 0, 0},
                                                {-1, 1, 0, 0, 0, 0},
                                                {0, -1, 1, 0, 0, 0},
                                                {0, 0, 0, 1, -1, 0},
                                                {0, 0, 0, -1, 1, 0},
                                                {0, 0, 0, -1, -1, 1}}),
                                         0.08f);
  EXPECT_EQ(elements(agg.id), std::vector<std::int32_t>({0, 1, 1, 2, 2, 2}));
  EXPECT_EQ(agg.count, 3);
}

TEST(PlainAggregates, RunsTheSideJobOnceWithAnyThreadCount) {
  for (const int threads : {1, 2, 3}) {
    ThreadCount scope(threads);
    int runs = 0;
    const auto agg = amg::plain_aggregates(bench::poisson2d(5), 0.08f, [&runs] { ++runs; });
    EXPECT_EQ(runs, 1) << threads << " threads";
    EXPECT_EQ(agg.count, 6) << threads << " threads";
  }
}

// Entries of each row of the prolongation, counted plainly: the distinct aggregates among the row's own node
// and its strong connections.
std::vector<std::int64_t> plain_counts(const Matrix& A, const amg::Aggregates& agg) {
  std::vector<std::int64_t> counts;
  for (std::int64_t i = 0; i < A.nrows; ++i) {
    std::set<std::int32_t> seen;
    for (std::int64_t k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
      const std::int64_t j = A.col[k];
      if ((j == i || agg.strong[k]) && agg.id[j] != amg::Aggregates::removed) seen.insert(agg.id[j]);
    }
    counts.push_back(static_cast<std::int64_t>(seen.size()));
  }
  return counts;
}

// A with rows and columns renumbered i -> i * step mod n (step and n coprime): its strong connections reach
// across the whole matrix.
Matrix scattered(const Matrix& A, std::int64_t step) {
  const std::int64_t n = A.nrows;
  std::vector<std::int64_t> row_of(n);  // new row -> old row
  for (std::int64_t i = 0; i < n; ++i) row_of[i * step % n] = i;
  Matrix S;
  S.nrows = S.ncols = n;
  S.ptr.push_back(0);
  for (std::int64_t r = 0; r < n; ++r) {
    std::vector<std::pair<std::int64_t, double>> row;
    for (std::int64_t k = A.ptr[row_of[r]]; k < A.ptr[row_of[r] + 1]; ++k)
      row.emplace_back(A.col[k] * step % n, A.val[k]);
    std::sort(row.begin(), row.end());
    for (const auto& [c, v] : row) {
      S.col.push_back(c);
      S.val.push_back(v);
    }
    S.ptr.push_back(static_cast<std::int64_t>(S.col.size()));
  }
  return S;
}

class ProlongationCounts : public ::testing::TestWithParam<NamedMatrix> {};

// With two threads the rows are counted while the greedy pass still runs, as far as its reach allows.
TEST_P(ProlongationCounts, MatchAPlainCountWithAnyThreadCount) {
  const Matrix& A = GetParam().A;
  for (const int threads : {1, 2}) {
    ThreadCount scope(threads);
    std::vector<std::int64_t> counts(static_cast<std::size_t>(A.nrows), -1);
    const auto agg = amg::plain_aggregates(A, 0.08f, [] {}, counts.data());
    EXPECT_EQ(counts, plain_counts(A, agg)) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProlongationCounts,
    ::testing::Values(NamedMatrix{"poisson2d_40", bench::poisson2d(40)},  // many chunks, short reach
                      NamedMatrix{"poisson3d_12", bench::poisson3d(12)},
                      NamedMatrix{"scattered_poisson2d_30", scattered(bench::poisson2d(30), 7)},
                      NamedMatrix{"renumbered_and_removed", dense({{1, -1, 0, 0, 0, 0, 0},
                                                                 {-1, 1, 0, 0, 0, 0, 0},
                                                                 {0, -1, 1, 0, 0, 0, 0},
                                                                 {0, 0, 0, 1, -1, 0, 0},
                                                                 {0, 0, 0, -1, 1, 0, 0},
                                                                 {0, 0, 0, -1, -1, 1, 0},
                                                                 {0, 0, -1e-9, 0, 0, 0, 1}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlainAggregates, CountsEveryRowWhenTheSideJobFails) {
  for (const int threads : {1, 2}) {
    ThreadCount scope(threads);
    const Matrix A = bench::poisson2d(40);
    std::vector<std::int64_t> counts(static_cast<std::size_t>(A.nrows), -1);
    EXPECT_THROW(amg::plain_aggregates(A, 0.08f, [] { throw std::runtime_error("side job"); }, counts.data()),
                 std::runtime_error);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), -1), 0) << threads << " threads";
  }
}

}  // namespace
}  // namespace brantel::test
