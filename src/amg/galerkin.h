#pragma once
// The Galerkin operator R (A P), one coarse row at a time, without ever storing A P. Row i of a product X Y
// is formed by adding, for each entry (k, x_ik) of row i of X in order and each entry (j, y_kj) of row k of
// Y in order, x_ik * y_kj into column j (a new column starts from 0); the finished row is sorted by column.
// Rows of A P are formed that way, kept while coarse rows still need them, and the coarse rows are formed
// from them the same way, so the result is bit for bit that of the two products in turn; but A P, the
// largest array of the set-up, never exists as a whole.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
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

// Coarse rows [beg, end) grouped by the fine row that makes them ready: the last fine row they read (row I
// of R lists, in increasing order, the fine rows k with P_kI != 0). Within a group, rows are in increasing
// order.
template <class MatrixP>
class ReadyGroups {
 public:
  ReadyGroups(const MatrixP& R, std::ptrdiff_t beg, std::ptrdiff_t end)
      : R_(R), beg_(beg), end_(end), ready_at_(static_cast<std::size_t>(end - beg), -1) {
    for (std::ptrdiff_t I = beg; I < end; ++I) {
      if (R.ptr[I + 1] == R.ptr[I]) continue;
      ready_at_[I - beg] = R.col[R.ptr[I + 1] - 1];
      kmin_ = std::min<std::ptrdiff_t>(kmin_, R.col[R.ptr[I]]);
      kmax_ = std::max(kmax_, ready_at_[I - beg]);
      reach_ = std::max<std::ptrdiff_t>(reach_, ready_at_[I - beg] - R.col[R.ptr[I]]);
    }
    if (kmax_ < kmin_) return;
    const std::ptrdiff_t nk = kmax_ - kmin_ + 1;
    group_end_.resize(static_cast<std::size_t>(nk));
    ready_.resize(static_cast<std::size_t>(end - beg));
    std::fill(group_end_.begin(), group_end_.end(), 0);
    for (const std::ptrdiff_t k : ready_at_)
      if (k >= 0 && k < kmax_) ++group_end_[k - kmin_ + 1];
    for (std::ptrdiff_t g = 1; g < nk; ++g) group_end_[g] += group_end_[g - 1];
    for (std::ptrdiff_t I = beg; I < end; ++I)
      if (ready_at_[I - beg] >= 0) ready_[group_end_[ready_at_[I - beg] - kmin_]++] = I;
  }

  // Fine rows [kmin, kmax + 1) hold every row the block reads; empty when the block reads none.
  std::ptrdiff_t kmin() const { return kmin_; }
  std::ptrdiff_t kmax() const { return kmax_; }
  // The widest span of fine rows one coarse row of the block reads.
  std::ptrdiff_t reach() const { return reach_; }

  // Fine row that makes coarse row I ready, or -1 when I is not in the block or reads nothing.
  std::ptrdiff_t ready_at(std::ptrdiff_t I) const { return I >= beg_ && I < end_ ? ready_at_[I - beg_] : -1; }

  // The coarse rows made ready by fine row k.
  const std::ptrdiff_t* group_begin(std::ptrdiff_t k) const {
    return ready_.data() + (k == kmin_ ? 0 : group_end_[k - kmin_ - 1]);
  }
  const std::ptrdiff_t* group_end(std::ptrdiff_t k) const { return ready_.data() + group_end_[k - kmin_]; }

  // The first fine row read by the coarse rows made ready by fine rows [from, to).
  std::ptrdiff_t first_read(std::ptrdiff_t from, std::ptrdiff_t to) const {
    std::ptrdiff_t first = to;
    for (const std::ptrdiff_t* I = group_begin(from); I != group_end(to - 1); ++I)
      first = std::min<std::ptrdiff_t>(first, R_.col[R_.ptr[*I]]);
    return first;
  }

 private:
  const MatrixP& R_;
  std::ptrdiff_t beg_, end_;
  std::ptrdiff_t kmin_ = std::numeric_limits<std::ptrdiff_t>::max(), kmax_ = -1, reach_ = 0;
  std::vector<std::ptrdiff_t> ready_at_;
  UninitVector<std::ptrdiff_t> group_end_;  // group of fine row k: ready_[group_end_[k - kmin_ - 1] ...]
  UninitVector<std::ptrdiff_t> ready_;
};

// One thread's work: the coarse rows of `groups` made ready by fine rows [start, limit), whose rows of A P
// begin at fine row `first`. The thread claims fine rows in chunks; a thread that has run out of work may
// take over the upper part of what is left.
template <class Groups>
class Share {
 public:
  struct Work {
    const Groups* groups = nullptr;
    std::ptrdiff_t start = 0, first = 0, limit = 0;
  };

