// brantel::Matrix: intake of dgCMatrix arrays (from_csc) and the checks of validate.
#include "matrix.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace {

using brantel::Matrix;
using brantel::test::elements;
using Index = std::vector<std::int64_t>;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The message of the std::invalid_argument that f throws; any other exception
// fails the test by propagating.
template <class F>
std::string rejection(F&& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  // No expected error message reads like this, so a call that wrongly succeeds shows up as a plain
  // mismatch of strings.
  return "accepted";
}

// The arrays of a dgCMatrix; null_p, null_i and null_x pass null pointers.
struct Csc {
  std::uint64_t n;
  // p holds the column pointers, i the row index of each entry and x its value, with the entries
  // of column c at positions p[c] to p[c + 1] - 1.
  std::vector<int> p, i;
  std::vector<double> x;
  // A nonzero value here or in nnz is passed instead of the real length. This lets a case claim
  // 2147483648 entries without allocating them; a claimed length of zero cannot be expressed this
  // way.
  std::uint64_t p_length = 0;  // 0: the length of p
  std::uint64_t nnz = 0;       // 0: the length of x
  bool null_p = false, null_i = false, null_x = false;

  // Passes the arrays on as they stand, with no check of its own, so that damaged input reaches
  // from_csc and is judged there.
  Matrix convert() const {
    return Matrix::from_csc(n, null_p ? nullptr : p.data(), p_length ? p_length : p.size(),
                            null_i ? nullptr : i.data(), null_x ? nullptr : x.data(),
                            nnz ? nnz : x.size());
  }
};

// The pattern is symmetric, so ptr and col equal the input's p and i, and only the values reveal a
// mistaken transpose: they go in by columns as 4, 2, 5, 1, 6 and must come out by rows as 4, 1, 5,
// 2, 6.
TEST(FromCsc, ConvertsTheWorkedExampleWithoutTransposing) {
  // Rows (4, 0, 1), (0, 5, 0), (2, 0, 6).
  const Matrix A = Csc{3, {0, 2, 3, 5}, {0, 2, 1, 0, 2}, {4, 2, 5, 1, 6}}.convert();
  EXPECT_EQ(A.n, 3);
  EXPECT_EQ(elements(A.ptr), (Index{0, 2, 3, 5}));
  EXPECT_EQ(elements(A.col), (Index{0, 2, 1, 0, 2}));
  EXPECT_EQ(elements(A.val), (std::vector<double>{4, 1, 5, 2, 6}));
}

TEST(FromCsc, ConvertsAOneByOneMatrix) {
  const Matrix A = Csc{1, {0, 1}, {0}, {-2.5}}.convert();
  EXPECT_EQ(A.n, 1);
  EXPECT_EQ(elements(A.ptr), (Index{0, 1}));
  EXPECT_EQ(elements(A.col), (Index{0}));
  EXPECT_EQ(elements(A.val), (std::vector<double>{-2.5}));
}

// The smallest positive double on the diagonal must pass, so the diagonal check has to compare
// with zero exactly and not against a threshold. Zeros off the diagonal stay in the pattern, which
// keeps two entries in each row.
TEST(FromCsc, KeepsStoredZerosAndAcceptsASubnormalDiagonal) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  // Rows (tiny, 0 stored), (-0.0 stored, 3).
  const Matrix A = Csc{2, {0, 2, 4}, {0, 1, 0, 1}, {tiny, -0.0, 0.0, 3}}.convert();
  EXPECT_EQ(elements(A.ptr), (Index{0, 2, 4}));
  EXPECT_EQ(elements(A.col), (Index{0, 1, 0, 1}));
  EXPECT_EQ(elements(A.val), (std::vector<double>{tiny, 0.0, -0.0, 3}));
}

struct CscFailure {
  const char* name;
  Csc input;
  const char* message;
};

void PrintTo(const CscFailure& c, std::ostream* os) { *os << c.name; }

class FromCscFailure : public ::testing::TestWithParam<CscFailure> {};

TEST_P(FromCscFailure, RejectsWithTheFirstFailedCheck) {
  // The parameter's message is a C string, but the other side is a std::string, so the texts are
  // compared and not the pointers.
  EXPECT_EQ(rejection([] { GetParam().input.convert(); }), GetParam().message);
}

