#pragma once
// The Galerkin operator R (A P), one coarse row at a time, without ever storing A P. Row i of a product X Y
// is formed by adding, for each entry (k, x_ik) of row i of X in order and each entry (j, y_kj) of row k of
// Y in order, x_ik * y_kj into column j (a new column starts from 0); the finished row is sorted by column.
// Rows of A P are formed that way, kept while coarse rows still need them, and the coarse rows are formed
// from them the same way, so the result is bit for bit that of the two products in turn; but A P, the
// largest array of the set-up, never exists as a whole. Rows of A P are not sorted: a row of a product holds
// each column once, so the order of a right factor's row decides only where a column first appears in the
// product's row, never the order of the additions into it, and the coarse rows are sorted anyway.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include <omp.h>

#include "crs.h"
#include "fronts.h"

namespace brantel::amg {

namespace detail {

// Rows stored one after another; grows by doubling and leaves new space uninitialised.
template <class Col, class Value, template <class> class Vector = UninitVector>
struct RowStore {
  explicit RowStore(Recycler* memory = nullptr) : col(array<Col, Vector>(memory)), val(array<Value, Vector>(memory)) {}

  Vector<Col> col;
  Vector<Value> val;
  std::size_t size = 0;

  void make_room(std::size_t extra) {
    if (size + extra <= col.size()) return;
    const std::size_t capacity = std::max(2 * col.size(), size + extra);
    col.resize(capacity);
    val.resize(capacity);
  }
};

// A stored row: its columns, values and length.
template <class Col, class Value>
struct RowSpan {
  const Col* col;
  const Value* val;
  std::size_t len;
};

// Rows kept in chunks, so that adding rows never moves the ones already there. The last chunk is often mostly
// unused, so chunks take memory only as rows are written to them. Chunks double in size up to a limit, so a
// small product does not hold a large chunk. But a chunk under a huge page lies on 4 KiB pages, whose faults and
// first touches (see map_block) each thread pays for alone: once the first rows show that the rows still
// expected need more than a huge page of values, the next chunk takes room for twice their entries, and at least
// a huge page of columns, so that huge pages serve both its arrays.
template <class Col, class Value>
class ChunkedRows {
 public:
  using Row = RowSpan<Col, Value>;
  using Store = RowStore<Col, Value, LazyVector>;

  // `expected_rows`: about how many rows will be added.
  explicit ChunkedRows(Recycler* memory = nullptr, std::size_t expected_rows = 0)
      : memory_(memory), expected_rows_(expected_rows) {}

  // The store to append a row of at most `bound` entries to.
  Store& room(std::size_t bound) {
    if (chunks_.empty() || chunks_.back().size + bound > chunks_.back().col.size()) {
      chunks_.emplace_back(memory_);
      chunks_.back().make_room(std::max(bound, next_chunk()));
    }
    return chunks_.back();
  }

  // Frees the rows' columns; their values stay where they were.
  void drop_columns() {
    for (Store& c : chunks_) array<Col, LazyVector>(memory_).swap(c.col);
  }

  // The row added last, which began at `row_beg` of the last chunk.
  Row last_row(std::size_t row_beg) {
    const Store& c = chunks_.back();
    ++rows_;
    entries_ += c.size - row_beg;
    return {c.col.data() + row_beg, c.val.data() + row_beg, c.size - row_beg};
  }

 private:
  std::size_t next_chunk() {
    std::size_t size = next_chunk_;
    if (rows_ >= rows_to_size_by && expected_rows_ > rows_) {
      const double entries_left = static_cast<double>(expected_rows_ - rows_) * static_cast<double>(entries_) /
                                  static_cast<double>(rows_);
      const auto room = static_cast<std::size_t>(2 * entries_left);
      if (entries_left > static_cast<double>(huge_page_of<Value>)) size = std::max({size, room, in_huge_pages});
    }
    size = std::min(size, largest_chunk);
    next_chunk_ = std::min(2 * size, largest_chunk);
    return size;
  }

