// The MatrixMarket reader and writer that the benchmarks and the reference tests load matrices with.
#include "matrix_market.h"

#include <cstdio>
#include <fstream>

#include "support.h"

namespace brantel::test {
namespace {

// Runs the reader on hand-written text and on a file from the writer. Each test puts its input at
// one fixed path, reads it from there, and leaves the deletion to TearDown, so two of these tests
// must not run at once in the same temporary directory.
class MatrixMarketFile : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(path.c_str()); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // reader opens it.
  void write(const std::string& text) const { std::ofstream(path) << text; }
  const std::string path = ::testing::TempDir() + "matrix_market_test.mtx";
};

TEST_F(MatrixMarketFile, ExpandsSymmetricFilesSumsDuplicatesAndSortsRows) {
  write(
      "%%MatrixMarket matrix coordinate integer symmetric\n"
      "% a comment\n"
      "3 3 6\n"
      "3 1 -2\n"
      "1 1 4\n"
      "2 2 5\n"
      "3 3 6\n"
      "3 1 -1\n"
      "2 1 7\n");
  const Matrix A = bench::read_matrix_market(path);
  EXPECT_EQ(A.nrows, 3);
  EXPECT_EQ(A.ncols, 3);
  // The two entries at (3, 1) add up to -3, and each off-diagonal entry is mirrored. The rows
  // become {4, 7, -3}, {7, 5} and {-3, 6}, which puts the row starts at 0, 3, 5 and 7.
  EXPECT_EQ(elements(A.ptr), std::vector<std::int64_t>({0, 3, 5, 7}));
  EXPECT_EQ(elements(A.col), std::vector<std::int64_t>({0, 1, 2, 0, 1, 0, 2}));
  EXPECT_EQ(elements(A.val), std::vector<double>({4, 7, -3, 7, 5, -3, 6}));
}

TEST_F(MatrixMarketFile, RoundTripsAGeneratedProblemBitForBit) {
  const Matrix A = bench::jump3d(9);
  bench::write_matrix_market(A, path);
  const Matrix B = bench::read_matrix_market(path);
  EXPECT_EQ(B.ptr, A.ptr);
  EXPECT_EQ(B.col, A.col);
  // No tolerance: the writer has to print enough digits for each double to read back unchanged.
  EXPECT_EQ(B.val, A.val);
}

TEST_F(MatrixMarketFile, RejectsDenseArrays) {
  write("%%MatrixMarket matrix array real general\n2 2\n1\n0\n0\n1\n");
  expect_runtime_error([&] { bench::read_matrix_market(path); }, path + " is not a MatrixMarket coordinate matrix");
}

}  // namespace
}  // namespace brantel::test