// The messages the cases below expect from from_csc. Lengths are checked before any array is
// scanned; pointer, row index and value faults then compete in the order of the scan; a missing
// diagonal is reported only when the whole input has passed.
const char* lengths = "Invalid dgCMatrix dimensions or slot lengths";
const char* pointers = "Invalid dgCMatrix column pointers";
const char* rows = "Invalid or unsorted dgCMatrix row indices";
const char* finite = "A must contain only finite values";
const char* diagonal = "AMG requires a nonzero diagonal in every row";

// The identity of order 2, damaged below one field at a time.
Csc eye2(std::vector<int> p = {0, 1, 2}, std::vector<int> i = {0, 1}, std::vector<double> x = {1, 1}) {
  // The default arguments form the valid identity, so a case names the arrays only up to the one
  // it damages.
  return Csc{2, std::move(p), std::move(i), std::move(x)};
}

// Takes its own copy, changes it and returns it, so that a damaged input can be written as one
// expression inside a table. The change is a plain function pointer, so a lambda passed here
// cannot capture anything.
Csc with(Csc c, void (*change)(Csc&)) {
  change(c);
  return c;
}

// Most inputs carry one fault; those with two settle which is reported. In
// bad_row_in_column_0_before_bad_pointers_of_column_3 the count is given as 3 because x has 4
// entries: the last pointer then agrees with it, the length checks pass, and the scan meets row 5
// in column 0 before column 3 runs from 4 back to 3. In middle_pointer_above_nnz, too, the end
// pointer is right, so only the scan can find the 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromCscFailure,
    ::testing::Values(
        CscFailure{"n_zero", with(eye2(), [](Csc& c) { c.n = 0; }), lengths},
        CscFailure{"n_above_int_max", with(eye2(), [](Csc& c) { c.n = 2147483648u; }), lengths},
        CscFailure{"null_p", with(eye2(), [](Csc& c) { c.null_p = true; }), lengths},
        CscFailure{"p_length_n", with(eye2(), [](Csc& c) { c.p_length = 2; }), lengths},
        CscFailure{"null_x", with(eye2(), [](Csc& c) { c.null_x = true; }), lengths},
        CscFailure{"null_i", with(eye2(), [](Csc& c) { c.null_i = true; }), lengths},
        CscFailure{"nnz_above_int_max", with(eye2(), [](Csc& c) { c.nnz = 2147483648u; }), lengths},
        CscFailure{"first_pointer_one", eye2({1, 1, 2}), pointers},
        CscFailure{"last_pointer_not_nnz", eye2({0, 1, 1}), pointers},
        CscFailure{"decreasing_pointers", Csc{3, {0, 2, 1, 3}, {0, 1, 2}, {1, 1, 1}}, pointers},
        CscFailure{"middle_pointer_above_nnz", Csc{3, {0, 5, 3, 3}, {0, 1, 2}, {1, 1, 1}}, pointers},
        CscFailure{"repeated_row", Csc{2, {0, 2, 3}, {0, 0, 1}, {1, 1, 1}}, rows},
        CscFailure{"decreasing_rows", Csc{2, {0, 2, 3}, {1, 0, 1}, {1, 1, 1}}, rows},
        CscFailure{"row_minus_one", eye2({0, 1, 2}, {-1, 1}), rows},
        CscFailure{"row_n", eye2({0, 1, 2}, {0, 2}), rows},
        CscFailure{"nan", eye2({0, 1, 2}, {0, 1}, {1, nan}), finite},
        CscFailure{"plus_infinity", eye2({0, 1, 2}, {0, 1}, {inf, 1}), finite},
        CscFailure{"minus_infinity", eye2({0, 1, 2}, {0, 1}, {1, -inf}), finite},
        CscFailure{"nan_in_a_row_without_diagonal", Csc{2, {0, 2, 2}, {0, 1}, {1, nan}}, finite},
        CscFailure{"no_entries", Csc{2, {0, 0, 0}, {}, {}}, diagonal},
        CscFailure{"no_entries_null_arrays",
                   with(Csc{2, {0, 0, 0}, {}, {}}, [](Csc& c) { c.null_i = c.null_x = true; }), diagonal},
        CscFailure{"zero_diagonal", eye2({0, 1, 2}, {0, 1}, {1, 0.0}), diagonal},
        CscFailure{"minus_zero_diagonal", eye2({0, 1, 2}, {0, 1}, {-0.0, 1}), diagonal},
        CscFailure{"empty_column", Csc{2, {0, 2, 2}, {0, 1}, {1, 1}}, diagonal},
        // Precedence follows the scan: columns in order, and within an entry the row index first.
        CscFailure{"bad_row_in_column_0_before_bad_pointers_of_column_3",
                   Csc{4, {0, 1, 2, 4, 3}, {5, 1, 2, 3}, {1, 1, 1, 1}, 0, 3}, rows},
        CscFailure{"decreasing_pointers_of_column_2", Csc{4, {0, 1, 3, 2, 3}, {0, 0, 1}, {1, 1, 1}}, pointers},
        CscFailure{"nan_in_column_0_before_decreasing_pointers_of_column_2",
                   Csc{4, {0, 1, 3, 2, 3}, {0, 0, 1}, {nan, 1, 1}}, finite},
        CscFailure{"row_index_before_nan_in_one_entry", eye2({0, 1, 2}, {0, 7}, {1, nan}), rows},
        CscFailure{"input_checks_before_the_diagonal", Csc{2, {0, 1, 2}, {1, 0}, {1, nan}}, finite}),
    [](const auto& info) { return std::string(info.param.name); });