  static constexpr std::size_t rows_to_size_by = 64;
  // The fewest entries whose columns and values both fill a huge page or more.
  static constexpr std::size_t in_huge_pages = std::max(huge_page_of<Col>, huge_page_of<Value>);
  static constexpr std::size_t largest_chunk = std::size_t(1) << 20;
  Recycler* memory_;
  std::size_t expected_rows_;
  std::size_t rows_ = 0, entries_ = 0;
  std::size_t next_chunk_ = std::size_t(1) << 14;
  std::vector<Store> chunks_;
};

// Sums scaled rows into one output row, columns in order of first appearance. A thread forms all its rows, of
// A P and coarse, with one object: each row gets a new mark, so no slot needs clearing between rows, and with
// 32-bit columns a slot is 8 bytes, which keeps the slots of a level's coarse columns small for the cache.
template <class Col, class Value>
class RowSum {
 public:
  explicit RowSum(std::ptrdiff_t ncols, Recycler* memory = nullptr) : slot_(array<Slot>(memory)) {
    slot_.assign(static_cast<std::size_t>(ncols), Slot{0, 0});
  }

  // Starts a row at the end of `out`, which must have room for every entry the row can get; returns where it
  // starts.
  template <class Store>
  std::size_t begin(const Store& out) {
    if (++mark_ == 0) {  // the marks have come round: forget them all
      std::fill(slot_.begin(), slot_.end(), Slot{0, 0});
      mark_ = 1;
    }
    base_ = out.size;
    return base_;
  }

  // Sorts the row begun last by column. Its columns are distinct, so any sort gives the one order; long rows
  // are sorted through room kept from row to row.
  template <class Store>
  void sort(Store& out) {
    const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(out.size - base_);
    Col* col = out.col.data() + base_;
    Value* val = out.val.data() + base_;
    if (len < 32) {
      sort_row(col, val, len);
      return;
    }
    entries_.resize(static_cast<std::size_t>(len));
    for (std::ptrdiff_t k = 0; k < len; ++k) entries_[k] = {col[k], val[k]};
    std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::ptrdiff_t k = 0; k < len; ++k) {
      col[k] = entries_[k].first;
      val[k] = entries_[k].second;
    }
  }

  template <class Store>
  void add(Col j, Value prod, Store& out) {
    Slot& s = slot_[j];
    if (s.mark != mark_) {
      s.mark = mark_;
      s.offset = static_cast<Mark>(out.size - base_);
      out.col[out.size] = j;
      out.val[out.size] = Value(0) + prod;  // Exact (exactness.h): a new column's sum starts from 0
      ++out.size;
    } else {
      out.val[base_ + s.offset] += prod;
    }
  }

 private:
  // A row has fewer entries than there are columns, so its offsets fit the column type.
  using Mark = std::make_unsigned_t<Col>;
  struct Slot {
    Mark mark;
    Mark offset;
  };
  UninitVector<Slot> slot_;
  Mark mark_ = 0;
  std::size_t base_ = 0;
  std::vector<std::pair<Col, Value>> entries_;
};

// What a sweep's store is to hold at a time (see sweep_window): `rows` rows of A P whose bound, the sum of the
// lengths of the rows of P that a row of A reads, is `row_bound` on average.
struct Window {
  double rows = 0, row_bound = 0;
};

// Rows of A P of fine rows in [first, first + count), formed one at a time by a sweep up or down the fine
// rows, each kept until the sweep has passed a given fine row; dead rows are dropped whenever the store has
// doubled since the last clean-up. A store that grows from nothing copies itself over and over into memory new
// to the process, which two threads pay for far more than one: once its first rows show how much shorter a row
// is than its bound, it takes the room the rows of `window` need, twice over for the doubling, at once.
template <class Col, class Value>
class ProductRows {
 public:
  ProductRows(std::ptrdiff_t first, std::ptrdiff_t count, bool down, const Window& window = Window(),
              Recycler* memory = nullptr)
      : first_(first),
        down_(down),
        window_{std::min(window.rows, static_cast<double>(count)), window.row_bound},
        slot_(array<std::int32_t>(memory)),
        kept_(array<Kept>(memory)),
        store_(memory) {
    slot_.assign(static_cast<std::size_t>(count), -1);
  }