  void assign(const Work& w) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = omp_get_wtime();
    if (groups_) {
      rows_before_ += std::max<std::ptrdiff_t>(limit() - first_, 0);
      seconds_before_ += now - began_;
    }
    groups_ = w.groups;
    start_ = w.start;
    first_ = w.first;
    began_ = now;
    range_.store(pack(w.first, w.limit), std::memory_order_release);
  }

  // The next chunk [beg, end) of fine rows; false when none is left.
  bool claim(std::ptrdiff_t& beg, std::ptrdiff_t& end) {
    std::uint64_t r = range_.load(std::memory_order_acquire);
    std::ptrdiff_t next, limit;
    do {
      next = next_of(r);
      limit = limit_of(r);
      if (next >= limit) return false;
      end = std::min(next + chunk, limit);
    } while (!range_.compare_exchange_weak(r, pack(end, limit), std::memory_order_acq_rel));
    beg = next;
    return true;
  }

  // Where the work ends now; it only ever moves down.
  std::ptrdiff_t limit() const { return limit_of(range_.load(std::memory_order_relaxed)); }

  // Fine rows not yet claimed; an estimate, as the owner keeps claiming.
  std::ptrdiff_t left() const {
    const std::uint64_t r = range_.load(std::memory_order_relaxed);
    return std::max<std::ptrdiff_t>(limit_of(r) - next_of(r), 0);
  }

  // Fine rows done per second over all the work assigned so far (the chunk in hand not counted); 0 before any
  // is done. Taken over all of it, since a short piece of work alone gives a rate far off the thread's own.
  double rate() const {
    const std::uint64_t r = range_.load(std::memory_order_relaxed);
    const std::ptrdiff_t next = next_of(r), limit = limit_of(r);
    const std::ptrdiff_t current = next < limit ? next - chunk - first_ : limit - first_;
    const std::ptrdiff_t done = rows_before_ + std::max<std::ptrdiff_t>(current, 0);
    const double seconds = seconds_before_ + (omp_get_wtime() - began_);
    return done > 0 && seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  }

  // Takes over the upper part of the unclaimed coarse groups, for a thread that forms `rate` fine rows per
  // second, when that makes both finish sooner. The taker first forms again the rows of A P its part reads
  // below its start (up to reach() of them, at about half the cost of a full row), so it takes the part
  // after which both are expected to finish together.
  bool split(double taker_rate, Work& taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!groups_) return false;
    const double owner_rate = rate();
    if (!(owner_rate > 0 && taker_rate > 0)) return false;
    const double warm_up = 0.5 * static_cast<double>(groups_->reach());
    std::uint64_t r = range_.load(std::memory_order_acquire);
    std::ptrdiff_t mid, limit;
    do {
      limit = limit_of(r);
      const std::ptrdiff_t left = limit - std::max(next_of(r), start_);
      const double part = (static_cast<double>(left) * taker_rate - warm_up * owner_rate) / (taker_rate + owner_rate);
      if (part < 4 * chunk) return false;
      mid = limit - static_cast<std::ptrdiff_t>(part);
    } while (!range_.compare_exchange_weak(r, pack(next_of(r), mid), std::memory_order_acq_rel));
    taken = {groups_, mid, groups_->first_read(mid, limit), limit};
    return true;
  }

 private:
  static constexpr std::ptrdiff_t chunk = 256;
  static std::uint64_t pack(std::ptrdiff_t next, std::ptrdiff_t limit) {
    return static_cast<std::uint64_t>(next) << 32 | static_cast<std::uint64_t>(limit);
  }
  static std::ptrdiff_t next_of(std::uint64_t r) { return static_cast<std::ptrdiff_t>(r >> 32); }
  static std::ptrdiff_t limit_of(std::uint64_t r) { return static_cast<std::ptrdiff_t>(r & 0xffffffffu); }

  std::mutex mutex_;
  std::atomic<std::uint64_t> range_{0};  // next fine row to claim (high half) and the limit (low half)
  const Groups* groups_ = nullptr;
  std::ptrdiff_t start_ = 0, first_ = 0;
  double began_ = 0;
  std::ptrdiff_t rows_before_ = 0;  // fine rows of the work finished before the current one
  double seconds_before_ = 0;
};

// Forms the coarse rows of a share's work. Rows of A P are formed in increasing fine-row order, so A and P
// are read as streams, and dropped after the last coarse row that reads them; a coarse row is formed as
// soon as the last row of A P it needs exists. Rows land in `out` in the order they are formed; where[I]
// says where.
template <class MatrixA, class MatrixP, class Groups, class Col = typename MatrixP::col_type,
          class Value = typename MatrixP::value_type>
