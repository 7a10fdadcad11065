#pragma once
// The Galerkin operator R (A P), one coarse row at a time, without ever storing A P. Row i of a product X Y
// is formed by adding, for each entry (k, x_ik) of row i of X in order and each entry (j, y_kj) of row k of
// Y in order, x_ik * y_kj into column j (a new column starts from 0); the finished row is sorted by column.
// Rows of A P are formed that way, kept while coarse rows still need them, and the coarse rows are formed
// from them the same way, so the result is bit for bit that of the two products in turn; but A P, the
// largest array of the set-up, never exists as a whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <omp.h>

#include "crs.h"

namespace brantel::amg {

namespace detail {

// Rows stored one after another; grows by doubling and leaves new space uninitialised.
template <class Col, class Value>
struct RowStore {
  UninitVector<Col> col;
  UninitVector<Value> val;
  std::size_t size = 0;

  void make_room(std::size_t extra) {
    if (size + extra <= col.size()) return;
    const std::size_t capacity = std::max(2 * col.size(), size + extra);
    col.resize(capacity);
    val.resize(capacity);
  }
};

// Rows kept in chunks, so that adding rows never moves the ones already there. Chunks double in size up to a
// limit, so a small product does not hold a large chunk.
template <class Col, class Value>
class ChunkedRows {
 public:
  struct Row {
    const Col* col;
    const Value* val;
    std::size_t len;
  };

  // The store to append a row of at most `bound` entries to.
  RowStore<Col, Value>& room(std::size_t bound) {
    if (chunks_.empty() || chunks_.back().size + bound > chunks_.back().col.size()) {
      chunks_.emplace_back();
      chunks_.back().make_room(std::max(bound, next_chunk_));
      next_chunk_ = std::min(2 * next_chunk_, largest_chunk);
    }
    return chunks_.back();
  }

  Row last_row(std::size_t row_beg) const {
    const RowStore<Col, Value>& c = chunks_.back();
    return {c.col.data() + row_beg, c.val.data() + row_beg, c.size - row_beg};
  }

 private:
  static constexpr std::size_t largest_chunk = std::size_t(1) << 20;
  std::size_t next_chunk_ = std::size_t(1) << 14;
  std::vector<RowStore<Col, Value>> chunks_;
};

// Sums scaled rows into one output row, columns in order of first appearance.
template <class Col, class Value>
class RowSum {
 public:
  explicit RowSum(std::ptrdiff_t ncols) : slot_(static_cast<std::size_t>(ncols)) {
    std::fill(slot_.begin(), slot_.end(), Slot{-1, 0});
  }

  // Starts output row `row` (a number unique among the rows this object forms) at the end of `out`, which
  // must have room for every entry the row can get.
  void begin(std::int64_t row) { row_ = row; }

  void add(Col j, Value prod, RowStore<Col, Value>& out) {
    Slot& s = slot_[j];
    if (s.owner != row_) {
      s.owner = row_;
      s.position = out.size;
      out.col[out.size] = j;
      out.val[out.size] = Value(0) + prod;
      ++out.size;
    } else {
      out.val[s.position] += prod;
    }
  }

 private:
  struct Slot {
    std::int64_t owner;
    std::size_t position;
  };
  UninitVector<Slot> slot_;
  std::int64_t row_ = -1;
};

// Rows of A P by fine-row number k in [first, first + count), each kept until the fine row `last_use` has
// been passed; dead rows are dropped whenever the store has doubled since the last clean-up.
template <class Col, class Value>
class ProductRows {
 public:
  struct Span {
    std::size_t offset, len;
  };

  ProductRows(std::ptrdiff_t first, std::ptrdiff_t count, std::ptrdiff_t ncols)
      : first_(first), slot_(static_cast<std::size_t>(count)), sum_(ncols) {
    std::fill(slot_.begin(), slot_.end(), -1);
  }