  // A row kept to the end, whatever the sweep passes.
  std::ptrdiff_t forever() const {
    return down_ ? std::numeric_limits<std::ptrdiff_t>::min() : std::numeric_limits<std::ptrdiff_t>::max();
  }

  // Forms row k of A P with `sum`, to be kept until the sweep has passed fine row `until`; rows whose `until`
  // lies on the far side of `passed` (which the sweep has passed) may go.
  template <class MatrixA, class MatrixP>
  void form(std::ptrdiff_t k, std::ptrdiff_t until, std::ptrdiff_t passed, const MatrixA& A, const MatrixP& P,
            RowSum<Col, Value>& sum) {
    if (store_.size >= compact_at_) drop_rows_passed(passed);
    std::size_t bound = 0;
    for (auto ka = A.ptr[k]; ka < A.ptr[k + 1]; ++ka) bound += P.ptr[A.col[ka] + 1] - P.ptr[A.col[ka]];
    store_.make_room(bound);
    const std::size_t offset = sum.begin(store_);
    for (auto ka = A.ptr[k]; ka < A.ptr[k + 1]; ++ka) {
      const std::ptrdiff_t m = A.col[ka];
      const Value a = A.val[ka];
      for (auto kp = P.ptr[m]; kp < P.ptr[m + 1]; ++kp) sum.add(P.col[kp], a * P.val[kp], store_);
    }
    const std::size_t len = store_.size - offset;
    slot_[k - first_] = static_cast<std::int32_t>(kept_.size());
    kept_.push_back({k, until, offset, len});
    if (first_rows_.count < rows_to_size_by) {
      first_rows_.entries += len;
      first_rows_.bound += bound;
      if (++first_rows_.count == rows_to_size_by) take_room();
    }
  }

  bool holds(std::ptrdiff_t k) const {
    return k >= first_ && k - first_ < static_cast<std::ptrdiff_t>(slot_.size()) && slot_[k - first_] >= 0;
  }

  // Row k, which this store holds; valid until the next form().
  RowSpan<Col, Value> row(std::ptrdiff_t k) const {
    const Kept& r = kept_[slot_[k - first_]];
    return {store_.col.data() + r.offset, store_.val.data() + r.offset, r.len};
  }

 private:
  struct Kept {
    std::ptrdiff_t k, until;
    std::size_t offset, len;
  };

  // Room for twice the entries of the window's rows, with a tenth to spare. A row is taken to fall short of its
  // bound as the first ones did: they lie on the edge of a grid, where rows are shorter than most, but short of
  // their bound about as much. Large rooms are rounded up to whole huge pages of values.
  void take_room() {
    if (first_rows_.bound == 0) return;
    const double row_len =
        window_.row_bound * static_cast<double>(first_rows_.entries) / static_cast<double>(first_rows_.bound);
    const auto room = static_cast<std::size_t>(std::max(2.2 * window_.rows * row_len, 1.1 * minimum_compact));
    const std::size_t rounded = room < huge_page_of<Value> ? room : round_up(room, huge_page_of<Value>);
    if (rounded > store_.size) store_.make_room(rounded - store_.size);
  }

