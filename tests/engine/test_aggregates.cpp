// Strength of connection and plain aggregation.
#include "amg/aggregates.h"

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

}  // namespace
}  // namespace brantel::test
