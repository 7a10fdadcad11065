// Exactness: with b = 1, a zero initial guess, tol 1e-8 and at most 1000 iterations, the engine reproduces the
// rows of the golden table (tests/reference/results.tsv) bit for bit: iterations, level sizes, the error estimate
// and the plain sum of x. (The rows of 10^6 unknowns are checked by bench/engine/reference_check.sh instead.)
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "amg/amg.h"
#include "amg/bicgstab.h"
#include "amg/cg.h"
#include "matrix_market.h"

#include "support.h"

namespace brantel::test {
namespace {

// Turns each row of the golden table into one test that sets up the hierarchy, solves and
// compares. golden_rows parses the table while the tests are being registered, load builds or
// reads the matrix a row names, and solve runs the row's method on it. The expected floating-point
// results stay strings, so they are compared as text with what hex returns and are never parsed or
// rounded.
struct Reference {
  std::string problem;  // KIND_M, a model problem of stencils.h, or a file of data/ without its extension
  std::string method;
  int threads;
  std::int64_t n;
  std::size_t iterations;
  std::string error_hex;
  std::string xsum_hex;
  std::vector<std::int64_t> level_rows;
};

constexpr std::int64_t largest_checked_here = 300000;

// Fields are taken by position, so the column order of the table is fixed. An empty number field
// makes std::stoi and its relatives throw, so the table can hold no blank line.
std::vector<Reference> golden_rows() {
  std::ifstream in(BRANTEL_REFERENCE_RESULTS);
  if (!in) throw std::runtime_error("cannot read " + std::string(BRANTEL_REFERENCE_RESULTS));
  std::vector<Reference> rows;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string threads, n, nnz, iterations, levels;
    Reference r;
    std::getline(fields, r.problem, '\t');
    std::getline(fields, r.method, '\t');
    std::getline(fields, threads, '\t');
    std::getline(fields, n, '\t');
    // The nonzero count is read only to step over its column.
    std::getline(fields, nnz, '\t');
    std::getline(fields, iterations, '\t');
    std::getline(fields, r.error_hex, '\t');
    std::getline(fields, r.xsum_hex, '\t');
    std::getline(fields, levels, '\t');
    r.threads = std::stoi(threads);
    r.n = std::stoll(n);
    r.iterations = std::stoul(iterations);
    std::istringstream sizes(levels);
    // The level sizes share one tab-separated field and are split at white space, finest level
    // first as in level_info.
    for (std::int64_t rows_of_level; sizes >> rows_of_level;) r.level_rows.push_back(rows_of_level);
    if (r.n <= largest_checked_here) rows.push_back(r);
  }
  return rows;
}

// Also serves as the test name, so it must be unique per row and hold only letters, digits and
// underscores.
std::string name(const Reference& ref) {
  return ref.problem + "_" + ref.method + "_" + std::to_string(ref.threads) + "_threads";
}

void PrintTo(const Reference& ref, std::ostream* os) { *os << name(ref); }

Matrix load(const std::string& problem) {
  static const std::regex generated("([a-z0-9]+)_([0-9]+)");
  std::smatch kind_m;
  // The whole name has to match: jump3d_9 gives the kind jump3d and the size 9, while a name
  // without a trailing number is looked up as a data file.
  if (std::regex_match(problem, kind_m, generated)) return bench::stencil(kind_m[1], std::stoll(kind_m[2]));
  return bench::read_matrix_market(std::string(BRANTEL_TEST_DATA) + "/" + problem + ".mtx");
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
  // Declared before the hierarchy, so that setup and solve both run under the row's thread count.
  const ThreadCount threads(ref.threads);
  const amg::Amg amg(load(ref.problem));
  const std::size_t n = static_cast<std::size_t>(amg.system_matrix().nrows);
  // A different problem size ends the test here, before the costlier solve.
  ASSERT_EQ(static_cast<std::int64_t>(n), ref.n);
  const Vector b(n, 1.0);
  Vector x(n, 0.0);
  // Any method other than cg runs as BiCGStab.
  const auto [iterations, error] = ref.method == "cg" ? solve<amg::Cg>(amg, b, x) : solve<amg::BiCgStab>(amg, b, x);
  std::vector<std::int64_t> level_rows;
  for (const auto& level : amg.level_info()) level_rows.push_back(level.rows);
  double xsum = 0.0;
  // Added one by one in index order, because another order could round differently and change the
  // last bits.
  for (const double v : x) xsum += v;

  EXPECT_EQ(level_rows, ref.level_rows);
  EXPECT_EQ(iterations, ref.iterations);
  EXPECT_EQ(hex(error), ref.error_hex);
  EXPECT_EQ(hex(xsum), ref.xsum_hex);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReferenceRun, ::testing::ValuesIn(golden_rows()),
                         [](const auto& info) { return name(info.param); });

}  // namespace
}  // namespace brantel::test