  void drop_rows_passed(std::ptrdiff_t passed) {
    std::size_t nkept = 0, size = 0;
    for (const Kept& r : kept_) {
      if (down_ ? r.until >= passed : r.until < passed) {
        slot_[r.k - first_] = -1;
        continue;
      }
      std::copy_n(store_.col.begin() + r.offset, r.len, store_.col.begin() + size);
      std::copy_n(store_.val.begin() + r.offset, r.len, store_.val.begin() + size);
      slot_[r.k - first_] = static_cast<std::int32_t>(nkept);
      kept_[nkept++] = {r.k, r.until, size, r.len};
      size += r.len;
    }
    kept_.resize(nkept);
    store_.size = size;
    compact_at_ = std::max(2 * size, minimum_compact);
  }

  static constexpr std::size_t minimum_compact = std::size_t(1) << 16;
  static constexpr std::size_t rows_to_size_by = 1024;

  std::ptrdiff_t first_;
  bool down_;
  Window window_;
  struct {
    std::size_t count = 0, entries = 0, bound = 0;
  } first_rows_;
  UninitVector<std::int32_t> slot_;  // per fine row: index into kept_, or -1 (row counts fit 32 bits)
  UninitVector<Kept> kept_;          // in the order of their entries in the store
  RowStore<Col, Value> store_;
  std::size_t compact_at_ = minimum_compact;
};

// The fine rows coarse row I reads: row I of R lists them in increasing order.
template <class MatrixP>
std::ptrdiff_t first_read(const MatrixP& R, std::ptrdiff_t I) {
  return R.col[R.ptr[I]];
}
template <class MatrixP>
std::ptrdiff_t last_read(const MatrixP& R, std::ptrdiff_t I) {
  return R.col[R.ptr[I + 1] - 1];
}

// The window of a sweep: the rows of A P a coarse row spans on average, and their average bound.
template <class MatrixA, class MatrixP>
Window sweep_window(const MatrixP& R, const MatrixA& A, const MatrixP& P) {
  if (R.nrows == 0 || P.nrows == 0) return {};
  double spread = 0;
  for (std::ptrdiff_t I = 0; I < R.nrows; ++I)
    if (R.ptr[I + 1] > R.ptr[I]) spread += static_cast<double>(last_read(R, I) - first_read(R, I) + 1);
  const auto nf = static_cast<double>(P.nrows);
  return {spread / static_cast<double>(R.nrows),
          static_cast<double>(A.nnz()) / nf * (static_cast<double>(P.nnz()) / nf)};
}

// Forms coarse row I at the end of `out` from the rows of A P that `ap_row` gives by fine row.
template <class MatrixP, class ApRow, class Col, class Value>
typename ChunkedRows<Col, Value>::Row form_coarse_row(std::ptrdiff_t I, const MatrixP& R, const ApRow& ap_row,
                                                      RowSum<Col, Value>& sum, ChunkedRows<Col, Value>& out,
                                                      std::vector<RowSpan<Col, Value>>& spans) {
  std::size_t bound = 0;
  spans.clear();
  for (auto kr = R.ptr[I]; kr < R.ptr[I + 1]; ++kr) {
    spans.push_back(ap_row(R.col[kr]));
    bound += spans.back().len;
  }
  // No row is longer than the count of coarse columns, R's row count.
  auto& store = out.room(std::min<std::size_t>(bound, static_cast<std::size_t>(R.nrows)));
  const std::size_t row_beg = sum.begin(store);
  for (auto kr = R.ptr[I]; kr < R.ptr[I + 1]; ++kr) {
    const RowSpan<Col, Value>& span = spans[static_cast<std::size_t>(kr - R.ptr[I])];
    const Value r = R.val[kr];
    for (std::size_t e = 0; e < span.len; ++e) sum.add(span.col[e], r * span.val[e], store);
  }
  sum.sort(store);
  return out.last_row(row_beg);
}

// A contiguous range of fine rows, swept up by one thread and, when it has a second, down by the other.
struct Segment {
  std::ptrdiff_t begin, end;
};

// One thread's sweep of its segment: chunk by chunk in its direction, it forms the chunk's rows of A P (in
// increasing order, which memory serves fastest) and then every coarse row whose fine rows it has all formed.
// A coarse row reading fine rows on both sides of where the two sweeps meet, or outside the segment, is left
// for later (formed[I] stays 0); the rows of A P it reads stay in the sweeps' stores.
template <class MatrixA, class MatrixP, class Col, class Value>
void sweep(const MatrixP& R, const MatrixA& A, const MatrixP& P, const Segment& segment, bool down, Fronts& fronts,
           ProductRows<Col, Value>& ap, RowSum<Col, Value>& sum, ChunkedRows<Col, Value>& out,
           UninitVector<typename ChunkedRows<Col, Value>::Row>& where, std::vector<char>& formed) {
  const auto ap_row = [&ap](std::ptrdiff_t k) { return ap.row(k); };
  std::vector<RowSpan<Col, Value>> spans;
  std::vector<std::ptrdiff_t> ready;
  std::ptrdiff_t beg, end;
  while (fronts.claim(down, beg, end)) {
    // Going up, the chunks below are passed; going down, those above.
    const std::ptrdiff_t passed = down ? end : beg;
    ready.clear();
    for (std::ptrdiff_t k = beg; k < end; ++k) {
      // Row k of A P is read by the coarse rows of P's row k. Those whose fine rows end (going down: begin)
      // at k are ready with this chunk; the row is kept until the last of them this sweep forms, or to the
      // end when one of them is left for later anyway.
      if (P.ptr[k + 1] == P.ptr[k]) continue;
      std::ptrdiff_t until = k;
      for (auto kp = P.ptr[k]; kp < P.ptr[k + 1]; ++kp) {
        const std::ptrdiff_t I = P.col[kp];
        const std::ptrdiff_t first = first_read(R, I), last = last_read(R, I);
        if (first < segment.begin || last >= segment.end) {
          until = ap.forever();
          continue;
        }
        if ((down ? first : last) == k) ready.push_back(I);
        if (until != ap.forever()) until = down ? std::min(until, first) : std::max(until, last);
      }
      ap.form(k, until, passed, A, P, sum);
    }
    for (const std::ptrdiff_t I : ready) {
      where[I] = form_coarse_row(I, R, ap_row, sum, out, spans);
      formed[I] = 1;
    }
  }
}

// Forms the coarse rows that no sweep formed, from the rows of A P left in the sweeps' stores. Called inside a
// parallel region, it shares the rows out among the threads.
template <class MatrixP, class Col, class Value>
void form_left_over(const MatrixP& R, const std::vector<std::unique_ptr<ProductRows<Col, Value>>>& stores,
                    RowSum<Col, Value>& sum, ChunkedRows<Col, Value>& out,
                    UninitVector<typename ChunkedRows<Col, Value>::Row>& where, const std::vector<char>& formed) {
  // Each row of A P left is in the store of the sweep that formed it.
  const auto ap_row = [&stores](std::ptrdiff_t k) {
    for (const auto& store : stores)
      if (store && store->holds(k)) return store->row(k);
    return RowSpan<Col, Value>{nullptr, nullptr, 0};
  };
  std::vector<RowSpan<Col, Value>> spans;
  const std::ptrdiff_t nc = R.nrows;
#pragma omp for schedule(dynamic, 16)
  for (std::ptrdiff_t I = 0; I < nc; ++I)
    if (!formed[I] && R.ptr[I + 1] > R.ptr[I]) where[I] = form_coarse_row(I, R, ap_row, sum, out, spans);
}

}  // namespace detail

