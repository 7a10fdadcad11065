// The unpivoted skyline LU of the coarsest level.
#include "amg/skyline_lu.h"

#include "support.h"

namespace brantel::test {
namespace {

// Tests the factorization and the solve separately. The failure cases only construct a SkylineLu,
// since the zero pivot must be reported by the constructor, and they compare the exact message.
// The solve cases multiply a known vector by A and expect the solver to give that vector back.
struct FailureCase {
  const char* name;
  Matrix A;
  const char* message;
};

// Keeps the test output to the case name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SkylineLuFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SkylineLuFailure, ThrowsOnAZeroPivot) {
  expect_runtime_error([&] { amg::SkylineLu lu(GetParam().A); }, GetParam().message);
}

// The first matrix is invertible, but without pivoting its zero diagonal entry cannot be used. The
// other two are singular: {{1, 1}, {1, 1}} leaves 1 - 1 * 1 / 1 = 0, and the larger one, in the
// given order, has the pivots 2, 1 - 1 * 1 / 2 = 0.5 and 4 - 2 * 1 / 0.5 = 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkylineLuFailure,
    ::testing::Values(FailureCase{"first_pivot", dense({{0, 1}, {1, 1}}), "Zero diagonal in skyline_lu"},
                      FailureCase{"later_pivot", dense({{1, 1}, {1, 1}}), "Zero sum in skyline_lu factorization"},
                      FailureCase{"later_pivot_in_a_larger_profile", dense({{2, 1, 0}, {1, 1, 1}, {0, 2, 4}}),
                                  "Zero sum in skyline_lu factorization"}),
    [](const auto& info) { return std::string(info.param.name); });

class SkylineLuSolve : public ::testing::TestWithParam<NamedMatrix> {};

TEST_P(SkylineLuSolve, SolvesToRoundingAccuracy) {
  const Matrix& A = GetParam().A;
  const Vector expected = varied(static_cast<std::size_t>(A.nrows));
  const amg::SkylineLu lu(A);
  Vector x(expected.size());
  lu.solve(times(A, expected), x);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], expected[i], 1e-12) << "entry " << i;
}

// In the last matrix row 2 has no entry left of its diagonal, so the factorization has to cope
// with a row that takes no update from earlier ones.
INSTANTIATE_TEST_SUITE_P(Cases, SkylineLuSolve,
                         ::testing::Values(NamedMatrix{"poisson2d", bench::poisson2d(7)},
                                           NamedMatrix{"convdiff2d_nonsymmetric", bench::convdiff2d(8)},
                                           NamedMatrix{"jump3d_coefficient_jumps", bench::jump3d(9)},
                                           NamedMatrix{"disconnected_blocks", dense({{2, 1, 0, 0},
                                                                                   {1, 2, 0, 0},
                                                                                   {0, 0, 3, -1},
                                                                                   {0, 0, -1, 3}})}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brantel::test
