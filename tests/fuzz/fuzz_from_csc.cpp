// libFuzzer target for brantel::Matrix: the intake of compressed-column
// arrays (from_csc) and the checks of validate on records built by hand.
//
// Every input must either give a matrix that holds exactly the input's
// entries in sorted, in-range rows with a nonzero diagonal, or be rejected
// with std::invalid_argument carrying the message that a plain reading of
// the rules expects. Anything else - another exception, a wrong message, a
// wrong matrix, a read out of bounds - aborts the run.
//
// The bytes are decoded into mostly well-formed matrices (a row pattern per
// column, values from a table of awkward doubles) with a few targeted
// damages on top, so that the mutations reach every check.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "matrix.h"

namespace {

using brantel::Matrix;

constexpr std::int64_t int_max = 2147483647;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_from_csc: %s\n", what.c_str());
  std::abort();
}

double awkward_value(FuzzedDataProvider& in) {
  const double max = std::numeric_limits<double>::max();
  const double table[] = {
      1.0,     -1.0,    4.0,     0.5,    0.0,     -0.0,
      1e300,   -1e300,  1e-300,  max,    -max,    std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(),  -std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::quiet_NaN(),   -std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::signaling_NaN(),
      std::numeric_limits<double>::infinity(),    -std::numeric_limits<double>::infinity()};
  const auto pick = in.ConsumeIntegral<std::uint8_t>();
  if (pick < sizeof table / sizeof table[0]) return table[pick];
  if (pick < 0xE0) return 1.0 + pick;
  // Any bit pattern: payload NaNs, huge and tiny numbers alike.
  const auto bits = in.ConsumeIntegral<std::uint64_t>();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- from_csc -------------------------------------------------------------

struct Csc {
  std::uint64_t n = 0;
  std::vector<int> p, i;
  std::vector<double> x;
  bool null_p = false, null_ix = false;
};

Csc decode_csc(FuzzedDataProvider& in) {
  Csc a;
  const auto shape = in.ConsumeIntegral<std::uint8_t>();
  const std::uint64_t order = shape % 13;  // 0 to 12 rows
  const std::uint64_t huge[] = {0x80000000u, 0xFFFFFFFFu, 0x100000000u, ~std::uint64_t{0}};
  a.n = (shape & 0xF0) == 0xF0 ? huge[shape & 3] : order;
  std::size_t p_length = order + 1;
  if ((shape & 0xF0) == 0xE0) p_length = (shape & 1) ? order : order + 2;

  a.p.push_back(0);
  for (std::size_t j = 0; j + 1 < p_length; ++j) {
    // One bit per row: the stored rows of column j, sorted by construction.
    const auto pattern = in.ConsumeIntegral<std::uint16_t>();
    for (std::uint64_t r = 0; r < order; ++r) {
      if (!(pattern >> r & 1)) continue;
      a.i.push_back(static_cast<int>(r));
      a.x.push_back(awkward_value(in));
    }
    a.p.push_back(static_cast<int>(a.i.size()));
  }

  const auto damages = in.ConsumeIntegralInRange<int>(0, 3);
  for (int d = 0; d < damages && in.remaining_bytes() > 0; ++d) {
    const auto kind = in.ConsumeIntegralInRange<int>(0, 5);
    const auto at = in.ConsumeIntegral<std::uint16_t>();
    const int near = in.ConsumeIntegralInRange<int>(-2, 14);
    switch (kind) {
      case 0:  // a column pointer moved a little
        a.p[at % a.p.size()] = near;
        break;
      case 1:  // a column pointer anywhere
        a.p[at % a.p.size()] = in.ConsumeIntegral<int>();
        break;
      case 2:  // a row index moved a little
        if (!a.i.empty()) a.i[at % a.i.size()] = near;
        break;
      case 3:  // a row index anywhere
        if (!a.i.empty()) a.i[at % a.i.size()] = in.ConsumeIntegral<int>();
        break;
      case 4:  // null arrays
        a.null_p = at & 1;
        a.null_ix = at & 2;
        break;
      default:  // x loses or gains an entry: the length that p[n] must match
        if (at & 1 && !a.x.empty()) {
          a.x.pop_back();
          a.i.pop_back();
        } else {
          a.x.push_back(1.0);
          a.i.push_back(0);
        }
        break;
    }
  }
  return a;
}

// The message the intake should give, found by the plainest reading of its
// rules; empty when the input is acceptable.
std::string expected_csc_message(const Csc& a) {
  const std::uint64_t nnz = a.x.size();
  const char* lengths = "Invalid dgCMatrix dimensions or slot lengths";
  if (a.n == 0 || a.n > static_cast<std::uint64_t>(int_max)) return lengths;
  if (a.null_p || a.p.size() != a.n + 1) return lengths;
  if (nnz > 0 && a.null_ix) return lengths;
  const char* pointers = "Invalid dgCMatrix column pointers";
  const auto n = static_cast<std::int64_t>(a.n);
  if (a.p[0] != 0 || a.p[n] != static_cast<std::int64_t>(nnz)) return pointers;
  for (std::int64_t j = 0; j < n; ++j) {
    if (a.p[j] > a.p[j + 1] || a.p[j + 1] > static_cast<std::int64_t>(nnz)) return pointers;
    for (int k = a.p[j]; k < a.p[j + 1]; ++k) {
      if ((k > a.p[j] && a.i[k] <= a.i[k - 1]) || a.i[k] < 0 || a.i[k] >= n)
        return "Invalid or unsorted dgCMatrix row indices";
      if (!std::isfinite(a.x[k])) return "A must contain only finite values";
    }
  }
  std::vector<bool> diagonal(a.n, false);
  for (std::int64_t j = 0; j < n; ++j)
    for (int k = a.p[j]; k < a.p[j + 1]; ++k)
      if (a.i[k] == j && a.x[k] != 0.0) diagonal[j] = true;
  for (bool has : diagonal)
    if (!has) return "AMG requires a nonzero diagonal in every row";
  return "";
}

// An accepted matrix holds the input's entries, row by row, sorted by column.
void check_conversion(const Csc& a, const Matrix& A) {
  std::vector<std::tuple<std::int64_t, std::int64_t, double>> entries;
  for (std::int64_t j = 0; j < static_cast<std::int64_t>(a.n); ++j)
    for (int k = a.p[j]; k < a.p[j + 1]; ++k) entries.emplace_back(a.i[k], j, a.x[k]);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& u, const auto& v) {
    return std::tie(std::get<0>(u), std::get<1>(u)) < std::tie(std::get<0>(v), std::get<1>(v));
  });

  if (A.n != static_cast<std::int64_t>(a.n)) fail("wrong n");
  if (A.ptr.size() != a.n + 1 || A.col.size() != entries.size() || A.val.size() != entries.size())
    fail("wrong array lengths");
  if (A.ptr[0] != 0) fail("ptr[0] is not 0");
  for (std::int64_t r = 0; r < A.n; ++r) {
    for (std::int64_t k = A.ptr[r]; k < A.ptr[r + 1]; ++k) {
      const auto& [row, column, value] = entries.at(k);
      if (row != r || A.col[k] != column || !same_bits(A.val[k], value))
        fail("entry " + std::to_string(k) + " differs from the input");
    }
  }
  try {
    A.validate();
  } catch (const std::exception& e) {
    fail(std::string("an accepted matrix fails validate: ") + e.what());
  }
}

