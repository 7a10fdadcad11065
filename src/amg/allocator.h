#pragma once
// Memory for the engine's large arrays.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <omp.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace brantel::amg {

// Blocks of at least this size are mapped by map_block.
constexpr std::size_t large_block_bytes = std::size_t(1) << 18;

namespace detail {
constexpr std::size_t page_bytes = 4096;
constexpr std::size_t huge_page_bytes = std::size_t(2) << 20;

// x rounded down and up to a multiple of `unit` (sizes and addresses alike).
constexpr std::uintptr_t round_down(std::uintptr_t x, std::uintptr_t unit) { return x / unit * unit; }
constexpr std::uintptr_t round_up(std::uintptr_t x, std::uintptr_t unit) { return round_down(x + unit - 1, unit); }

// How many elements of type T fill a huge page.
template <class T>
constexpr std::size_t huge_page_of = huge_page_bytes / sizeof(T);
}  // namespace detail

#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)

namespace detail {
inline std::size_t whole_pages(std::size_t bytes) { return round_up(bytes, page_bytes); }
}  // namespace detail

// Asks for huge pages on [begin, begin + len) and populates it; by all threads when the range is large and
// the caller is not in a parallel region, since the kernel clears each page as it populates it. Both are
// hints: without them the pages come one by one on first write. Threads take pages one at a time: a page the
// system has to fetch from the host costs some thirty times one it has at hand, and which thread meets those
// is down to where the pages were last freed.
inline void populate(char* begin, std::size_t len) {
  madvise(begin, len, MADV_HUGEPAGE);
  const std::size_t pieces = len / detail::huge_page_bytes;
#pragma omp parallel for schedule(dynamic, 1) if (pieces >= 2 && !omp_in_parallel())
  for (std::size_t i = 0; i <= pieces; ++i) {
    const std::size_t beg = i * detail::huge_page_bytes, end = std::min(len, beg + detail::huge_page_bytes);
    if (beg < end) madvise(begin + beg, end - beg, MADV_POPULATE_WRITE);
  }
}

// The memory of one set-up. Set-up frees large arrays level after level, and memory new to the process costs far
// more than memory it already has: blocks freed into an open Recycler are kept, populated, for the set-up's next
// arrays instead of going back to the system. A request that no kept block fits takes new memory after kept
// blocks of its size have gone back (see make_room). The arrays made with a Recycler (see array) hand their blocks
// to it when freed, so it must outlive them; close() gives the kept blocks back, and blocks freed after it go to
// the system. Its threads may allocate and free at once.
//
// Kept memory goes back to the system in whole huge pages only, where the rest of a huge page is mapped: giving
// back part of a huge page splits it, and the first touch of each of its other small pages then costs about as
// much as memory new to the process (some 5 us a page here, 2.5 ms a huge page). Such a part stays kept until
// its neighbours join it, or, once closed, until the Recycler goes.
class Recycler {
 public:
  Recycler() = default;
  ~Recycler() {
    close();
    release(kept_);
  }
  Recycler(const Recycler&) = delete;
  Recycler& operator=(const Recycler&) = delete;

  // Whether freed blocks are kept (until close()).
  bool is_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

