// Exactness: with b = 1, a zero initial guess, tol 1e-8 and at most 1000 iterations, the engine reproduces the
// reference figures bit for bit: iterations, level sizes, the error estimate and the plain sum of x.
// (The two problems of 10^6 unknowns are checked by bench/engine/reference_check.sh instead.)
#include <string>

#include "amg/amg.h"
#include "amg/bicgstab.h"
#include "amg/cg.h"
#include "matrix_market.h"

#include "support.h"

namespace brantel::test {
namespace {

struct Reference {
  const char* problem;  // a kind of stencils.h, or a file of data/ without its extension
  std::int64_t m;       // grid size of a generated problem; 0 for a file
  const char* method;
  int threads;
  std::size_t iterations;
  double error;
  double xsum;
  std::vector<std::int64_t> level_rows;
};

const Reference references[] = {
    {"poisson2d", 8, "cg", 1, 1, 0x1.dbd9456a820d3p-50, 0x1.bb324a71154f3p+7, {64}},
    {"poisson2d", 8, "cg", 2, 1, 0x1.dbd9456a820d3p-50, 0x1.bb324a71154f3p+7, {64}},
    {"poisson2d", 300, "cg", 1, 19, 0x1.560832df0c062p-28, 0x1.131be7e77e4dep+28, {90000, 15075, 1701, 211, 23}},
    {"poisson2d", 300, "cg", 2, 19, 0x1.560832df0c06ap-28, 0x1.131be7e77e4dep+28, {90000, 15075, 1701, 211, 23}},
    {"poisson3d", 50, "cg", 1, 14, 0x1.4de8a5ce010c5p-27, 0x1.a7be5ac833354p+22, {125000, 15850, 1141, 76, 5}},
    {"poisson3d", 50, "cg", 2, 14, 0x1.4de8a5ce010d1p-27, 0x1.a7be5ac833354p+22, {125000, 15850, 1141, 76, 5}},
    {"aniso2d", 500, "cg", 1, 31, 0x1.3f80a2661cb66p-27, 0x1.32a96fdc0ea93p+32, {250000, 83500, 28000, 5242, 698, 86, 10}},
    {"aniso2d", 500, "cg", 2, 31, 0x1.3f80a2661cb34p-27, 0x1.32a96fdc0ea95p+32, {250000, 83500, 28000, 5242, 698, 86, 10}},
    {"jump3d", 64, "cg", 1, 23, 0x1.54b597116f4c1p-27, 0x1.d6f4649024c19p+20, {262144, 36864, 5162, 839, 142, 17}},
    {"jump3d", 64, "cg", 2, 23, 0x1.54b5971176c6ep-27, 0x1.d6f4649024c19p+20, {262144, 36864, 5162, 839, 142, 17}},
    {"convdiff2d", 500, "bicgstab", 1, 21, 0x1.915a41e7a6564p-28, 0x1.260d154f4ff1ap+34, {250000, 41750, 4785, 584, 63}},
    {"convdiff2d", 500, "bicgstab", 2, 21, 0x1.915a41e971f9ep-28, 0x1.260d154f4ff1bp+34, {250000, 41750, 4785, 584, 63}},
    {"bcsstk13", 0, "cg", 1, 1000, 0x1.30e4a951adbf7p+1, 0x1.23a9bd937cc26p-4, {2003, 206, 25}},
    {"bcsstk13", 0, "cg", 2, 1000, 0x1.30e4a951b024p+1, 0x1.23a9bd937cc44p-4, {2003, 206, 25}},
    {"bcsstk13", 0, "bicgstab", 1, 1000, 0x1.f5b5eded4994bp-2, 0x1.1a679f5160074p-4, {2003, 206, 25}},
    {"bcsstk13", 0, "bicgstab", 2, 1000, 0x1.959a8f05d234p-2, 0x1.1b6d38db241d6p-4, {2003, 206, 25}},
    {"1138_bus", 0, "cg", 1, 42, 0x1.0eb1a50bad835p-27, 0x1.3acd6abb2269ep+18, {1138, 322, 50}},
    {"1138_bus", 0, "cg", 2, 42, 0x1.0eabcd7cb883cp-27, 0x1.3acd6abb2199dp+18, {1138, 322, 50}},
    {"1138_bus", 0, "bicgstab", 1, 24, 0x1.0a7f7b30c00a6p-27, 0x1.3acd6abb23832p+18, {1138, 322, 50}},
    {"1138_bus", 0, "bicgstab", 2, 24, 0x1.2a0e9f5b01846p-27, 0x1.3acd6abb25a21p+18, {1138, 322, 50}},
    {"sherman5", 0, "bicgstab", 1, 299, 0x1.d0cc71a40aee8p-28, 0x1.2810030d51d7bp+15, {3312, 546, 44}},
    {"sherman5", 0, "bicgstab", 2, 373, 0x1.4d87b8c75b04dp-27, 0x1.2810030c4f97ap+15, {3312, 546, 44}},
    {"pde2961", 0, "bicgstab", 1, 14, 0x1.48d159706e7a6p-28, 0x1.e48043c208c8dp+16, {2961, 685, 80, 11}},
    {"pde2961", 0, "bicgstab", 2, 14, 0x1.48d159706e7b6p-28, 0x1.e48043c208c8cp+16, {2961, 685, 80, 11}},
};

std::string name(const Reference& ref) {
  return std::string(ref.problem) + (ref.m > 0 ? "_" + std::to_string(ref.m) : "") + "_" + ref.method + "_" +
         std::to_string(ref.threads) + "_threads";
}

void PrintTo(const Reference& ref, std::ostream* os) { *os << name(ref); }

Matrix load(const Reference& ref) {
  if (ref.m > 0) return bench::stencil(ref.problem, ref.m);
  return bench::read_matrix_market(std::string(BRANTEL_TEST_DATA) + "/" + ref.problem + ".mtx");
}

template <class Solver>
std::pair<std::size_t, double> solve(const amg::Amg& amg, const Vector& b, Vector& x) {
  typename Solver::Params prm;
  prm.maxiter = 1000;
  prm.tol = 1e-8;
  return Solver(b.size(), prm)(amg.system_matrix(), amg, b, x);
}

class ReferenceRun : public ::testing::TestWithParam<Reference> {};

TEST_P(ReferenceRun, MatchesBitForBit) {
  const Reference& ref = GetParam();
  const ThreadCount threads(ref.threads);
  const amg::Amg amg(load(ref));
  const std::size_t n = static_cast<std::size_t>(amg.system_matrix().nrows);
  const Vector b(n, 1.0);
  Vector x(n, 0.0);
  const auto [iterations, error] = std::string(ref.method) == "cg" ? solve<amg::Cg>(amg, b, x)
                                                                   : solve<amg::BiCgStab>(amg, b, x);
  std::vector<std::int64_t> level_rows;
  for (const auto& level : amg.level_info()) level_rows.push_back(level.rows);
  double xsum = 0.0;
  for (const double v : x) xsum += v;

  EXPECT_EQ(level_rows, ref.level_rows);
  EXPECT_EQ(iterations, ref.iterations);
  EXPECT_EQ(hex(error), hex(ref.error));
  EXPECT_EQ(hex(xsum), hex(ref.xsum));
}

INSTANTIATE_TEST_SUITE_P(Rows, ReferenceRun, ::testing::ValuesIn(references),
                         [](const auto& info) { return name(info.param); });

}  // namespace
}  // namespace brantel::test