void galerkin_rows(const MatrixP& R, const MatrixA& A, const MatrixP& P, Share<Groups>& share,
                   const typename Share<Groups>::Work& work, RowSum<Col, Value>& sum, ChunkedRows<Col, Value>& out,
                   std::vector<typename ChunkedRows<Col, Value>::Row>& where) {
  const Groups& groups = *work.groups;
  ProductRows<Col, Value> ap(work.first, work.limit - work.first, P.ncols);
  std::vector<typename ProductRows<Col, Value>::Span> spans;  // of the rows of A P one coarse row reads
  std::ptrdiff_t beg, end;
  while (share.claim(beg, end)) {
    for (std::ptrdiff_t k = beg; k < end; ++k) {
      // The last coarse row of this work that reads row k of A P, if any does.
      const std::ptrdiff_t limit = share.limit();
      std::ptrdiff_t last_use = -1;
      for (auto kp = P.ptr[k]; kp < P.ptr[k + 1]; ++kp) {
        const std::ptrdiff_t ready = groups.ready_at(P.col[kp]);
        if (ready >= work.start && ready < limit) last_use = std::max(last_use, ready);
      }
      if (last_use >= 0) ap.form(k, last_use, A, P);
      if (k < work.start) continue;

      for (const std::ptrdiff_t* group = groups.group_begin(k); group != groups.group_end(k); ++group) {
        const std::ptrdiff_t I = *group;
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
        sort_row(store.col.data() + row_beg, store.val.data() + row_beg,
                 static_cast<std::ptrdiff_t>(store.size - row_beg));
        where[I] = out.last_row(row_beg);
      }
    }
  }
}

}  // namespace detail

// C = R (A P) with R = P^T. Threads start on contiguous blocks of coarse rows holding equal shares of R's
// entries; a thread that is done takes over the end of what another has left (see Share). Then the rows are
// copied into place.
template <class MatrixA, class MatrixP>
MatrixP galerkin_product(const MatrixP& R, const MatrixA& A, const MatrixP& P) {
  using Col = typename MatrixP::col_type;
  using Value = typename MatrixP::value_type;
  using Groups = detail::ReadyGroups<MatrixP>;
  using Share = detail::Share<Groups>;
  using Rows = detail::ChunkedRows<Col, Value>;
  const std::ptrdiff_t nc = R.nrows;
  const std::size_t max_threads = static_cast<std::size_t>(omp_get_max_threads());
  std::vector<typename Rows::Row> where(static_cast<std::size_t>(nc), {nullptr, nullptr, 0});
  std::vector<Rows> formed(max_threads);
  std::vector<std::unique_ptr<Groups>> blocks(max_threads);
  std::vector<Share> shares(max_threads);
#pragma omp parallel
  {
    const std::ptrdiff_t nt = omp_get_num_threads(), tid = omp_get_thread_num();
    const auto first_row_of = [&](std::ptrdiff_t t) -> std::ptrdiff_t {
      if (t == nt) return nc;
      const std::int64_t target = R.nnz() / nt * t + std::min<std::int64_t>(t, R.nnz() % nt);
      return std::lower_bound(R.ptr.begin(), R.ptr.begin() + nc, target) - R.ptr.begin();
    };
    blocks[tid] = std::make_unique<Groups>(R, first_row_of(tid), first_row_of(tid + 1));
    const Groups& own = *blocks[tid];
    typename Share::Work work{&own, own.kmin(), own.kmin(), own.kmax() + 1};
    const bool own_work = own.kmax() >= own.kmin();
    if (own_work) shares[tid].assign(work);
#pragma omp barrier
    detail::RowSum<Col, Value> sum(P.ncols);
    const auto form_rows = [&] { detail::galerkin_rows(R, A, P, shares[tid], work, sum, formed[tid], where); };
    if (own_work) form_rows();
    for (;;) {
      std::ptrdiff_t victim = -1;
      for (std::ptrdiff_t t = 0; t < nt; ++t)
        if (t != tid && (victim < 0 || shares[t].left() > shares[victim].left())) victim = t;
      if (victim < 0 || !shares[victim].split(shares[tid].rate(), work)) break;
      shares[tid].assign(work);
      form_rows();
    }
  }

  // Sized outside the parallel region, so that every thread helps to map it.
  MatrixP C = counted_rows<MatrixP>(nc, P.ncols);
  for (std::ptrdiff_t I = 0; I < nc; ++I) C.ptr[I + 1] = static_cast<typename MatrixP::ptr_type>(where[I].len);
  allocate_rows(C);
#pragma omp parallel for schedule(dynamic, 4096)
  for (std::ptrdiff_t I = 0; I < nc; ++I) {
    const auto row = where[I];
    std::copy_n(row.col, row.len, C.col.begin() + C.ptr[I]);
    std::copy_n(row.val, row.len, C.val.begin() + C.ptr[I]);
  }
  return C;
}

}  // namespace brantel::amg
