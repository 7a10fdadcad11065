// Model problems shared by the engine tests, the benchmark driver and genmat. Unknowns are numbered
// lexicographically (x fastest), Dirichlet boundaries are eliminated and every row lists its columns in
// increasing order. The values are computed with the same operations, in the same order, as the
// reference problems were, so a generated matrix is bit for bit the reference one.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "amg/crs.h"

namespace brantel::bench {

using Matrix = amg::Crs<double, std::int64_t>;

namespace detail {

inline Matrix empty_matrix(std::int64_t n, std::int64_t nnz_hint) {
  Matrix A;
  A.nrows = A.ncols = n;
  A.ptr.reserve(n + 1);
  A.ptr.push_back(0);
  A.col.reserve(nnz_hint);
  A.val.reserve(nnz_hint);
  return A;
}

inline void add(Matrix& A, std::int64_t col, double val) {
  A.col.push_back(col);
  A.val.push_back(val);
}

inline void end_row(Matrix& A) { A.ptr.push_back(static_cast<std::int64_t>(A.col.size())); }

// Constant 5-point stencil on an m x m grid: west, east, south, north neighbours and the diagonal.
inline Matrix stencil2d(std::int64_t m, double west, double east, double south, double north, double diag) {
  Matrix A = empty_matrix(m * m, 5 * m * m);
  for (std::int64_t j = 0; j < m; ++j) {
    for (std::int64_t i = 0; i < m; ++i) {
      const std::int64_t k = i + m * j;
      if (j > 0) add(A, k - m, south);
      if (i > 0) add(A, k - 1, west);
      add(A, k, diag);
      if (i < m - 1) add(A, k + 1, east);
      if (j < m - 1) add(A, k + m, north);
      end_row(A);
    }
  }
  return A;
}

}  // namespace detail

// 5-point Laplacian on m x m: diagonal 4, neighbours -1.
inline Matrix poisson2d(std::int64_t m) { return detail::stencil2d(m, -1.0, -1.0, -1.0, -1.0, 4.0); }

// 7-point Laplacian on m^3: diagonal 6, neighbours -1.
inline Matrix poisson3d(std::int64_t m) {
  const std::int64_t m2 = m * m;
  Matrix A = detail::empty_matrix(m2 * m, 7 * m2 * m);
  for (std::int64_t z = 0; z < m; ++z) {
    for (std::int64_t j = 0; j < m; ++j) {
      for (std::int64_t i = 0; i < m; ++i) {
        const std::int64_t k = i + m * j + m2 * z;
        if (z > 0) detail::add(A, k - m2, -1.0);
        if (j > 0) detail::add(A, k - m, -1.0);
        if (i > 0) detail::add(A, k - 1, -1.0);
        detail::add(A, k, 6.0);
        if (i < m - 1) detail::add(A, k + 1, -1.0);
        if (j < m - 1) detail::add(A, k + m, -1.0);
        if (z < m - 1) detail::add(A, k + m2, -1.0);
        detail::end_row(A);
      }
    }
  }
  return A;
}

// -u_xx - eps u_yy with eps = 1e-3, aligned with the grid: x neighbours -1, y neighbours -eps.
inline Matrix aniso2d(std::int64_t m) {
  const double eps = 1e-3;
  return detail::stencil2d(m, -1.0, -1.0, -eps, -eps, 2.0 + 2.0 * eps);
}

// Cell-centred finite volumes on m^3 cells with coefficient 1e4 in the cells whose (i/8 + j/8 + k/8) is odd
// and 1 elsewhere. Interior faces weigh the harmonic mean of the two cells, boundary faces twice the cell's
// coefficient; the diagonal sums the six face weights in the order -z, -y, -x, +x, +y, +z.
inline Matrix jump3d(std::int64_t m) {
  const std::int64_t m2 = m * m;
  auto coef = [](std::int64_t i, std::int64_t j, std::int64_t k) {
    return ((i / 8 + j / 8 + k / 8) & 1) ? 1e4 : 1.0;
  };
  auto harmonic = [](double a, double b) { return 2.0 * a * b / (a + b); };
  struct Face { bool inside; std::int64_t di, dj, dk; };
  Matrix A = detail::empty_matrix(m2 * m, 7 * m2 * m);
  for (std::int64_t z = 0; z < m; ++z) {
    for (std::int64_t j = 0; j < m; ++j) {
      for (std::int64_t i = 0; i < m; ++i) {
        const std::int64_t k = i + m * j + m2 * z;
        const double c = coef(i, j, z);
        const Face faces[6] = {{z > 0, 0, 0, -1},     {j > 0, 0, -1, 0},     {i > 0, -1, 0, 0},
                               {i < m - 1, 1, 0, 0}, {j < m - 1, 0, 1, 0}, {z < m - 1, 0, 0, 1}};
        double w[6];
        double diag = 0.0;
        for (int f = 0; f < 6; ++f) {
          const Face& F = faces[f];
          w[f] = F.inside ? harmonic(c, coef(i + F.di, j + F.dj, z + F.dk)) : 2.0 * c;
          diag += w[f];
        }
        for (int f = 0; f < 6; ++f) {
          const Face& F = faces[f];
          if (f == 3) detail::add(A, k, diag);
          if (F.inside) detail::add(A, k + F.di + m * F.dj + m2 * F.dk, -w[f]);
        }
        detail::end_row(A);
      }
    }
  }
  return A;
}

// -nu lap(u) + v . grad(u) with nu = 1e-2, v = (1, 1) on the unit square, h = 1/(m+1), first-order upwind,
// scaled by h^2: diagonal 4 nu + 2h, west and south -nu - h, east and north -nu. Nonsymmetric.
inline Matrix convdiff2d(std::int64_t m) {
  const double nu = 1e-2;
  const double h = 1.0 / static_cast<double>(m + 1);
  const double upwind = -nu - h;
  return detail::stencil2d(m, upwind, -nu, upwind, -nu, 4.0 * nu + 2.0 * h);
}

// The problem named KIND ("poisson2d", "poisson3d", "aniso2d", "jump3d", "convdiff2d") of size m.
inline Matrix stencil(const std::string& kind, std::int64_t m) {
  if (m < 1) throw std::invalid_argument("grid size must be positive");
  if (kind == "poisson2d") return poisson2d(m);
  if (kind == "poisson3d") return poisson3d(m);
  if (kind == "aniso2d") return aniso2d(m);
  if (kind == "jump3d") return jump3d(m);
  if (kind == "convdiff2d") return convdiff2d(m);
  throw std::invalid_argument("unknown problem kind " + kind);
}

}  // namespace brantel::bench
