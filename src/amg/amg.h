#pragma once
// The multigrid hierarchy (smoothed aggregation, SPAI-0 smoothing, skyline LU on the coarsest level) and
// its V-cycle, used as a preconditioner.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "crs.h"
#include "kernels.h"
#include "skyline_lu.h"
#include "smoothed_aggregation.h"
#include "spai0.h"

namespace brantel::amg {

class Amg {
 public:
  using Matrix = Crs<double, std::int64_t>;

  struct Params {
    SmoothedAggregation::Params coarsening;  // strength threshold and prolongation weight
    unsigned coarse_enough = 64;             // a level this small is not coarsened further
    bool direct_coarse = true;               // solve the coarsest level exactly
    unsigned max_levels = 4294967295u;       // no limit
    unsigned npre = 1;                       // smoothing steps before the coarse correction
    unsigned npost = 1;                      // smoothing steps after it
    unsigned ncycle = 1;                     // repetitions of each level's body (1: V-cycle)
    unsigned pre_cycles = 1;                 // cycles per preconditioner application
  };

  struct LevelInfo {
    std::int64_t rows;
    std::int64_t nnz;
  };

  // Takes the finest matrix by value: move it in to hand over its arrays without a copy.
  explicit Amg(Matrix A) : Amg(std::move(A), Params()) {}
  Amg(Matrix A, const Params& prm) : prm_(prm) {
    sort_rows(A);
    SmoothedAggregation coarsening(prm_.coarsening);
    bool have_coarse = true;
    while (A.nrows > static_cast<std::int64_t>(prm_.coarse_enough)) {
      levels_.emplace_back(std::move(A));
      Level& level = levels_.back();
      if (levels_.size() >= prm_.max_levels) {
        have_coarse = false;
        break;
      }
      auto transfer = coarsening.transfer_operators(level.A);
      if (transfer.empty) {
        have_coarse = false;
        break;
      }
      A = SmoothedAggregation::coarse_operator(level.A, transfer);
      level.P = std::move(transfer.P);
      level.R = std::move(transfer.R);
    }
    if (have_coarse) {
      if (prm_.direct_coarse) {
        levels_.emplace_back(std::move(A), Direct{});
      } else {
        levels_.emplace_back(std::move(A));
      }
    }
  }

  const Matrix& system_matrix() const { return levels_.front().A; }

  // x = M^-1 rhs: pre_cycles V-cycles from x = 0.
  void apply(const Vector& rhs, Vector& x) const {
    clear(x);
    for (unsigned c = 0; c < prm_.pre_cycles; ++c) cycle(0, rhs, x);
  }

  std::vector<LevelInfo> level_info() const {
    std::vector<LevelInfo> info;
    for (const Level& level : levels_) info.push_back({level.A.nrows, level.A.nnz()});
    return info;
  }

  double operator_complexity() const {
    double sum = 0;
    for (const Level& level : levels_) sum += static_cast<double>(level.A.nnz());
    return sum / static_cast<double>(levels_.front().A.nnz());
  }

  double grid_complexity() const {
    double sum = 0;
    for (const Level& level : levels_) sum += static_cast<double>(level.A.nrows);
    return sum / static_cast<double>(levels_.front().A.nrows);
  }

  std::size_t bytes() const {
    std::size_t sum = 0;
    for (const Level& level : levels_) sum += level.bytes();
    return sum;
  }

 private:
  struct Direct {};

  struct Level {
    Matrix A, P, R;
    std::unique_ptr<Spai0> smoother;
    std::unique_ptr<SkylineLu> direct;
    mutable Vector f, u, t;  // right-hand side, iterate and scratch of the coarse correction

    explicit Level(Matrix a)
        : A(std::move(a)),
          smoother(std::make_unique<Spai0>(A)),
          f(static_cast<std::size_t>(A.nrows)),
          u(static_cast<std::size_t>(A.nrows)),
          t(static_cast<std::size_t>(A.nrows)) {}
    Level(Matrix a, Direct)
        : A(std::move(a)),
          direct(std::make_unique<SkylineLu>(A)),
          f(static_cast<std::size_t>(A.nrows)),
          u(static_cast<std::size_t>(A.nrows)) {}

    std::size_t bytes() const {
      return A.bytes() + P.bytes() + R.bytes() + (smoother ? smoother->bytes() : 0) +
             (direct ? direct->bytes() : 0) + sizeof(double) * (f.capacity() + u.capacity() + t.capacity());
    }
  };

  void smooth(const Level& level, unsigned steps, const Vector& f, Vector& x) const {
    for (unsigned s = 0; s < steps; ++s) level.smoother->apply(level.A, f, x, level.t);
  }

  void cycle(std::size_t l, const Vector& f, Vector& x) const {
    const Level& level = levels_[l];
    if (l + 1 == levels_.size()) {
      if (level.direct) {
        level.direct->solve(f, x);
      } else {
        smooth(level, prm_.npre, f, x);
        smooth(level, prm_.npost, f, x);
      }
      return;
    }
    const Level& coarse = levels_[l + 1];
    for (unsigned c = 0; c < prm_.ncycle; ++c) {
      smooth(level, prm_.npre, f, x);
      residual(f, level.A, x, level.t);
      spmv(1.0, level.R, level.t, 0.0, coarse.f);
      clear(coarse.u);
      cycle(l + 1, coarse.f, coarse.u);
      spmv(1.0, level.P, coarse.u, 1.0, x);
      smooth(level, prm_.npost, f, x);
    }
  }

  Params prm_;
  std::vector<Level> levels_;
};

}  // namespace brantel::amg