void run_csc(FuzzedDataProvider& in) {
  const Csc a = decode_csc(in);
  const std::string expected = expected_csc_message(a);
  const int* i = a.null_ix ? nullptr : a.i.data();
  const double* x = a.null_ix ? nullptr : a.x.data();
  try {
    const Matrix A = Matrix::from_csc(a.n, a.null_p ? nullptr : a.p.data(), a.p.size(), i, x,
                                      a.x.size());
    if (!expected.empty()) fail("accepted, expected \"" + expected + "\"");
    check_conversion(a, A);
  } catch (const std::invalid_argument& e) {
    if (e.what() != expected)
      fail(std::string("rejected with \"") + e.what() + "\", expected \"" + expected + "\"");
  }
}

// ---- validate on a hand-built record --------------------------------------

Matrix decode_record(FuzzedDataProvider& in) {
  Matrix A;
  const auto shape = in.ConsumeIntegral<std::uint8_t>();
  const std::int64_t order = shape % 10;  // 0 to 9 rows
  const std::int64_t odd[] = {-1, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max(), int_max + 1};
  A.n = (shape & 0xF0) == 0xF0 ? odd[shape & 3] : order;
  std::size_t rows = static_cast<std::size_t>(order);
  if ((shape & 0xF0) == 0xE0) rows = (shape & 1) ? rows + 1 : (rows > 0 ? rows - 1 : 0);

  A.ptr.push_back(0);
  for (std::size_t r = 0; r < rows; ++r) {
    const auto count = in.ConsumeIntegralInRange<int>(0, 4);
    std::int64_t column = in.ConsumeIntegralInRange<std::int64_t>(-1, 2);
    for (int k = 0; k < count; ++k) {
      A.col.push_back(column);
      A.val.push_back(awkward_value(in));
      column += in.ConsumeIntegralInRange<std::int64_t>(0, 3);  // 0: a repeat
    }
    A.ptr.push_back(static_cast<std::int64_t>(A.col.size()));
  }

  const auto damages = in.ConsumeIntegralInRange<int>(0, 2);
  for (int d = 0; d < damages && in.remaining_bytes() > 0; ++d) {
    const auto kind = in.ConsumeIntegralInRange<int>(0, 3);
    const auto at = in.ConsumeIntegral<std::uint16_t>();
    const auto value = in.ConsumeIntegral<std::int64_t>();
    switch (kind) {
      case 0:
        A.ptr[at % A.ptr.size()] = value % 16;
        break;
      case 1:
        A.ptr[at % A.ptr.size()] = value;
        break;
      case 2:
        if (!A.col.empty()) A.col[at % A.col.size()] = value;
        break;
      default:  // col and val of different lengths
        if (at & 1) A.col.push_back(0); else A.val.push_back(1.0);
        break;
    }
  }
  return A;
}

