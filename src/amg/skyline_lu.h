#pragma once
// Unpivoted skyline LU (Crout: L holds the pivots, U is unit upper) after a Cuthill–McKee reordering.
// Row k of L and column k of U share the width w_k of the profile. Exact (exactness.h): terms are subtracted one
// by one, and pivots are stored inverted and multiplied.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "crs.h"
#include "cuthill_mckee.h"
#include "kernels.h"

namespace brantel::amg {

class SkylineLu {
 public:
  template <class Matrix>
  explicit SkylineLu(const Matrix& A) : n_(static_cast<std::ptrdiff_t>(A.nrows)), perm_(cuthill_mckee(A)) {
    std::vector<std::ptrdiff_t> position(static_cast<std::size_t>(n_));
    for (std::ptrdiff_t k = 0; k < n_; ++k) position[perm_[k]] = k;

    std::vector<std::ptrdiff_t> width(static_cast<std::size_t>(n_), 0);
    for (std::ptrdiff_t r = 0; r < n_; ++r) {
      const std::ptrdiff_t i = position[r];
      for (auto k = A.ptr[r]; k < A.ptr[r + 1]; ++k) {
        if (A.val[k] == 0) continue;
        const std::ptrdiff_t j = position[A.col[k]];
        if (j < i) width[i] = std::max(width[i], i - j);
        else if (i < j) width[j] = std::max(width[j], j - i);
      }
    }
    start_.assign(static_cast<std::size_t>(n_) + 1, 0);
    for (std::ptrdiff_t k = 0; k < n_; ++k) start_[k + 1] = start_[k] + width[k];
    lower_.assign(static_cast<std::size_t>(start_[n_]), 0.0);
    upper_.assign(static_cast<std::size_t>(start_[n_]), 0.0);
    pivot_.assign(static_cast<std::size_t>(n_), 0.0);

    for (std::ptrdiff_t r = 0; r < n_; ++r) {
      const std::ptrdiff_t i = position[r];
      for (auto k = A.ptr[r]; k < A.ptr[r + 1]; ++k) {
        const double a = A.val[k];
        if (a == 0) continue;
        const std::ptrdiff_t j = position[A.col[k]];
        if (j < i) lower_[at(i, j)] = a;
        else if (i < j) upper_[at(j, i)] = a;
        else pivot_[i] = a;
      }
    }
    factorize();
  }

  // x = A^-1 rhs
  void solve(const Vector& rhs, Vector& x) const {
    std::vector<double>& y = work_;
    for (std::ptrdiff_t i = 0; i < n_; ++i) {
      double yi = rhs[perm_[i]];
      for (std::ptrdiff_t j = first(i), p = start_[i]; j < i; ++j, ++p) yi = yi - lower_[p] * y[j];
      y[i] = yi * pivot_[i];
    }
    for (std::ptrdiff_t j = n_ - 1; j >= 0; --j) {
      const double yj = y[j];
      for (std::ptrdiff_t i = first(j), p = start_[j]; i < j; ++i, ++p) y[i] = y[i] - upper_[p] * yj;
    }
    for (std::ptrdiff_t i = 0; i < n_; ++i) x[perm_[i]] = y[i];
  }

  std::size_t bytes() const {
    return sizeof(double) * (lower_.capacity() + upper_.capacity() + pivot_.capacity() + work_.capacity()) +
           sizeof(std::ptrdiff_t) * (perm_.capacity() + start_.capacity());
  }

 private:
  std::ptrdiff_t first(std::ptrdiff_t k) const { return k - (start_[k + 1] - start_[k]); }
  // Position of l_kj (j < k) in lower_, or of u_jk in upper_.
  std::size_t at(std::ptrdiff_t k, std::ptrdiff_t j) const {
    return static_cast<std::size_t>(start_[k] + (j - first(k)));
  }

  // a - sum_j l_pj u_jq over the overlap of row p of L and column q of U (j below both), term by term.
  double subtract_overlap(double a, std::ptrdiff_t p, std::ptrdiff_t q) const {
    const std::ptrdiff_t beg = std::max(first(p), first(q));
    const std::ptrdiff_t end = std::min(p, q);
    if (beg >= end) return a;
    const double* l = lower_.data() + start_[p] + (beg - first(p));
    const double* u = upper_.data() + start_[q] + (beg - first(q));
    for (std::ptrdiff_t j = beg; j < end; ++j) a = a - *l++ * *u++;
    return a;
  }

  void factorize() {
    if (n_ == 0) return;
    if (pivot_[0] == 0) throw std::runtime_error("Zero diagonal in skyline_lu");
    pivot_[0] = 1 / pivot_[0];
    for (std::ptrdiff_t k = 1; k < n_; ++k) {
      for (std::ptrdiff_t i = first(k); i < k; ++i) {
        double& u = upper_[at(k, i)];
        u = subtract_overlap(u, i, k) * pivot_[i];
      }
      for (std::ptrdiff_t i = first(k); i < k; ++i) {
        double& l = lower_[at(k, i)];
        l = subtract_overlap(l, k, i);
      }
      const double s = subtract_overlap(pivot_[k], k, k);
      if (s == 0) throw std::runtime_error("Zero sum in skyline_lu factorization");
      pivot_[k] = 1 / s;
    }
    work_.assign(static_cast<std::size_t>(n_), 0.0);
  }

  std::ptrdiff_t n_;
  std::vector<std::ptrdiff_t> perm_, start_;
  std::vector<double> lower_, upper_, pivot_;
  mutable std::vector<double> work_;
};

}  // namespace brantel::amg
