// The multigrid hierarchy: intake, level sizes, thread independence and the direct coarsest level.
#include "amg/amg.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "support.h"

namespace brantel::test {
namespace {

struct Problem {
  const char* name;
  Matrix A;
};

// GoogleTest finds this overload by argument lookup when it prints a parameter; without it, the
// struct would be shown as a dump of its raw bytes.
void PrintTo(const Problem& p, std::ostream* os) { *os << p.name; }

const auto problems = ::testing::Values(Problem{"poisson2d", bench::poisson2d(60)},
                                        Problem{"poisson3d", bench::poisson3d(16)},
                                        Problem{"aniso2d", bench::aniso2d(60)},
                                        Problem{"jump3d", bench::jump3d(16)},
                                        Problem{"convdiff2d", bench::convdiff2d(60)});

// The result becomes part of the test's name, so each problem name must be unique within the suite
// and hold only letters, digits and underscores.
const auto problem_name = [](const auto& info) { return std::string(info.param.name); };

class Hierarchy : public ::testing::TestWithParam<Problem> {};

TEST_P(Hierarchy, LevelsShrinkDownToADirectlySolvedLevel) {
  const Matrix& A = GetParam().A;
  const amg::Amg amg(A);
  const auto levels = amg.level_info();
  // With a single level the loop below would run zero times and prove nothing about shrinking, so
  // at least two are required first.
  ASSERT_GE(levels.size(), 2u);
  EXPECT_EQ(levels.front().rows, A.nrows);
  EXPECT_EQ(levels.front().nnz, A.nnz());
  for (std::size_t l = 1; l < levels.size(); ++l) EXPECT_LT(levels[l].rows, levels[l - 1].rows) << "level " << l;
  EXPECT_LE(levels.back().rows, 64);
  // Both figures relate the sum over all levels to the finest level alone, so a second level must
  // push them above 1.
  EXPECT_GT(amg.operator_complexity(), 1.0);
  EXPECT_GT(amg.grid_complexity(), 1.0);
}

TEST_P(Hierarchy, PassesTheCheckpointOnEveryLevelAndStopsWhereverItThrows) {
  const Matrix& A = GetParam().A;
  std::size_t passes = 0;
  const amg::Amg amg(A, amg::Amg::Params(), [&] { ++passes; });
  EXPECT_GE(passes, amg.level_info().size());

  // A type local to the test: nothing in the library can throw it, so catching it proves that the
  // checkpoint's own exception came through the constructor unchanged.
  struct Stop {};
  // The first build counted the passes; now one build is stopped at each of them in turn. With 5
  // passes there are 5 builds, thrown out of at pass 1, 2, 3, 4 and 5.
  for (std::size_t stop_at = 1; stop_at <= passes; ++stop_at) {
    std::size_t count = 0;
    EXPECT_THROW(amg::Amg(A, amg::Amg::Params(),
                          [&] {
                            if (++count == stop_at) throw Stop();
                          }),
                 Stop)
        << "stopped at pass " << stop_at;
  }
}

TEST_P(Hierarchy, IsBitwiseTheSameWithOneAndTwoThreads) {
  const Matrix& A = GetParam().A;
  const Vector rhs = varied(static_cast<std::size_t>(A.nrows));
  std::vector<amg::Amg::LevelInfo> levels[2];
  Vector z[2];
  for (int t = 0; t < 2; ++t) {
    // Set before the hierarchy is built, so that both the setup and the apply below run with t + 1
    // threads.
    const ThreadCount threads(t + 1);
    const amg::Amg amg(A);
    levels[t] = amg.level_info();
    z[t].assign(rhs.size(), 0.0);
    amg.apply(rhs, z[t]);
  }
  ASSERT_EQ(levels[0].size(), levels[1].size());
  for (std::size_t l = 0; l < levels[0].size(); ++l) {
    EXPECT_EQ(levels[0][l].rows, levels[1][l].rows) << "level " << l;
    EXPECT_EQ(levels[0][l].nnz, levels[1][l].nnz) << "level " << l;
  }
  // Comparing bytes is stricter than ==: it also tells 0.0 from -0.0.
  EXPECT_EQ(std::memcmp(z[0].data(), z[1].data(), sizeof(double) * z[0].size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Problems, Hierarchy, problems, problem_name);

// Row 0 is stored as columns 1, 0, 1 with values -1, 4, 0 and must come out as 0, 1, 1 with 4, -1,
// 0. The repeated column is neither merged nor dropped, which is why ptr has to stay as it was.
TEST(Hierarchy, SortsTheRowsOfTheFinestMatrixAndKeepsStoredZeros) {
  Matrix A;
  A.nrows = A.ncols = 2;
  A.ptr = {0, 3, 5};
  A.col = {1, 0, 1, 1, 0};
  A.val = {-1.0, 4.0, 0.0, 3.0, -2.0};
  const amg::Amg amg(A);
  const auto& S = amg.system_matrix();
  EXPECT_EQ(S.ptr, A.ptr);
  EXPECT_EQ(elements(S.col), std::vector<std::int32_t>({0, 1, 1, 0, 1}));
  EXPECT_EQ(elements(S.val), std::vector<double>({4.0, -1.0, 0.0, -2.0, 3.0}));  // equal columns keep their order
}

TEST(Hierarchy, SolvesASmallMatrixDirectlyOnOneLevel) {
  const Matrix A = bench::convdiff2d(8);  // 64 rows: not coarsened
  const amg::Amg amg(A);
  ASSERT_EQ(amg.level_info().size(), 1u);
  const Vector expected = varied(64);
  Vector x(64);
  amg.apply(times(A, expected), x);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], expected[i], 1e-12) << "entry " << i;
}

// Eliminating the first row leaves 1 - 1 * 1 = 0 as the second pivot. The matrix is small enough
// to be factorised directly, so the constructor itself throws.
TEST(Hierarchy, PassesOnTheCoarseFactorisationFailure) {
  expect_runtime_error([] { amg::Amg amg(dense({{1, 1}, {1, 1}})); }, "Zero sum in skyline_lu factorization");
}

TEST(Hierarchy, StopsAtTheLevelLimitWithASmoothedLastLevel) {
  amg::Amg::Params prm;
  prm.max_levels = 2;
  const amg::Amg amg(bench::poisson2d(60), prm);
  const auto levels = amg.level_info();
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_GT(levels.back().rows, 64);
}

// From x = 0 the first smoothing step may skip A x only when A holds no infinity or NaN: an infinite entry
// times zero is NaN, and the step must carry it as the plain step does.
TEST(Hierarchy, SmoothsFromZeroThroughAnInfiniteEntry) {
  amg::Amg::Params prm;
  // Three rows are more than this limit, so the matrix does not go to the direct solver.
  prm.coarse_enough = 1;
  prm.max_levels = 1;  // one smoothed level
  prm.npost = 0;       // and one step on it
  const double inf = std::numeric_limits<double>::infinity();
  for (const double corner : {-1.0, inf}) {
    SCOPED_TRACE(corner);
    const amg::Amg amg(dense({{4, corner, 0}, {-1, 4, -1}, {0, -1, 4}}), prm);
    // The 7s must not count as a starting guess: inf * 7 is infinite, whereas inf * 0 is NaN,
    // which is what the check on x[0] looks for. Rows 1 and 2 hold finite entries only, so a
    // single step from zero must leave them free of NaN.
    Vector x(3, 7.0);
    amg.apply(Vector{1, 2, 3}, x);
    EXPECT_EQ(std::isnan(x[0]), corner == inf);
    EXPECT_FALSE(std::isnan(x[1]) || std::isnan(x[2]));
  }
}

}  // namespace
}  // namespace brantel::test