std::string expected_record_message(const Matrix& A) {
  if (A.n <= 0) return "A must be a nonempty square matrix";
  const auto nnz = static_cast<std::int64_t>(A.val.size());
  const auto n = static_cast<std::uint64_t>(A.n);
  const char* storage = "Invalid sparse matrix storage";
  if (A.ptr.size() != n + 1 || A.ptr[0] != 0 || A.col.size() != A.val.size() ||
      A.ptr[A.n] != nnz)
    return storage;
  for (std::int64_t r = 0; r < A.n; ++r) {
    if (A.ptr[r] > A.ptr[r + 1] || A.ptr[r + 1] > nnz) return "Invalid sparse matrix pointers";
    bool diagonal = false;
    for (std::int64_t k = A.ptr[r]; k < A.ptr[r + 1]; ++k) {
      if ((k > A.ptr[r] && A.col[k] <= A.col[k - 1]) || A.col[k] < 0 || A.col[k] >= A.n)
        return "Invalid or unsorted sparse matrix indices";
      if (!std::isfinite(A.val[k])) return "A must contain only finite values";
      diagonal = diagonal || (A.col[k] == r && A.val[k] != 0.0);
    }
    if (!diagonal) return "AMG requires a nonzero diagonal in every row";
  }
  return "";
}

void run_record(FuzzedDataProvider& in) {
  const Matrix A = decode_record(in);
  const std::string expected = expected_record_message(A);
  try {
    A.validate();
    if (!expected.empty()) fail("validate accepted, expected \"" + expected + "\"");
  } catch (const std::invalid_argument& e) {
    if (e.what() != expected)
      fail(std::string("validate rejected with \"") + e.what() + "\", expected \"" + expected +
           "\"");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool())
    run_record(in);
  else
    run_csc(in);
  return 0;
}
