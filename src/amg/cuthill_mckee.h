#pragma once
// Cuthill–McKee ordering for the coarse direct solver. perm[k] is the original index of the k-th unknown.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crs.h"

namespace brantel::amg {

// Level sets grown from node 0. The nodes of a set are visited by increasing degree (row length), equal
// degrees in reverse order of discovery; a visit appends the row's unplaced columns, in order, to the next
// set. Node 0 itself is never visited, and when a set yields nothing the lowest unplaced node starts a new set.
template <class Matrix>
std::vector<std::ptrdiff_t> cuthill_mckee(const Matrix& A) {
  const std::ptrdiff_t n = A.nrows;
  std::vector<std::ptrdiff_t> perm;
  perm.reserve(static_cast<std::size_t>(n));
  if (n == 0) return perm;
  std::vector<char> placed(static_cast<std::size_t>(n), 0);
  auto degree = [&](std::ptrdiff_t v) { return static_cast<std::ptrdiff_t>(A.ptr[v + 1] - A.ptr[v]); };

  perm.push_back(0);
  placed[0] = 1;
  std::size_t set_beg = 0, set_end = 1;
  std::ptrdiff_t lowest_unplaced = 1;
  std::vector<std::pair<std::ptrdiff_t, std::size_t>> visit;  // (degree, discovery position)

  while (static_cast<std::ptrdiff_t>(perm.size()) < n) {
    visit.clear();
    for (std::size_t p = set_beg; p < set_end; ++p)
      if (perm[p] != 0) visit.emplace_back(degree(perm[p]), p);
    std::sort(visit.begin(), visit.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    const std::size_t next_beg = perm.size();
    for (const auto& [deg, p] : visit) {
      const std::ptrdiff_t v = perm[p];
      for (auto k = A.ptr[v]; k < A.ptr[v + 1]; ++k) {
        const std::ptrdiff_t c = A.col[k];
        if (!placed[c]) {
          placed[c] = 1;
          perm.push_back(c);
        }
      }
    }
    if (perm.size() == next_beg) {
      while (placed[lowest_unplaced]) ++lowest_unplaced;
      placed[lowest_unplaced] = 1;
      perm.push_back(lowest_unplaced);
    }
    set_beg = next_beg;
    set_end = perm.size();
  }
  return perm;
}

}  // namespace brantel::amg
