#pragma once
// The multigrid hierarchy (smoothed aggregation, SPAI-0 smoothing, skyline LU on the coarsest level) and
// its V-cycle, used as a preconditioner.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "checkpoint.h"
#include "crs.h"
#include "kernels.h"
#include "skyline_lu.h"
#include "smoothed_aggregation.h"
#include "spai0.h"

namespace brantel::amg {

class Amg {
 public:
  using Matrix = Crs<double, std::int64_t>;  // what the hierarchy is built from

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

  // Takes the finest matrix by value: move it in to hand over its row starts and values without a copy.
  // Its columns must fit 32 bits. The checkpoint is passed between the phases of every level. The hierarchy's
  // arrays take their blocks from `memory` (none: from the system), which must outlive the hierarchy: while it
  // is open, each level's scratch arrays serve the next level's.
  explicit Amg(Matrix A) : Amg(std::move(A), Params()) {}
  Amg(Matrix A, const Params& prm, const Checkpoint& checkpoint = Checkpoint(), Recycler* memory = nullptr)
      : prm_(prm), finest_(finest_level(std::move(A), memory)) {
    SmoothedAggregation coarsening(prm_.coarsening, memory);
    CoarseMatrix next;
    std::int64_t rows = finest_.nrows;
    bool have_coarse = true;
    while (rows > static_cast<std::int64_t>(prm_.coarse_enough)) {
      pass(checkpoint);
      const bool finest = levels_.empty();
      const CoarseMatrix& current = finest ? finest_ : next;
      // The level's vectors are mapped by all threads; its smoother is built while its aggregates are.
      Level& level = levels_.emplace_back(current, Level::smoothed, finest, memory);
      const auto build_smoother = [&] { level.smoother = std::make_unique<Spai0>(current, memory); };
      if (levels_.size() >= prm_.max_levels) {
        build_smoother();
        if (!finest) level.A = std::move(next);
        have_coarse = false;
        break;
      }
      SmoothedAggregation::Transfer transfer = coarsening.transfer_operators(current, build_smoother);
      if (!finest) level.A = std::move(next);
      if (transfer.empty) {
        have_coarse = false;
        break;
      }
      pass(checkpoint);
      next = coarsening.coarse_operator(finest ? finest_ : level.A, transfer);
      rows = next.nrows;
      level.P = std::move(transfer.P);
      level.R = std::move(transfer.R);
    }
    if (have_coarse) {
      pass(checkpoint);
      const Level::Kind kind = prm_.direct_coarse ? Level::direct : Level::smoothed;
      const bool finest = levels_.empty();
      const CoarseMatrix& last = finest ? finest_ : next;
      Level& level = levels_.emplace_back(last, kind, finest, memory);
      if (kind == Level::smoothed) {
        level.smoother = std::make_unique<Spai0>(last, memory);
        if (!finest) level.A = std::move(next);
      }
    }
  }

  // The finest level's matrix: the input's rows, each sorted by column.
  const FineMatrix& system_matrix() const { return finest_; }

  // x = M^-1 rhs: pre_cycles V-cycles from x = 0.
  void apply(const Vector& rhs, Vector& x) const {
    for (unsigned c = 0; c < prm_.pre_cycles; ++c) cycle(0, rhs, x, c == 0, nullptr);
  }

  // apply, returning inner_product(rhs, x); where the cycle's last pass allows, it sums on the way.
  double apply_dot(const Vector& rhs, Vector& x) const {
    double dot = 0;
    bool summed = false;
    for (unsigned c = 0; c < prm_.pre_cycles; ++c) {
      const bool last = c + 1 == prm_.pre_cycles;
      summed = cycle(0, rhs, x, c == 0, last ? &dot : nullptr);
    }
    return summed ? dot : inner_product(rhs, x);
  }

  std::vector<LevelInfo> level_info() const {
    std::vector<LevelInfo> info;
    for (const Level& level : levels_) info.push_back({level.rows, level.nnz});
    return info;
  }

  double operator_complexity() const {
    double sum = 0;
    for (const Level& level : levels_) sum += static_cast<double>(level.nnz);
    return sum / static_cast<double>(levels_.front().nnz);
  }

  double grid_complexity() const {
    double sum = 0;
    for (const Level& level : levels_) sum += static_cast<double>(level.rows);
    return sum / static_cast<double>(levels_.front().rows);
  }

  std::size_t bytes() const {
    std::size_t sum = finest_.bytes();
    for (const Level& level : levels_) sum += level.bytes();
    return sum;
  }