  // Forms row k of A P (rows of A P are formed in increasing k).
  template <class MatrixA, class MatrixP>
  void form(std::ptrdiff_t k, std::ptrdiff_t last_use, const MatrixA& A, const MatrixP& P) {
    if (store_.size >= compact_at_) drop_rows_before(k);
    std::size_t bound = 0;
    for (auto ka = A.ptr[k]; ka < A.ptr[k + 1]; ++ka) bound += P.ptr[A.col[ka] + 1] - P.ptr[A.col[ka]];
    store_.make_room(bound);
    const std::size_t offset = store_.size;
    sum_.begin(k);
    for (auto ka = A.ptr[k]; ka < A.ptr[k + 1]; ++ka) {
      const std::ptrdiff_t m = A.col[ka];
      const Value a = A.val[ka];
      for (auto kp = P.ptr[m]; kp < P.ptr[m + 1]; ++kp) sum_.add(P.col[kp], a * P.val[kp], store_);
    }
    const Span span{offset, store_.size - offset};
    sort_row(store_.col.data() + offset, store_.val.data() + offset, static_cast<std::ptrdiff_t>(span.len));
    slot_[k - first_] = static_cast<std::int64_t>(kept_.size());
    kept_.push_back({k, last_use, span});
  }

  // Where row k lies in col() / val(); valid until the next form().
  Span span(std::ptrdiff_t k) const { return kept_[slot_[k - first_]].span; }
  const Col* col() const { return store_.col.data(); }
  const Value* val() const { return store_.val.data(); }

 private:
  struct Kept {
    std::ptrdiff_t k, last_use;
    Span span;
  };

  void drop_rows_before(std::ptrdiff_t k) {
    std::size_t nkept = 0, size = 0;
    for (const Kept& r : kept_) {
      if (r.last_use < k) {
        slot_[r.k - first_] = -1;
        continue;
      }
      std::copy_n(store_.col.begin() + r.span.offset, r.span.len, store_.col.begin() + size);
      std::copy_n(store_.val.begin() + r.span.offset, r.span.len, store_.val.begin() + size);
      slot_[r.k - first_] = static_cast<std::int64_t>(nkept);
      kept_[nkept++] = {r.k, r.last_use, {size, r.span.len}};
      size += r.span.len;
    }
    kept_.resize(nkept);
    store_.size = size;
    compact_at_ = std::max(2 * size, minimum_compact);
  }

  static constexpr std::size_t minimum_compact = std::size_t(1) << 16;

