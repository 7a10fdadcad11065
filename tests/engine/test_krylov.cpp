// CG and BiCGStab with the AMG preconditioner: convergence, the trivial cases and BiCGStab's breakdowns.
#include <string>

#include "amg/amg.h"
#include "amg/bicgstab.h"
#include "amg/cg.h"

#include "support.h"

namespace brantel::test {
namespace {

enum class Method { cg, bicgstab };

// Iterations and error estimate of one solve from x (the initial guess).
template <class SystemMatrix>
std::pair<std::size_t, double> solve(Method method, const SystemMatrix& A, const amg::Amg& P, const Vector& b,
                                     Vector& x, std::size_t maxiter = 1000,
                                     const amg::Checkpoint& checkpoint = amg::Checkpoint()) {
  if (method == Method::cg) {
    amg::Cg::Params prm;
    prm.maxiter = maxiter;
    return amg::Cg(b.size(), prm)(A, P, b, x, checkpoint);
  }
  amg::BiCgStab::Params prm;
  prm.maxiter = maxiter;
  return amg::BiCgStab(b.size(), prm)(A, P, b, x, checkpoint);
}

struct ConvergenceCase {
  const char* name;
  Matrix A;
  Method method;
};

void PrintTo(const ConvergenceCase& c, std::ostream* os) { *os << c.name; }

class Convergence : public ::testing::TestWithParam<ConvergenceCase> {};

TEST_P(Convergence, ReachesTheToleranceInTheTrueResidual) {
  const ConvergenceCase& c = GetParam();
  const amg::Amg amg(c.A);
  const Vector b = times(c.A, varied(static_cast<std::size_t>(c.A.nrows)));
  Vector x(b.size(), 0.0);
  const auto [iterations, error] = solve(c.method, amg.system_matrix(), amg, b, x);
  EXPECT_LT(iterations, 100u);
  EXPECT_LE(error, 1e-8);
  EXPECT_LE(relative_residual(c.A, x, b), 2e-8);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, Convergence,
    ::testing::Values(ConvergenceCase{"cg_poisson2d", bench::poisson2d(100), Method::cg},
                      ConvergenceCase{"bicgstab_poisson2d", bench::poisson2d(100), Method::bicgstab},
                      ConvergenceCase{"cg_poisson3d", bench::poisson3d(24), Method::cg},
                      ConvergenceCase{"bicgstab_poisson3d", bench::poisson3d(24), Method::bicgstab},
                      ConvergenceCase{"cg_aniso2d", bench::aniso2d(100), Method::cg},
                      ConvergenceCase{"bicgstab_aniso2d", bench::aniso2d(100), Method::bicgstab},
                      ConvergenceCase{"cg_jump3d", bench::jump3d(24), Method::cg},
                      ConvergenceCase{"bicgstab_convdiff2d", bench::convdiff2d(100), Method::bicgstab}),
    [](const auto& info) { return std::string(info.param.name); });

class EitherMethod : public ::testing::TestWithParam<Method> {};

TEST_P(EitherMethod, ConvergesInOneIterationOnASingleDirectLevel) {
  const Matrix A = bench::convdiff2d(8);
  const amg::Amg amg(A);
  const Vector b(64, 1.0);
  Vector x(64, 0.0);
  EXPECT_EQ(solve(GetParam(), A, amg, b, x).first, 1u);
  EXPECT_LE(relative_residual(A, x, b), 1e-14);
}

TEST_P(EitherMethod, ReturnsZeroForAZeroRightHandSide) {
  const Matrix A = bench::poisson2d(8);
  const amg::Amg amg(A);
  Vector x(64, 3.0);
  const auto [iterations, error] = solve(GetParam(), A, amg, Vector(64, 0.0), x);
  EXPECT_EQ(iterations, 0u);
  EXPECT_EQ(error, 0.0);
  EXPECT_EQ(x, Vector(64, 0.0));
}

TEST_P(EitherMethod, StopsAtTheIterationLimit) {
  const Matrix A = bench::poisson2d(60);
  const amg::Amg amg(A);
  Vector x(A.nrows, 0.0);
  const auto [iterations, error] = solve(GetParam(), A, amg, Vector(A.nrows, 1.0), x, 3);
  EXPECT_EQ(iterations, 3u);
  EXPECT_GT(error, 1e-8);
}

TEST_P(EitherMethod, StartsFromTheGuessItIsGiven) {
  const Matrix A = bench::poisson2d(30);
  const amg::Amg amg(A);
  const Vector solution = varied(static_cast<std::size_t>(A.nrows));
  const Vector b = times(A, solution);
  // Only the residual of the guess itself is small enough to stop at once.
  Vector x = solution;
  EXPECT_EQ(solve(GetParam(), A, amg, b, x).first, 0u);
  EXPECT_EQ(x, solution);
  // A guess next to the solution needs fewer iterations than zero.
  Vector near = solution;
  for (double& v : near) v *= 1 + 1e-6;
  Vector from_zero(b.size(), 0.0);
  const std::size_t iterations_from_near = solve(GetParam(), A, amg, b, near).first;
  EXPECT_LT(iterations_from_near, solve(GetParam(), A, amg, b, from_zero).first);
  EXPECT_LE(relative_residual(A, near, b), 2e-8);
}

TEST_P(EitherMethod, PassesTheCheckpointBeforeEveryIterationAndStopsWhenItThrows) {
  const Matrix A = bench::poisson2d(40);
  const amg::Amg amg(A);
  const Vector b = varied(static_cast<std::size_t>(A.nrows));
  std::size_t passes = 0;
  Vector x(b.size(), 0.0);
  const std::size_t iterations = solve(GetParam(), A, amg, b, x, 1000, [&] { ++passes; }).first;
  EXPECT_EQ(passes, iterations);

  // Stopped in its third iteration, the method gives nothing back, and the next solve is the one it would
  // have been anyway.
  struct Stop {};
  passes = 0;
  Vector stopped(b.size(), 0.0);
  EXPECT_THROW(solve(GetParam(), A, amg, b, stopped, 1000,
                     [&] {
                       if (++passes == 3) throw Stop();
                     }),
               Stop);
  Vector again(b.size(), 0.0);
  solve(GetParam(), A, amg, b, again);
  EXPECT_EQ(again, x);
}

INSTANTIATE_TEST_SUITE_P(Methods, EitherMethod, ::testing::Values(Method::cg, Method::bicgstab),
                         [](const auto& info) { return std::string(info.param == Method::cg ? "cg" : "bicgstab"); });

struct BreakdownCase {
  const char* name;
  Matrix A;
  Vector b;
  const char* message;
};

void PrintTo(const BreakdownCase& c, std::ostream* os) { *os << c.name; }

class Breakdown : public ::testing::TestWithParam<BreakdownCase> {};

TEST_P(Breakdown, ThrowsItsMessage) {
  const BreakdownCase& c = GetParam();
  amg::Amg::Params prm;
  prm.direct_coarse = false;  // a direct solve would converge at once; smoothing alone runs into the breakdown
  const amg::Amg amg(c.A, prm);
  Vector x(c.b.size(), 0.0);
  expect_runtime_error([&] { solve(Method::bicgstab, c.A, amg, c.b, x); }, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Breakdown,
    ::testing::Values(
        // After the first half step, t = A M^-1 s comes out exactly orthogonal to s.
        BreakdownCase{"omega", dense({{-1, -1, -1}, {-1, -1, 2}, {0, 0, 2}}), {1, 1, 1}, "Zero omega in BiCGStab"},
        // The residual after the second iteration comes out exactly orthogonal to the shadow residual b.
        BreakdownCase{"rho", dense({{-2, -2, -2}, {-2, 1, -1}, {0, -1, 1}}), {0, 0, 1}, "Zero rho in BiCGStab"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brantel::test