// A band matrix of order 64 with 9 entries in most columns, enough for 8
// blocks of columns; entry (r, c) is 100 r + c + 1.
Csc band64() {
  // Column indices stay below 100, so 100 r + c + 1 is different for every entry and a value in
  // the wrong place cannot go unnoticed. The added 1 keeps entry (0, 0), a diagonal one, from
  // being zero.
  Csc c{64, {0}, {}, {}};
  for (int col = 0; col < 64; ++col) {
    // Rows are clipped at the edges: column 0 holds rows 0 to 4, column 10 rows 6 to 14. Going
    // upwards keeps the row indices sorted, as from_csc demands.
    for (int row = std::max(0, col - 4); row <= std::min(63, col + 4); ++row) {
      c.i.push_back(row);
      c.x.push_back(100.0 * row + col + 1);
    }
    c.p.push_back(static_cast<int>(c.i.size()));
  }
  return c;
}

// The entries of column `col` start at p[col] + k.
Csc band64_with(int col, int k, void (*change)(Csc&, int)) {
  // The change receives a position in i and x, not a row number. Column 10 starts at position 80
  // with row 6, so k = 2 gives position 82, which holds row 8.
  Csc c = band64();
  change(c, c.p[col] + k);
  return c;
}

// Runs f with `threads` OpenMP threads, then puts the count back.
template <class F>
auto with_threads(int threads, F&& f) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  // A destructor does the restoring, so the count is put back even when f throws; otherwise later
  // tests would run with this test's thread count.
  struct Restore {
    int saved;
    ~Restore() { omp_set_num_threads(saved); }
  } restore{saved};
  return f();
}

TEST(FromCscBlocks, GiveTheSameRowsWithAnyThreadCount) {
  for (const int threads : {1, 2, 3, 5, 8}) {
    SCOPED_TRACE(threads);
    const Matrix A = with_threads(threads, [] { return band64().convert(); });
    ASSERT_EQ(A.ptr.size(), 65u);
    for (std::int64_t r = 0; r < 64; ++r) {
      // Row r must hold the columns from max(0, r - 4) to min(63, r + 4) without a gap: 5 entries
      // in row 0, 9 in row 10. The variable first gives that count and then moves along with k as
      // the column expected next.
      std::int64_t expected_col = std::max<std::int64_t>(0, r - 4);
      ASSERT_EQ(A.ptr[r + 1] - A.ptr[r], std::min<std::int64_t>(63, r + 4) - expected_col + 1);
      for (std::int64_t k = A.ptr[r]; k < A.ptr[r + 1]; ++k, ++expected_col) {
        ASSERT_EQ(A.col[k], expected_col) << "row " << r;
        ASSERT_EQ(A.val[k], 100.0 * r + expected_col + 1) << "row " << r;
      }
    }
  }
}