// C = R (A P) with R = P^T. The fine rows are cut into one segment per two threads (holding equal shares of
// P's entries per thread); in each, one thread sweeps up from the bottom and the other down from the top, each
// with its own store of rows of A P, until they meet. No row of A P is formed twice, and however fast either
// thread runs, both finish together. The coarse rows that read rows of A P from two stores are formed last,
// by all threads. Then the rows are copied into place.
// Large arrays take their blocks from `memory` (none: from the system).
template <class MatrixA, class MatrixP>
MatrixP galerkin_product(const MatrixP& R, const MatrixA& A, const MatrixP& P, Recycler* memory = nullptr) {
  using Col = typename MatrixP::col_type;
  using Value = typename MatrixP::value_type;
  using Rows = detail::ChunkedRows<Col, Value>;
  using Store = detail::ProductRows<Col, Value>;
  const std::ptrdiff_t nc = R.nrows, nf = P.nrows;
  const std::size_t max_threads = static_cast<std::size_t>(omp_get_max_threads());
  UninitVector<typename Rows::Row> where = array<typename Rows::Row>(memory);
  where.assign(static_cast<std::size_t>(nc), {nullptr, nullptr, 0});
  std::vector<char> formed(static_cast<std::size_t>(nc), 0);
  std::vector<Rows> out(max_threads, Rows(memory, static_cast<std::size_t>(nc) / max_threads));
  std::vector<std::unique_ptr<Store>> stores(max_threads);
  std::vector<Fronts> fronts((max_threads + 1) / 2);
  const detail::Window window = detail::sweep_window(R, A, P);
#pragma omp parallel if (worth_a_team(A.nnz()))
  {
    const std::ptrdiff_t nt = omp_get_num_threads(), tid = omp_get_thread_num();
    const std::ptrdiff_t nseg = (nt + 1) / 2, s = tid / 2;
    const bool down = tid % 2 == 1;
    // Segment s starts where threads 2s onwards get their share of P's entries.
    const auto start_of = [&](std::ptrdiff_t seg) -> std::ptrdiff_t {
      if (seg == nseg) return nf;
      const std::int64_t target = P.nnz() / nt * (2 * seg) + std::min<std::int64_t>(2 * seg, P.nnz() % nt);
      return std::lower_bound(P.ptr.begin(), P.ptr.begin() + nf, target) - P.ptr.begin();
    };
    const detail::Segment segment{start_of(s), start_of(s + 1)};
    if (!down) fronts[s].reset(segment.begin, segment.end);
    stores[tid] = std::make_unique<Store>(segment.begin, segment.end - segment.begin, down, window, memory);
    detail::RowSum<Col, Value> sum(P.ncols, memory);
#pragma omp barrier
    detail::sweep(R, A, P, segment, down, fronts[s], *stores[tid], sum, out[tid], where, formed);
#pragma omp barrier
    detail::form_left_over(R, stores, sum, out[tid], where, formed);
  }
  decltype(stores)().swap(stores);  // their memory can serve C

  // The columns are copied first and their chunks freed before the values get their room, which can then come
  // from those chunks: the product and its copy are never whole at once. Each array is sized outside the
  // parallel region, so that every thread helps to map it.
  MatrixP C = counted_rows<MatrixP>(nc, P.ncols, memory);
  for (std::ptrdiff_t I = 0; I < nc; ++I) C.ptr[I + 1] = static_cast<typename MatrixP::ptr_type>(where[I].len);
  counts_to_starts(C);
  const auto nnz = static_cast<std::size_t>(C.ptr.back());
  C.col.resize(nnz);
#pragma omp parallel for schedule(dynamic, 4096) if (worth_a_team(static_cast<std::ptrdiff_t>(nnz)))
  for (std::ptrdiff_t I = 0; I < nc; ++I) std::copy_n(where[I].col, where[I].len, C.col.begin() + C.ptr[I]);
  for (Rows& rows : out) rows.drop_columns();
  C.val.resize(nnz);
#pragma omp parallel for schedule(dynamic, 4096) if (worth_a_team(static_cast<std::ptrdiff_t>(nnz)))
  for (std::ptrdiff_t I = 0; I < nc; ++I) std::copy_n(where[I].val, where[I].len, C.val.begin() + C.ptr[I]);
  return C;
}

}  // namespace brantel::amg