  std::ptrdiff_t first_;
  UninitVector<std::int64_t> slot_;  // per fine row: index into kept_, or -1
  std::vector<Kept> kept_;           // in the order of their entries in the store
  RowStore<Col, Value> store_;
  std::size_t compact_at_ = minimum_compact;
  RowSum<Col, Value> sum_;
};

// Coarse rows [beg, end) of R (A P). Rows of A P are formed in increasing fine-row order, so A and P are
// read as streams, and dropped after the last coarse row that reads them; a coarse row is formed as soon
// as the last row of A P it needs exists (row I of R lists, in increasing order, the fine rows k with
// P_kI != 0). Rows land in `out` in the order they are formed; where[I] says where.
template <class MatrixA, class MatrixP, class Col = typename MatrixP::col_type,
          class Value = typename MatrixP::value_type>
void galerkin_rows(const MatrixP& R, const MatrixA& A, const MatrixP& P, std::ptrdiff_t beg, std::ptrdiff_t end,
                   ChunkedRows<Col, Value>& out, std::vector<typename ChunkedRows<Col, Value>::Row>& where) {
  std::ptrdiff_t kmin = A.nrows, kmax = -1;
  std::vector<std::ptrdiff_t> ready_at(static_cast<std::size_t>(end - beg), -1);
  for (std::ptrdiff_t I = beg; I < end; ++I) {
    if (R.ptr[I + 1] == R.ptr[I]) continue;
    ready_at[I - beg] = R.col[R.ptr[I + 1] - 1];
    kmin = std::min<std::ptrdiff_t>(kmin, R.col[R.ptr[I]]);
    kmax = std::max(kmax, ready_at[I - beg]);
  }
  if (kmax < kmin) return;
  const std::ptrdiff_t nk = kmax - kmin + 1;

  // Coarse rows grouped by the fine row that makes them ready, in increasing order within a group: the rows
  // made ready by fine row k are ready[group_end[k - kmin - 1] ... group_end[k - kmin] - 1].
  UninitVector<std::ptrdiff_t> group_end(static_cast<std::size_t>(nk));
  std::vector<std::ptrdiff_t> ready(static_cast<std::size_t>(end - beg));
  std::fill(group_end.begin(), group_end.end(), 0);
  for (const std::ptrdiff_t k : ready_at)
    if (k >= 0 && k < kmax) ++group_end[k - kmin + 1];
  for (std::ptrdiff_t g = 1; g < nk; ++g) group_end[g] += group_end[g - 1];
  for (std::ptrdiff_t I = beg; I < end; ++I)
    if (ready_at[I - beg] >= 0) ready[group_end[ready_at[I - beg] - kmin]++] = I;

  ProductRows<Col, Value> ap(kmin, nk, P.ncols);
  RowSum<Col, Value> sum(P.ncols);
  std::vector<typename ProductRows<Col, Value>::Span> spans;  // of the rows of A P one coarse row reads
  for (std::ptrdiff_t k = kmin; k <= kmax; ++k) {
    // The last coarse row of this block that reads row k of A P, if any does.
    std::ptrdiff_t last_use = -1;
    for (auto kp = P.ptr[k]; kp < P.ptr[k + 1]; ++kp) {
      const std::ptrdiff_t I = P.col[kp];
      if (I >= beg && I < end) last_use = std::max(last_use, ready_at[I - beg]);
    }
    if (last_use >= 0) ap.form(k, last_use, A, P);

    for (std::ptrdiff_t g = k == kmin ? 0 : group_end[k - kmin - 1]; g < group_end[k - kmin]; ++g) {
      const std::ptrdiff_t I = ready[g];
      std::size_t bound = 0;
      spans.clear();
      for (auto kr = R.ptr[I]; kr < R.ptr[I + 1]; ++kr) {
        spans.push_back(ap.span(R.col[kr]));
        bound += spans.back().len;
      }
      RowStore<Col, Value>& store = out.room(std::min<std::size_t>(bound, static_cast<std::size_t>(P.ncols)));
      const std::size_t row_beg = store.size;
      sum.begin(I);
      for (auto kr = R.ptr[I]; kr < R.ptr[I + 1]; ++kr) {
        const auto span = spans[static_cast<std::size_t>(kr - R.ptr[I])];
        const Value r = R.val[kr];
        const Col* col = ap.col() + span.offset;
        const Value* val = ap.val() + span.offset;
        for (std::size_t e = 0; e < span.len; ++e) sum.add(col[e], r * val[e], store);
      }
      sort_row(store.col.data() + row_beg, store.val.data() + row_beg, static_cast<std::ptrdiff_t>(store.size - row_beg));
      where[I] = out.last_row(row_beg);
    }
  }
}

}  // namespace detail

// C = R (A P) with R = P^T. Threads take contiguous blocks of coarse rows holding equal shares of R's
// entries and form their rows; then the rows are copied into place.
template <class MatrixA, class MatrixP>
MatrixP galerkin_product(const MatrixP& R, const MatrixA& A, const MatrixP& P) {
  using Rows = detail::ChunkedRows<typename MatrixP::col_type, typename MatrixP::value_type>;
  const std::ptrdiff_t nc = R.nrows;
  std::vector<typename Rows::Row> where(static_cast<std::size_t>(nc), {nullptr, nullptr, 0});
  std::vector<Rows> formed(static_cast<std::size_t>(omp_get_max_threads()));
#pragma omp parallel
  {
    const std::ptrdiff_t nt = omp_get_num_threads(), tid = omp_get_thread_num();
    const auto first_row_of = [&](std::ptrdiff_t t) -> std::ptrdiff_t {
      if (t == nt) return nc;
      const std::int64_t target = R.nnz() / nt * t + std::min<std::int64_t>(t, R.nnz() % nt);
      return std::lower_bound(R.ptr.begin(), R.ptr.begin() + nc, target) - R.ptr.begin();
    };
    detail::galerkin_rows(R, A, P, first_row_of(tid), first_row_of(tid + 1), formed[tid], where);
  }

  // Sized outside the parallel region, so that every thread helps to map it.
  MatrixP C = counted_rows<MatrixP>(nc, P.ncols);
  for (std::ptrdiff_t I = 0; I < nc; ++I) C.ptr[I + 1] = static_cast<typename MatrixP::ptr_type>(where[I].len);
  allocate_rows(C);
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t I = 0; I < nc; ++I) {
    const auto row = where[I];
    std::copy_n(row.col, row.len, C.col.begin() + C.ptr[I]);
    std::copy_n(row.val, row.len, C.val.begin() + C.ptr[I]);
  }
  return C;
}

}  // namespace brantel::amg