  // Gives the kept blocks back to the system; from now on, freed blocks go there too.
  void close() noexcept {
    std::vector<Piece> kept;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = false;
      kept.swap(kept_);
    }
    std::vector<Piece> stays;
    try {
      stays.reserve(2 * kept.size());  // no piece leaves more than its two ends
    } catch (const std::bad_alloc&) {
      release(kept);
      return;
    }
    for (const Piece& p : kept) give_back(p, stays);
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.swap(stays);
  }

  // `len` bytes (whole pages) of a kept block, or nullptr when none fits or the Recycler is closed. The smallest
  // block that fits serves; but a block to be populated comes, where one fits, from memory the process already
  // holds. Kept memory that was never written (the unused end of a block filled on first write) would grow the
  // process as it is populated, while memory it holds stayed unused.
  char* take(std::size_t len, bool populated = true) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return nullptr;
    auto best = kept_.end(), best_held = kept_.end();
    for (auto p = kept_.begin(); p != kept_.end(); ++p) {
      if (p->len < len) continue;
      if (best == kept_.end() || p->len < best->len) best = p;
      if (populated && (best_held == kept_.end() || p->len < best_held->len) && held(p->begin, len)) best_held = p;
    }
    if (best_held != kept_.end()) best = best_held;
    if (best == kept_.end()) return nullptr;
    char* block = best->begin;
    if (best->len > len)
      *best = {block + len, best->len - len};
    else
      kept_.erase(best);
    return block;
  }

  // Before a block of `len` bytes that no kept block fits is mapped: gives back kept blocks, the smallest first,
  // adding up to at least `len`, so that recycling never makes the process hold more than it would without, but
  // for parts of huge pages that stay (see above).
  void make_room(std::size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return;
    std::sort(kept_.begin(), kept_.end(), [](const Piece& a, const Piece& b) { return a.len > b.len; });
    // Room first, for no more than two ends of each piece: a piece half given back is never lost.
    std::vector<Piece> stays;
    stays.reserve(2 * kept_.size());
    kept_.reserve(2 * kept_.size());
    for (std::size_t bytes = 0; !kept_.empty() && bytes < len; kept_.pop_back())
      bytes += give_back(kept_.back(), stays);
    kept_.insert(kept_.end(), stays.begin(), stays.end());
  }

  // Keeps a freed block while open; false when closed (or there is no room to note it). A block next to kept
  // ones joins them: blocks cut from one kept block come back as that block, whose whole huge pages can then serve
  // a larger request, and fewer pieces are left to give back, fewer of them parts of huge pages.
  bool keep(char* block, std::size_t len) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    Piece joined{block, len};
    for (std::size_t i = 0; i < kept_.size();) {
      if (kept_[i].begin + kept_[i].len == joined.begin || joined.begin + joined.len == kept_[i].begin) {
        joined = {std::min(joined.begin, kept_[i].begin), joined.len + kept_[i].len};
        kept_[i] = kept_.back();
        kept_.pop_back();
      } else {
        ++i;
      }
    }
    try {
      kept_.push_back(joined);  // needs no new room when a neighbour was taken out
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 private:
  struct Piece {
    char* begin;
    std::size_t len;
  };
  // Whether the first and the last page of [begin, begin + len) are in memory: blocks are written from the front,
  // so those two tell a block written to the end from one that was not.
  static bool held(char* begin, std::size_t len) {
    unsigned char first = 0, last = 0;
    return mincore(begin, detail::page_bytes, &first) == 0 &&
           mincore(begin + len - detail::page_bytes, detail::page_bytes, &last) == 0 && (first & last & 1) != 0;
  }

  static void release(const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) munmap(p.begin, p.len);
  }

  // Gives `p` back to the system but for its parts of huge pages whose rest is mapped, which go to `stays`;
  // returns the bytes given back. The piece is its head up to the first huge-page boundary, the whole huge
  // pages after it and its tail after the last boundary; a piece inside one huge page is all head.
  static std::size_t give_back(const Piece& p, std::vector<Piece>& stays) {
    const std::uintptr_t huge = detail::huge_page_bytes, begin = reinterpret_cast<std::uintptr_t>(p.begin),
                         end = begin + p.len;
    const std::uintptr_t head_end = std::min(detail::round_up(begin, huge), end);
    const std::uintptr_t tail_begin = std::max(detail::round_down(end, huge), head_end);
    const auto at = [](std::uintptr_t address) { return reinterpret_cast<char*>(address); };
    std::size_t bytes = 0;
    if (begin < head_end) bytes += give_back_part({p.begin, head_end - begin}, detail::round_down(begin, huge), stays);
    if (head_end < tail_begin) {
      munmap(at(head_end), tail_begin - head_end);
      bytes += tail_begin - head_end;
    }
    if (tail_begin < end) bytes += give_back_part({at(tail_begin), end - tail_begin}, tail_begin, stays);
    return bytes;
  }

  // Gives back `part`, which lies in the huge page at `page`, unless the whole page is mapped.
  static std::size_t give_back_part(const Piece& part, std::uintptr_t page, std::vector<Piece>& stays) {
    std::array<unsigned char, detail::huge_page_bytes / detail::page_bytes> resident;
    if (mincore(reinterpret_cast<void*>(page), detail::huge_page_bytes, resident.data()) == 0) {
      stays.push_back(part);
      return 0;
    }
    munmap(part.begin, part.len);
    return part.len;
  }

  std::mutex mutex_;
  bool open_ = true;
  std::vector<Piece> kept_;
};

// A block aligned to 2 MiB, populated (see populate) before the first write. The first write to memory new
// to the process is what set-up spends much of its time on with 4 KiB pages; huge pages and populating cut
// that by an order of magnitude.
//
// Unless `populated`, the block's huge pages come one by one on first write, and only its last small pages are
// populated now: for a block that may stay partly unused, whose unused part then takes no memory.
//
// Blocks come from, and go back to, `memory` when there is one (see Recycler). While it is open, a new block of
// a huge page or more is mapped in whole huge pages and the rest of its last one is kept for later arrays: on
// the virtual machines this was measured on, the first touch of each 4 KiB page, populated or not, costs some
// 6 us, and a huge page's none. Smaller blocks, and any block without a Recycler or once it is closed, keep
// their ends on 4 KiB pages, which take no memory that no array uses: rounding a small block up would hold
// far more than it needs.
inline void* map_block(std::size_t bytes, bool populated = true, Recycler* memory = nullptr) {
  const std::size_t len = detail::whole_pages(bytes);
  if (char* kept = memory ? memory->take(len, populated) : nullptr) {
    // A kept block may have been mapped to be filled on first write: populating its missing pages now is one
    // call instead of a fault per page, and costs next to nothing where the pages are there.
    if (populated) populate(kept, len);
    return kept;
  }
  const bool in_huge_pages = memory && len >= detail::huge_page_bytes && memory->is_open();
  const std::size_t mapped_len = in_huge_pages ? detail::round_up(len, detail::huge_page_bytes) : len;
  const std::size_t span = mapped_len + detail::huge_page_bytes;
  if (memory) memory->make_room(mapped_len);
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  char* raw = static_cast<char*>(mapped);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(raw);
  char* block = raw + (detail::round_up(address, detail::huge_page_bytes) - address);
  if (block > raw) munmap(raw, static_cast<std::size_t>(block - raw));
  munmap(block + mapped_len, static_cast<std::size_t>(raw + span - (block + mapped_len)));
  if (populated) {
    populate(block, mapped_len);
  } else {
    madvise(block, mapped_len, MADV_HUGEPAGE);
    const std::size_t whole = detail::round_down(mapped_len, detail::huge_page_bytes);
    if (whole < mapped_len) madvise(block + whole, mapped_len - whole, MADV_POPULATE_WRITE);
  }
  // Closed meanwhile, the Recycler keeps nothing: the rest goes back now.
  if (mapped_len > len && !memory->keep(block + len, mapped_len - len)) munmap(block + len, mapped_len - len);
  return block;
}