 private:
  // The input's rows with 32-bit columns, each sorted by column: one pass, in which rows found in order (the
  // usual case) are not touched again.
  static FineMatrix finest_level(Matrix&& A, Recycler* memory) {
    if (A.ncols > std::numeric_limits<std::int32_t>::max())
      throw std::length_error("matrix too large for 32-bit column indices");
    FineMatrix F(memory);
    F.nrows = A.nrows;
    F.ncols = A.ncols;
    F.ptr = std::move(A.ptr);
    F.val = std::move(A.val);
    F.col.resize(A.col.size());
    const std::ptrdiff_t n = F.nrows;
#pragma omp parallel for schedule(dynamic, 4096)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const std::ptrdiff_t beg = F.ptr[i], end = F.ptr[i + 1];
      bool sorted = true;
      for (std::ptrdiff_t k = beg; k < end; ++k) {
        F.col[k] = static_cast<std::int32_t>(A.col[k]);
        sorted = sorted && (k == beg || A.col[k - 1] <= A.col[k]);
      }
      if (!sorted) sort_row(F.col.data() + beg, F.val.data() + beg, end - beg);
    }
    decltype(A.col)().swap(A.col);  // now, not when the caller's record goes
    return F;
  }

  struct Level {
    enum Kind { smoothed, direct };

    CoarseMatrix A;  // the level's matrix; empty on the finest level (finest_) and the direct level
    CoarseMatrix P, R;
    std::unique_ptr<Spai0> smoother;   // on a smoothed level, built after the level (beside its aggregation)
    std::unique_ptr<SkylineLu> solver;  // on the direct level
    std::int64_t rows, nnz;
    mutable Vector f, u, t;  // right-hand side and iterate (not on the finest level: the caller's), scratch

    Level(const CoarseMatrix& A, Kind kind, bool finest, Recycler* memory)
        : rows(A.nrows),
          nnz(A.nnz()),
          f(zeros(finest ? 0 : static_cast<std::size_t>(rows), memory)),
          u(zeros(finest ? 0 : static_cast<std::size_t>(rows), memory)),
          t(zeros(kind == smoothed ? static_cast<std::size_t>(rows) : 0, memory)) {
      if (kind == direct) solver = std::make_unique<SkylineLu>(A);
    }

    std::size_t bytes() const {
      return A.bytes() + P.bytes() + R.bytes() + (smoother ? smoother->bytes() : 0) +
             (solver ? solver->bytes() : 0) + sizeof(double) * (f.capacity() + u.capacity() + t.capacity());
    }
  };

  // `steps` smoothing steps; when x is still to be taken as zero, the first one does not read x.
  void smooth(const Level& level, const CoarseMatrix& A, unsigned steps, const Vector& f, Vector& x, bool& x_is_zero) const {
    for (unsigned s = 0; s < steps; ++s) {
      if (x_is_zero)
        level.smoother->apply_from_zero(f, x);
      else
        level.smoother->apply(A, f, x, level.t);
      x_is_zero = false;
    }
  }

  // x_is_zero: x is to be taken as zero (its content is not read and is overwritten). When dot is given
  // and the last pass allows, that pass also sums inner_product(f, x) into *dot, and the cycle returns true.
  bool cycle(std::size_t l, const Vector& f, Vector& x, bool x_is_zero, double* dot) const {
    const Level& level = levels_[l];
    const CoarseMatrix& A = l == 0 ? finest_ : level.A;
    bool summed = false;
    if (level.solver) {
      level.solver->solve(f, x);
      return summed;
    }
    if (x_is_zero && !(prm_.npre > 0 && level.smoother->finite())) {
      clear(x);
      x_is_zero = false;
    }
    if (l + 1 == levels_.size()) {
      smooth(level, A, prm_.npre, f, x, x_is_zero);
      smooth(level, A, prm_.npost, f, x, x_is_zero);
      return summed;
    }
    const Level& coarse = levels_[l + 1];
    for (unsigned c = 0; c < prm_.ncycle; ++c) {
      smooth(level, A, prm_.npre, f, x, x_is_zero);
      residual(f, A, x, level.t);
      spmv(1.0, level.R, level.t, 0.0, coarse.f);
      cycle(l + 1, coarse.f, coarse.u, true, nullptr);
      // Coarse correction and post-smoothing: the corrected iterate goes to t, and the first step reads it
      // from there, which saves writing x twice.
      if (prm_.npost > 0) {
        spmv(1.0, level.P, coarse.u, 1.0, x, level.t);
        summed = dot && prm_.npost == 1 && c + 1 == prm_.ncycle;
        if (summed)
          *dot = level.smoother->apply_from_dot(A, f, level.t, x);
        else
          level.smoother->apply_from(A, f, level.t, x);
        smooth(level, A, prm_.npost - 1, f, x, x_is_zero);
      } else {
        spmv(1.0, level.P, coarse.u, 1.0, x);
      }
    }
    return summed;
  }

  Params prm_;
  FineMatrix finest_;
  std::vector<Level> levels_;
};

}  // namespace brantel::amg