TEST(FromCscBlocks, ReportTheFaultOfTheFirstColumnWithAnyThreadCount) {
  // Swapping two neighbouring row indices makes them decrease at that place while each stays
  // within range, so only the check of their order can object.
  const auto unsorted = [](Csc& c, int k) { std::swap(c.i[k], c.i[k + 1]); };
  const auto not_finite = [](Csc& c, int k) { c.x[k] = nan; };
  // Each input has two faults far apart or a pointer that is wild at a possible block boundary.
  // With several threads the later fault may be found first in time, yet the message must be the
  // one a scan from column 0 would give.
  const struct {
    const char* name;
    Csc input;
    const char* message;
  } cases[] = {
      {"rows_in_column_10_before_nan_in_column_50",
       with(band64_with(10, 2, unsorted), [](Csc& c) { c.x[c.p[50]] = nan; }), rows},
      {"nan_in_column_10_before_rows_in_column_50",
       with(band64_with(10, 2, not_finite), [](Csc& c) { std::swap(c.i[c.p[50]], c.i[c.p[50] + 1]); }), finite},
      // Column 31's pointers decrease and the next block starts at a negative
      // pointer: the block before reports it, and no block reads outside i.
      {"negative_pointer_at_a_block_start",
       with(band64_with(60, 0, not_finite), [](Csc& c) { c.p[32] = -5; }), pointers},
      {"pointer_past_nnz_in_column_40_after_nan_in_column_5",
       with(band64_with(5, 8, not_finite), [](Csc& c) { c.p[41] = 100000; }), finite},
  };
  // One thread is among the counts, so the serial scan and the split ones are held to the same
  // message.
  for (const auto& c : cases) {
    for (const int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      // The exception is turned into a string inside with_threads, so only the text leaves it.
      EXPECT_EQ(with_threads(threads, [&] { return rejection([&] { c.input.convert(); }); }), c.message);
    }
  }
}

// A valid 2 x 2 record, damaged below one field at a time.
Matrix valid2() {
  // Rows (2, -1) and (0, 3), with the zero not stored. The diagonal entries are val[0] and val[2],
  // which the cases below rely on when they damage them.
  Matrix A;
  A.n = 2;
  A.ptr = {0, 2, 3};
  A.col = {0, 1, 1};
  A.val = {2, -1, 3};
  return A;
}

struct RecordFailure {
  const char* name;
  void (*change)(Matrix&);
  const char* message;
};

void PrintTo(const RecordFailure& c, std::ostream* os) { *os << c.name; }

class ValidateFailure : public ::testing::TestWithParam<RecordFailure> {};

TEST_P(ValidateFailure, RejectsWithTheFirstFailedCheck) {
  // Each case starts from a fresh record, so the damage of one cannot reach another.
  Matrix A = valid2();
  GetParam().change(A);
  EXPECT_EQ(rejection([&] { A.validate(); }), GetParam().message);
}

const char* storage = "Invalid sparse matrix storage";

// A case meant for a later check has to pass the earlier ones, so some changes replace several
// fields together to keep the lengths and the end pointer consistent.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateFailure,
    ::testing::Values(
        RecordFailure{"n_zero", [](Matrix& A) { A = Matrix(); }, "A must be a nonempty square matrix"},
        RecordFailure{"n_negative", [](Matrix& A) { A.n = -1; }, "A must be a nonempty square matrix"},
        RecordFailure{"ptr_with_n_entries", [](Matrix& A) { A.ptr = {0, 3}; }, storage},
        RecordFailure{"ptr_not_starting_at_zero", [](Matrix& A) { A.ptr = {1, 2, 3}; }, storage},
        RecordFailure{"col_and_val_lengths_differ", [](Matrix& A) { A.col.push_back(1); }, storage},
        RecordFailure{"ptr_end_not_nnz", [](Matrix& A) { A.ptr = {0, 2, 2}; }, storage},
        RecordFailure{"decreasing_ptr",
                      [](Matrix& A) {
                        // With 3 rows the decrease from 2 to 1 can sit in the middle while ptr
                        // still starts at 0 and ends at the 4 entries, so the storage check passes
                        // and the pointer check has to find it.
                        A.n = 3;
                        A.ptr = {0, 2, 1, 4};
                        A.col = {0, 1, 1, 2};
                        A.val = {1, 1, 1, 1};
                      },
                      "Invalid sparse matrix pointers"},
        RecordFailure{"ptr_above_nnz", [](Matrix& A) { A.ptr = {0, 5, 3}; }, "Invalid sparse matrix pointers"},
        RecordFailure{"decreasing_columns",
                      [](Matrix& A) {
                        A.col = {1, 0, 1};
                        A.val = {-1, 2, 3};
                      },
                      "Invalid or unsorted sparse matrix indices"},
        RecordFailure{"repeated_column", [](Matrix& A) { A.col = {0, 0, 1}; },
                      "Invalid or unsorted sparse matrix indices"},
        RecordFailure{"column_n", [](Matrix& A) { A.col = {0, 2, 1}; }, "Invalid or unsorted sparse matrix indices"},
        RecordFailure{"column_negative", [](Matrix& A) { A.col[2] = -1; },
                      "Invalid or unsorted sparse matrix indices"},
        RecordFailure{"infinite_value", [](Matrix& A) { A.val[1] = -inf; }, finite},
        RecordFailure{"nan_in_a_row_without_diagonal",
                      [](Matrix& A) {
                        // Row 0 now holds only column 1, with a NaN in it, so the row has two
                        // faults; the value is expected to be reported ahead of the missing
                        // diagonal.
                        A.col = {1, 0, 1};
                        A.val = {nan, 1, 1};
                        A.ptr = {0, 1, 3};
                      },
                      finite},
        RecordFailure{"empty_first_row", [](Matrix& A) { A.ptr = {0, 0, 3}; }, diagonal},
        RecordFailure{"empty_last_row",
                      [](Matrix& A) {
                        // Row 1 is empty, and the arrays are cut to 2 entries to match the end
                        // pointer; left at 3 they would fail the storage check instead.
                        A.ptr = {0, 2, 2};
                        A.col = {0, 1};
                        A.val = {2, -1};
                      },
                      diagonal},
        RecordFailure{"row_without_diagonal", [](Matrix& A) { A.col[2] = 0; }, diagonal},
        RecordFailure{"zero_diagonal", [](Matrix& A) { A.val[2] = 0.0; }, diagonal},
        RecordFailure{"minus_zero_diagonal", [](Matrix& A) { A.val[0] = -0.0; }, diagonal}),
    [](const auto& info) { return std::string(info.param.name); });