inline void unmap_block(void* block, std::size_t bytes, Recycler* memory = nullptr) noexcept {
  const std::size_t len = detail::whole_pages(bytes);
  if (!memory || !memory->keep(static_cast<char*>(block), len)) munmap(block, len);
}

#else

// Without the system's calls that recycling needs, memory comes from operator new and goes back to it.
class Recycler {
 public:
  void close() noexcept {}
};

inline void* map_block(std::size_t bytes, bool = true, Recycler* = nullptr) { return ::operator new(bytes); }
inline void unmap_block(void* block, std::size_t, Recycler* = nullptr) noexcept { ::operator delete(block); }

#endif

// Value-less construction leaves elements uninitialised, so resizing costs no pass of zeros; large blocks
// come from map_block, populated or not, through the allocator's Recycler when it has one. Containers take their
// allocator along when moved or swapped.
template <class T, bool Populated = true>
struct DefaultInitAllocator : std::allocator<T> {
  using is_always_equal = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U, Populated>;
  };
  DefaultInitAllocator() = default;
  explicit DefaultInitAllocator(Recycler* memory) noexcept : memory(memory) {}
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U, Populated>& other) noexcept : memory(other.memory) {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) >= large_block_bytes) return static_cast<T*>(map_block(n * sizeof(T), Populated, memory));
    return std::allocator<T>::allocate(n);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) >= large_block_bytes)
      unmap_block(p, n * sizeof(T), memory);
    else
      std::allocator<T>::deallocate(p, n);
  }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  Recycler* memory = nullptr;  // none: blocks come from the system and go back to it
};

template <class T, class U, bool Populated>
bool operator==(const DefaultInitAllocator<T, Populated>& a, const DefaultInitAllocator<U, Populated>& b) noexcept {
  return a.memory == b.memory;
}
template <class T, class U, bool Populated>
bool operator!=(const DefaultInitAllocator<T, Populated>& a, const DefaultInitAllocator<U, Populated>& b) noexcept {
  return !(a == b);
}

// A vector whose resize() leaves new elements uninitialised; every use fills what it resizes.
template <class T>
using UninitVector = std::vector<T, DefaultInitAllocator<T>>;

// The same, for arrays that may stay partly unused: a large one takes memory only as it is written.
template <class T>
using LazyVector = std::vector<T, DefaultInitAllocator<T, false>>;

// Populates (see populate) the pages under [data, data + bytes) of memory allocated elsewhere, when the range
// is large, so that writing it takes no fault per page.
inline void populate_for_writing(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
  if (bytes >= large_block_bytes) {
    const std::uintptr_t begin = detail::round_down(reinterpret_cast<std::uintptr_t>(data), detail::page_bytes);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + bytes;
    populate(reinterpret_cast<char*>(begin), end - begin);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

// An empty array whose large blocks come from `memory` (none: from the system), for a later resize.
template <class T, template <class> class Array = UninitVector>
Array<T> array(Recycler* memory) {
  return Array<T>(typename Array<T>::allocator_type(memory));
}

// An array of n uninitialised elements whose large blocks come from `memory`.
template <class T>
UninitVector<T> array(std::size_t n, Recycler* memory) {
  UninitVector<T> v = array<T>(memory);
  v.resize(n);
  return v;
}

// An empty vector with room for n elements, populated (when large) so that filling it takes no fault per page.
template <class T = double>
UninitVector<T> populated_room(std::size_t n, Recycler* memory = nullptr) {
  UninitVector<T> v = array<T>(memory);
  v.reserve(n);
  return v;
}

// A vector of n zeros, populated (when large) before the zeros are written.
template <class T = double>
UninitVector<T> zeros(std::size_t n, Recycler* memory = nullptr) {
  UninitVector<T> v = array<T>(memory);
  v.assign(n, T(0));
  return v;
}

}  // namespace brantel::amg
