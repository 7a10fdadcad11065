#pragma once
// Smoothed-aggregation coarsening: from A, the prolongation P = (I - w D_F^-1 A_F) P_tent, the restriction
// R = P^T and the Galerkin operator R A P.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "aggregates.h"
#include "crs.h"
#include "galerkin.h"

namespace brantel::amg {

class SmoothedAggregation {
 public:
  struct Params {
    float eps_strong = 0.08f;  // strength threshold on level 0, halved on every further level
    float relax = 1.0f;        // scales the prolongation smoother's weight 2/3
  };

  struct Transfer {
    CoarseMatrix P, R;
    bool empty = false;  // every node was removed: the level cannot be coarsened
  };

  SmoothedAggregation() : SmoothedAggregation(Params()) {}
  // Large arrays take their blocks from `memory` (none: from the system).
  explicit SmoothedAggregation(const Params& prm, Recycler* memory = nullptr) : prm_(prm), memory_(memory) {}

  // Builds P and R for A; halves eps_strong for the next level. `meanwhile` runs on another thread during the
  // serial part of the aggregation.
  template <class Matrix, class Job>
  Transfer transfer_operators(const Matrix& A, Job&& meanwhile) {
    Transfer t;
    {
      // P's row counts come with the aggregates.
      CoarseMatrix P = counted_rows<CoarseMatrix>(A.nrows, 0, memory_);
      const Aggregates agg = plain_aggregates(A, prm_.eps_strong, meanwhile, P.ptr.data() + 1, memory_);
      prm_.eps_strong *= 0.5f;
      if (agg.count == 0) {
        t.empty = true;
        return t;
      }
      P.ncols = agg.count;
      t.P = smoothed_prolongation(A, agg, static_cast<double>(prm_.relax) * (2.0 / 3.0), std::move(P));
    }  // the aggregates' memory can serve R
    t.R = transpose(t.P, memory_);
    return t;
  }

  template <class Matrix>
  Transfer transfer_operators(const Matrix& A) {
    return transfer_operators(A, [] {});
  }

  template <class Matrix>
  CoarseMatrix coarse_operator(const Matrix& A, const Transfer& t) const {
    return galerkin_product(t.R, A, t.P, memory_);
  }

 private:
  // Row i of P, from row i of A without its weak off-diagonals: the diagonal gives 1 - w, a strong entry
  // (i, j) gives f_i a_ij with f_i = -w / d^F_i, where d^F_i lumps the weak entries into the diagonal.
  // Contributions go to the column of j's aggregate, in order of first appearance; then the row is sorted.
  // P arrives with its row counts.
  template <class Matrix>
  CoarseMatrix smoothed_prolongation(const Matrix& A, const Aggregates& agg, double omega, CoarseMatrix P) const {
    using Col = CoarseMatrix::col_type;
    using Ptr = CoarseMatrix::ptr_type;
    const std::ptrdiff_t n = A.nrows;
    const char* strong = agg.strong.data();
    const std::int32_t* id = agg.id.data();
    allocate_rows(P);

    const double diagonal_coef = 1 - omega;
#pragma omp parallel if (worth_a_team(A.nnz()))
    {
      UninitVector<Ptr> position = array<Ptr>(memory_);
      position.assign(static_cast<std::size_t>(agg.count), -1);
#pragma omp for schedule(dynamic, 4096)
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        double dF = 0;
        for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k)
          if (!strong[k]) dF += A.val[k];
        const double f = dF != 0 ? -omega * (1 / dF) : 0.0;  // Exact (exactness.h): times the inverse

        const Ptr row_beg = P.ptr[i];
        Ptr row_end = row_beg;
        for (auto k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
          const std::ptrdiff_t j = A.col[k];
          double coef;
          if (j == i)
            coef = diagonal_coef;
          else if (strong[k])
            coef = f * A.val[k];
          else
            continue;
          const std::int32_t c = id[j];
          if (c == Aggregates::removed) continue;
          if (position[c] < row_beg || position[c] >= row_end) {  // not yet in this row
            position[c] = row_end;
            P.col[row_end] = static_cast<Col>(c);
            P.val[row_end] = coef;
            ++row_end;
          } else {
            P.val[position[c]] += coef;
          }
        }
        sort_row(P.col.data() + row_beg, P.val.data() + row_beg, static_cast<std::ptrdiff_t>(row_end - row_beg));
      }
    }
    return P;
  }

  Params prm_;
  Recycler* memory_;
};

}  // namespace brantel::amg