// A tridiagonal record of 131072 rows, enough for several blocks of rows.
Matrix tridiagonal() {
  constexpr std::int64_t n = 131072;
  Matrix A;
  A.n = n;
  A.ptr.push_back(0);
  for (std::int64_t r = 0; r < n; ++r) {
    // The first and last rows have 2 entries and the others 3, which makes 3 * 131072 - 2 = 393214
    // in all. In every row but the first the diagonal is therefore the second entry, at ptr[r] +
    // 1.
    for (std::int64_t c = std::max<std::int64_t>(0, r - 1); c <= std::min(n - 1, r + 1); ++c) {
      A.col.push_back(c);
      A.val.push_back(c == r ? 4.0 : -1.0);
    }
    A.ptr.push_back(static_cast<std::int64_t>(A.col.size()));
  }
  return A;
}

// Here the diagonal is judged row by row along with the other checks: a zero diagonal in row 1000
// wins over a NaN in row 100000. In from_csc, by contrast, a faulty value anywhere comes before a
// missing diagonal.
TEST(ValidateBlocks, ReportTheFaultOfTheFirstRowWithAnyThreadCount) {
  const struct {
    const char* name;
    void (*change)(Matrix&);
    const char* message;
  } cases[] = {
      {"diagonal_of_row_1000_before_nan_in_row_100000",
       [](Matrix& A) {
         // Row 1000 holds columns 999, 1000 and 1001, so the entry after its first is the
         // diagonal.
         A.val[A.ptr[1000] + 1] = 0.0;
         A.val[A.ptr[100000]] = nan;
       },
       diagonal},
      {"nan_in_row_1000_before_unsorted_row_100000",
       [](Matrix& A) {
         A.val[A.ptr[1000]] = nan;
         // Exchanges columns 99999 and 100000, which leaves both in range but in decreasing order.
         std::swap(A.col[A.ptr[100000]], A.col[A.ptr[100000] + 1]);
       },
       finite},
      // A block that starts at a negative pointer reads nothing: the block before reports the decrease.
      {"negative_pointer_at_a_block_start", [](Matrix& A) { A.ptr[65536] = -5; }, "Invalid sparse matrix pointers"},
      {"pointer_past_nnz_in_row_90000_after_nan_in_row_10",
       [](Matrix& A) {
         A.val[A.ptr[10]] = nan;
         // 1 << 30 is far beyond the 393214 entries, so following this pointer would read outside
         // col and val; the NaN in row 10 comes first and must be the fault reported.
         A.ptr[90000] = 1 << 30;
       },
       finite},
  };
  for (const auto& c : cases) {
    // One damaged record serves all the thread counts, which works as long as validate leaves it
    // unchanged.
    Matrix A = tridiagonal();
    c.change(A);
    for (const int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      EXPECT_EQ(with_threads(threads, [&] { return rejection([&] { A.validate(); }); }), c.message);
    }
  }
}

// The counterpart to the failure cases: as the undamaged record passes, their rejections come from
// the change each one makes.
TEST(Validate, AcceptsAValidRecord) { EXPECT_EQ(rejection([] { valid2().validate(); }), "accepted"); }

}  // namespace
