// Small helpers shared by the engine tests.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "amg/crs.h"
#include "amg/kernels.h"
#include "stencils.h"

namespace brantel::test {

using Matrix = amg::Crs<double, std::int64_t>;
using Vector = amg::Vector;

// A small matrix from its dense rows; zeros are not stored.
inline Matrix dense(std::initializer_list<std::initializer_list<double>> rows) {
  Matrix A;
  A.nrows = A.ncols = static_cast<std::int64_t>(rows.size());
  A.ptr.push_back(0);
  for (const auto& row : rows) {
    std::int64_t j = 0;
    for (const double v : row) {
      if (v != 0) {
        A.col.push_back(j);
        A.val.push_back(v);
      }
      ++j;
    }
    A.ptr.push_back(static_cast<std::int64_t>(A.col.size()));
  }
  return A;
}

// A matrix with a name, for tables of cases: the name labels the case in test names and failure messages.
struct NamedMatrix {
  const char* name;
  Matrix A;
};

inline void PrintTo(const NamedMatrix& c, std::ostream* os) { *os << c.name; }

// The elements of any vector-like container (whatever its allocator) as a std::vector, for comparisons.
template <class Container>
std::vector<typename Container::value_type> elements(const Container& c) {
  return {c.begin(), c.end()};
}

// ||b - A x|| / ||b||, computed plainly and independently of the engine's kernels.
inline double relative_residual(const Matrix& A, const Vector& x, const Vector& b) {
  double rr = 0, bb = 0;
  for (std::int64_t i = 0; i < A.nrows; ++i) {
    double ax = 0;
    for (std::int64_t k = A.ptr[i]; k < A.ptr[i + 1]; ++k) ax += A.val[k] * x[A.col[k]];
    rr += (b[i] - ax) * (b[i] - ax);
    bb += b[i] * b[i];
  }
  return std::sqrt(rr / bb);
}

inline Vector times(const Matrix& A, const Vector& x) {
  Vector y(static_cast<std::size_t>(A.nrows), 0.0);
  for (std::int64_t i = 0; i < A.nrows; ++i)
    for (std::int64_t k = A.ptr[i]; k < A.ptr[i + 1]; ++k) y[i] += A.val[k] * x[A.col[k]];
  return y;
}

// A vector without structure, so that no symmetry of a problem hides an error.
inline Vector varied(std::size_t n) {
  Vector v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 1.0 + std::sin(0.37 * static_cast<double>(i));
  return v;
}

// C's "%a" text of a double: equal texts mean equal bits, and a failure shows both values readably.
inline std::string hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

template <class F>
void expect_runtime_error(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception; expected \"" << message << "\"";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// Runs the tests of one thread count and restores the default afterwards.
class ThreadCount {
 public:
  explicit ThreadCount(int n) : previous_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~ThreadCount() { omp_set_num_threads(previous_); }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  int previous_;
};

}  // namespace brantel::test
