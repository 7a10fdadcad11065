#pragma once
// Two threads sharing a range of rows, one sweeping up and one down, each as fast as it can.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace brantel::amg {

// The rows of one segment that no sweep has claimed yet, [low, high): the sweep up claims chunks at the low
// end, the sweep down at the high end, and the two meet wherever their speeds take them. Rows fit 32 bits.
class Fronts {
 public:
  void reset(std::ptrdiff_t low, std::ptrdiff_t high) {
    range_.store(pack(low, high), std::memory_order_relaxed);
  }

  // The next chunk [beg, end) for the sweep up or down; false when the two have met.
  bool claim(bool down, std::ptrdiff_t& beg, std::ptrdiff_t& end) {
    std::uint64_t r = range_.load(std::memory_order_acquire);
    std::ptrdiff_t low, high;
    do {
      low = low_of(r);
      high = high_of(r);
      if (low >= high) return false;
      if (down) {
        beg = std::max(high - chunk, low);
        end = high;
        high = beg;
      } else {
        beg = low;
        end = std::min(low + chunk, high);
        low = end;
      }
    } while (!range_.compare_exchange_weak(r, pack(low, high), std::memory_order_acq_rel));
    return true;
  }

 private:
  static constexpr std::ptrdiff_t chunk = 256;
  static std::uint64_t pack(std::ptrdiff_t low, std::ptrdiff_t high) {
    return static_cast<std::uint64_t>(low) << 32 | static_cast<std::uint64_t>(high);
  }
  static std::ptrdiff_t low_of(std::uint64_t r) { return static_cast<std::ptrdiff_t>(r >> 32); }
  static std::ptrdiff_t high_of(std::uint64_t r) { return static_cast<std::ptrdiff_t>(r & 0xffffffffu); }

  std::atomic<std::uint64_t> range_{0};
};

}  // namespace brantel::amg
