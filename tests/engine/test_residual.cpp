// The scaled residual ||b - A x|| / ||b||: accumulator rules, accuracy, overflow safety and its
// independence of the thread count.
#include "residual.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "support.h"

namespace brantel::test {
namespace {

using brantel::ScaledSumOfSquares;

// Checks the accumulator by itself first, then the residual built on it. An accumulator stands for
// the norm scale * sqrt(ssq), and the first tests pin both numbers after add and merge. The later
// ones call relative_residual through residual(), which supplies the largest magnitude of b, and
// compare with known values, with plain_residual or with the bits of another run. BlockLayout
// recomputes the result from add and merge alone, so it depends on the rules the first tests
// establish.
ScaledSumOfSquares sum_of(std::initializer_list<double> values) {
  ScaledSumOfSquares acc;
  for (double v : values) acc.add(v);
  return acc;
}

TEST(ScaledSumOfSquares, AddRescalesToTheLargestMagnitude) {
  const ScaledSumOfSquares rising = sum_of({3, -4});
  // The 3 gives scale 3 and ssq 1. The larger 4 then rescales: ssq = 1 + 1 * (3/4)^2 = 1.5625. In
  // the falling order the 3 just adds (3/4)^2 to 1, with the same result.
  EXPECT_EQ(rising.scale, 4.0);
  EXPECT_EQ(rising.ssq, 1.5625);
  const ScaledSumOfSquares falling = sum_of({-4, 3});
  EXPECT_EQ(falling.scale, 4.0);
  EXPECT_EQ(falling.ssq, 1.5625);
  EXPECT_TRUE(falling.finite);
}

TEST(ScaledSumOfSquares, AddSkipsZerosAndFlagsNonFiniteValues) {
  const ScaledSumOfSquares zeros = sum_of({0.0, -0.0});
  // A scale of 0 with ssq 1 is the empty state, and zeros leave it as it is.
  EXPECT_EQ(zeros.scale, 0.0);
  EXPECT_EQ(zeros.ssq, 1.0);
  const ScaledSumOfSquares flagged = sum_of({2, std::numeric_limits<double>::quiet_NaN(), -HUGE_VAL});
  EXPECT_FALSE(flagged.finite);
  // Neither the NaN nor the infinity may reach the sums, which still describe the 2 alone.
  EXPECT_EQ(flagged.scale, 2.0);
  EXPECT_EQ(flagged.ssq, 1.0);
}

TEST(ScaledSumOfSquares, MergeGivesTheNormOfAllValuesInEitherOrder) {
  // 3^2 + 4^2 + 8^2 = 89 = 8^2 * 1.390625
  ScaledSumOfSquares small_first = sum_of({3, 4});
  // The part {3, 4} holds scale 4 and ssq 1.5625, so joining it with 8 gives 1 + 1.5625 * (4/8)^2
  // = 1.390625, whichever side is the larger.
  small_first.merge(sum_of({8}));
  ScaledSumOfSquares large_first = sum_of({8});
  large_first.merge(sum_of({3, 4}));
  for (const ScaledSumOfSquares& acc : {small_first, large_first}) {
    EXPECT_EQ(acc.scale, 8.0);
    EXPECT_EQ(acc.ssq, 1.390625);
  }
}

TEST(ScaledSumOfSquares, MergeSkipsAnEmptyPartButKeepsItsFlag) {
  ScaledSumOfSquares acc = sum_of({3, 4});
  ScaledSumOfSquares empty;
  // The flag is set by hand to imitate a part that met only non-finite values: it has nothing to
  // add to the norm, but the result must still count as non-finite.
  empty.finite = false;
  acc.merge(empty);
  EXPECT_EQ(acc.scale, 4.0);
  EXPECT_EQ(acc.ssq, 1.5625);
  EXPECT_FALSE(acc.finite);
}

double largest_magnitude(const Vector& b) {
  double d = 0;
  for (double v : b) d = std::max(d, std::fabs(v));
  return d;
}

// The same quantity in plain extended precision: its range holds the squares of any double.
double plain_residual(const Matrix& A, const Vector& b, const Vector& x) {
  long double rr = 0, bb = 0;
  for (std::int64_t i = 0; i < A.nrows; ++i) {
    // The subtraction is done in extended precision too, because b and A x nearly cancel when the
    // residual is small.
    long double r = b[i];
    for (std::int64_t k = A.ptr[i]; k < A.ptr[i + 1]; ++k) r -= static_cast<long double>(A.val[k]) * x[A.col[k]];
    rr += r * r;
    bb += static_cast<long double>(b[i]) * b[i];
  }
  return static_cast<double>(std::sqrt(rr / bb));
}

double residual(const Matrix& A, const Vector& b, const Vector& x) {
  return brantel::relative_residual(A, b, x, largest_magnitude(b));
}

// Takes its vector by value, so the caller's copy keeps its values.
Vector scaled(Vector v, double factor) {
  for (double& e : v) e *= factor;
  return v;
}

TEST(RelativeResidual, AgreesWithAPlainComputationFromTinyToHugeValues) {
  const Matrix A = bench::poisson2d(40);
  const Vector x = varied(A.nrows);
  const Vector b = times(A, scaled(x, 1.001));  // a residual well above rounding
  for (double magnitude : {1e-300, 1e-5, 1.0, 1e150, 1e300}) {
    SCOPED_TRACE(magnitude);
    // Scaling b and x together leaves the ratio near 0.001 / 1.001, while squares of entries
    // around 1e300 or 1e-300 would overflow or vanish in double.
    const Vector bm = scaled(b, magnitude), xm = scaled(x, magnitude);
    const double value = residual(A, bm, xm);
    EXPECT_NEAR(value, plain_residual(A, bm, xm), 1e-14 * value);
  }
}

TEST(RelativeResidual, ResolvesAResidualAtTheRoundingLevelOfB) {
  // b = A x rounded to double: the true residual is only the rounding of b, which double sums would lose.
  const Matrix A = bench::poisson2d(40);
  const Vector x = varied(A.nrows);
  const Vector b = times(A, x);
  const double value = residual(A, b, x), plain = plain_residual(A, b, x);
  EXPECT_GT(plain, 0.0);
  // The bound is much looser than in the previous test because the residual here is itself of the
  // size of rounding errors.
  EXPECT_NEAR(value, plain, 1e-2 * plain);
}

TEST(RelativeResidual, IsZeroForAnExactSolutionAndForZeroB) {
  const Matrix A = dense({{2, 0}, {0, 4}});
  EXPECT_EQ(residual(A, {3, 8}, {1.5, 2}), 0.0);
  // Both norms are zero here, and a plain quotient would be NaN.
  EXPECT_EQ(residual(A, {0, -0.0}, {0, 0}), 0.0);
}

TEST(RelativeResidual, IsTheResidualNormWhenBIsZero) {
  // With nothing to divide by, the result is the absolute norm of (-3, -4).
  EXPECT_EQ(residual(dense({{1, 0}, {0, 1}}), {0, 0}, {3, 4}), 5.0);
}

TEST(RelativeResidual, HasTheSameBitsUnderPowerOfTwoScaling) {
  const Matrix A = bench::poisson2d(30);
  const Vector b = varied(A.nrows), x = scaled(varied(A.nrows + 3), 0.1);
  const double reference = residual(A, b, x);
  // A power of two changes only the exponents, so no rounding differs unless something overflows
  // or underflows on the way.
  for (int k : {-1000, -1, 1, 600, 1000}) {
    SCOPED_TRACE(k);
    const double factor = std::ldexp(1.0, k);
    EXPECT_EQ(hex(residual(A, scaled(b, factor), scaled(x, factor))), hex(reference));
  }
}

TEST(RelativeResidual, RejectsNonFiniteResults) {
  const std::string message = "The computed residual is non-finite; check the matrix";
  // A residual entry beyond the double range.
  expect_runtime_error([] { residual(dense({{1e300}}), {1}, {1e300}); }, message);
  // Entries in range, but the ratio overflows.
  expect_runtime_error([] { residual(dense({{1.5e308}}), {1}, {2}); }, message);
  expect_runtime_error([] { residual(dense({{1}}), {1}, {std::nan("")}); }, message);
}

TEST(RelativeResidual, HasTheSameBitsForAnyThreadCount) {
  // On an m by m grid these are 10000 and 41209 rows; the second makes ten blocks of 4096 and one
  // of 249.
  for (std::int64_t m : {100, 203}) {  // one pass, and blocks with a short last one
    const Matrix A = bench::poisson2d(m);
    const Vector b = varied(A.nrows), x = scaled(varied(A.nrows + 1), 0.25);
    std::string first;
    for (int threads : {1, 2, 8}) {
      ThreadCount count(threads);
      const std::string value = hex(residual(A, b, x));
      if (first.empty()) first = value;
      EXPECT_EQ(value, first) << m << " rows, " << threads << " threads";
    }
  }
}

// With A = I, b = 1 and x_i = 1 - t_i, the scaled residual entries are exactly t_i / 2, so the expected
// bits follow from the accumulator rules and the block layout alone.
class BlockLayout : public ::testing::TestWithParam<std::int64_t> {};

double ratio(const ScaledSumOfSquares& r, const ScaledSumOfSquares& b) {
  // The order of operations matters, since the result is compared bit for bit.
  return r.scale * (std::sqrt(r.ssq / b.ssq) / b.scale);
}

TEST_P(BlockLayout, SwitchesFromOnePassToFixedBlocksAt32768Rows) {
  const std::int64_t n = GetParam();
  Matrix A;
  A.nrows = A.ncols = n;
  for (std::int64_t i = 0; i <= n; ++i) A.ptr.push_back(i);
  for (std::int64_t i = 0; i < n; ++i) A.col.push_back(i);
  A.val.assign(n, 1.0);
  Vector b(n, 1.0), x(n), r(n);
  for (std::int64_t i = 0; i < n; ++i) {
    // Entries over three octaves and the largest one last: data on which the layouts give different bits.
    const double t = i + 1 == n ? 1.0 : std::ldexp(static_cast<double>((i * 7919) % 1048573 + 1), -20 - (i * 31) % 3);
    x[i] = 1 - t;
    r[i] = t / 2;
  }

  ScaledSumOfSquares one_r, one_b;
  for (std::int64_t i = 0; i < n; ++i) {
    one_r.add(r[i]);
    one_b.add(0.5);
  }
  ScaledSumOfSquares blocked_r, blocked_b;
  std::int64_t blocks = 0;
  // Each block starts from an empty accumulator and is merged in index order, since both the cuts
  // and the order affect the rounding.
  for (std::int64_t begin = 0; begin < n; begin += 4096, ++blocks) {
    ScaledSumOfSquares part_r, part_b;
    for (std::int64_t i = begin; i < std::min(n, begin + 4096); ++i) {
      part_r.add(r[i]);
      part_b.add(0.5);
    }
    blocked_r.merge(part_r);
    blocked_b.merge(part_b);
  }
  const double one_pass = ratio(one_r, one_b), in_blocks = ratio(blocked_r, blocked_b);
  ASSERT_NE(hex(one_pass), hex(in_blocks)) << "the data must tell the two layouts apart";
  // 32767 rows still need eight blocks, the last one short by a row; 32769 leave a single row for
  // a ninth.
  EXPECT_EQ(blocks, n == 32769 ? 9 : 8);

  for (int threads : {1, 2}) {
    ThreadCount count(threads);
    // The row count alone picks the layout, so one thread must give the blocked bits as well.
    EXPECT_EQ(hex(residual(A, b, x)), hex(n < 32768 ? one_pass : in_blocks)) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BlockLayout, ::testing::Values(32767, 32768, 32769));

}  // namespace
}  // namespace brantel::test
