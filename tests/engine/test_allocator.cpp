// Large blocks: recycled by the set-up's Recycler while it is open, returned to the system without one, after it
// closes and when it goes.
#include "amg/allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"

namespace brantel::test {
namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

// Whether [p, p + len) is mapped in this process.
bool mapped(const void* p, std::size_t len) { return msync(const_cast<void*>(p), len, MS_ASYNC) == 0; }

TEST(Recycling, ReusesFreedBlocksAndReturnsThemWhenClosed) {
  amg::Recycler memory;
  void* big = amg::map_block(4 * MiB, true, &memory);
  amg::unmap_block(big, 4 * MiB, &memory);
  EXPECT_TRUE(mapped(big, 4 * MiB));

  void* first = amg::map_block(3 * MiB, true, &memory);  // the front of the freed block; its last MiB stays kept
  EXPECT_EQ(first, big);
  char* spare = static_cast<char*>(big) + 3 * MiB;

  // Nothing kept fits, but the kept MiB shares a huge page with `first`: it stays.
  void* other = amg::map_block(2 * MiB, true, &memory);
  EXPECT_TRUE(mapped(spare, MiB));
  amg::unmap_block(other, 2 * MiB, &memory);
  amg::unmap_block(first, 3 * MiB, &memory);
  EXPECT_TRUE(mapped(first, 3 * MiB));

  memory.close();
  EXPECT_FALSE(mapped(first, 3 * MiB));
  EXPECT_FALSE(mapped(spare, MiB));
  // Closed, it keeps nothing more.
  void* late = amg::map_block(2 * MiB, true, &memory);
  amg::unmap_block(late, 2 * MiB, &memory);
  EXPECT_FALSE(mapped(late, 2 * MiB));
}

TEST(Recycling, ReturnsWhatItKeptWhenItGoes) {
  void* block = nullptr;
  {
    amg::Recycler memory;
    block = amg::map_block(2 * MiB, true, &memory);
    amg::unmap_block(block, 2 * MiB, &memory);
    EXPECT_TRUE(mapped(block, 2 * MiB));
  }
  EXPECT_FALSE(mapped(block, 2 * MiB));
}

// Two set-ups share nothing: a block one of them keeps is not handed out by the other.
TEST(Recycling, KeepsEachRecyclersBlocksToItself) {
  amg::Recycler first, second;
  char* block = static_cast<char*>(amg::map_block(2 * MiB, true, &first));
  amg::unmap_block(block, 2 * MiB, &first);
  char* other = static_cast<char*>(amg::map_block(2 * MiB, true, &second));
  EXPECT_NE(other, block);
  EXPECT_TRUE(mapped(block, 2 * MiB));
  amg::unmap_block(other, 2 * MiB, &second);
}

// Whether [p, p + len) went back to the system: unmapped, or mapped anew as part of [block, block + block_len).
bool given_back(const char* p, std::size_t len, const char* block, std::size_t block_len) {
  return !mapped(p, len) || (p >= block && p + len <= block + block_len);
}

// A request that no kept block fits takes new memory, after kept blocks adding up to its size (in whole huge
// pages), the smallest first, have gone back: the process never holds more than it would without recycling.
TEST(Recycling, GivesBackKeptBlocksBeforeTakingNewMemory) {
  amg::Recycler memory;
  // Live blocks between the three, so that no two of them join when freed.
  std::vector<void*> apart;
  const auto block = [&](std::size_t len) {
    char* b = static_cast<char*>(amg::map_block(len, true, &memory));
    apart.push_back(amg::map_block(2 * MiB));
    return b;
  };
  // Each comes back with the rest of its last huge page: 4, 6 and 8 MiB kept.
  char* small = block(3 * MiB);
  char* middle = block(5 * MiB);
  char* large = block(6 * MiB + 4096);
  amg::unmap_block(small, 3 * MiB, &memory);
  amg::unmap_block(middle, 5 * MiB, &memory);
  amg::unmap_block(large, 6 * MiB + 4096, &memory);

  char* request = static_cast<char*>(amg::map_block(9 * MiB, true, &memory));  // 10 MiB of new memory
  std::fill(request, request + 9 * MiB, 'x');
  EXPECT_TRUE(given_back(small, 4 * MiB, request, 10 * MiB));
  EXPECT_TRUE(given_back(middle, 6 * MiB, request, 10 * MiB));
  EXPECT_TRUE(mapped(large, 8 * MiB));
  amg::unmap_block(request, 9 * MiB, &memory);
  for (void* b : apart) amg::unmap_block(b, 2 * MiB);
}

// The first touch of a 4 KiB page costs far more than that of a huge page: while the Recycler is open, a new
// block of a huge page or more takes its last huge page whole, and the rest of it serves later arrays. A
// smaller block, and any block without a Recycler or once it is closed, ends where it ends.
TEST(Recycling, MapsNewBlocksInWholeHugePagesWhileOpen) {
  amg::Recycler memory;
  char* block = static_cast<char*>(amg::map_block(3 * MiB, true, &memory));
  EXPECT_TRUE(mapped(block + 3 * MiB, MiB));
  char* next = static_cast<char*>(amg::map_block(MiB, true, &memory));
  EXPECT_EQ(next, block + 3 * MiB);
  amg::unmap_block(next, MiB, &memory);
  amg::unmap_block(block, 3 * MiB, &memory);
  EXPECT_EQ(amg::map_block(4 * MiB, true, &memory), block);  // the two joined again
  amg::unmap_block(block, 4 * MiB, &memory);

  amg::Recycler open;
  char* small = static_cast<char*>(amg::map_block(MiB, true, &open));
  EXPECT_FALSE(mapped(small + MiB, MiB));
  amg::unmap_block(small, MiB, &open);

  amg::Recycler closed;
  closed.close();
  for (amg::Recycler* other : {&closed, static_cast<amg::Recycler*>(nullptr)}) {
    char* exact = static_cast<char*>(amg::map_block(3 * MiB, true, other));
    EXPECT_FALSE(mapped(exact + 3 * MiB, MiB));
    amg::unmap_block(exact, 3 * MiB, other);
  }
}

// Kept memory that was never written grows the process as it is populated: a block to be populated comes from
// memory the process holds, even where a smaller block never written fits; a block filled on first write comes
// from the smallest that fits.
TEST(Recycling, PopulatedBlocksComeFromMemoryTheProcessHolds) {
  amg::Recycler memory;
  char* held = static_cast<char*>(amg::map_block(6 * MiB, true, &memory));
  void* apart = amg::map_block(2 * MiB, true, &memory);  // stays in use, so that the two never join
  char* unwritten = static_cast<char*>(amg::map_block(2 * MiB, false, &memory));
  amg::unmap_block(unwritten, 2 * MiB, &memory);
  amg::unmap_block(held, 6 * MiB, &memory);

  EXPECT_EQ(amg::map_block(2 * MiB, true, &memory), held);
  EXPECT_EQ(amg::map_block(2 * MiB, false, &memory), unwritten);
  amg::unmap_block(unwritten, 2 * MiB, &memory);
  amg::unmap_block(held, 2 * MiB, &memory);
  amg::unmap_block(apart, 2 * MiB, &memory);
}

// How many kB the mapping that holds p has in huge pages (/proc/self/smaps), or -1 when none is found.
long huge_kib(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &lo, &hi) == 2 && line.find(' ') > line.find('-')) {
      inside = address >= lo && address < hi;
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      return std::stol(line.substr(14));
    }
  }
  return -1;
}

// Giving back part of a huge page whose rest is in use would split it, and every small page of that rest would
// then cost about as much on its next touch as new memory: the part stays until the rest joins it.
TEST(Recycling, GivesBackWholeHugePagesOnly) {
  amg::Recycler memory;
  char* block = static_cast<char*>(amg::map_block(4 * MiB, true, &memory));
  if (huge_kib(block) < 4096) GTEST_SKIP() << "the system gives no huge pages here";
  amg::unmap_block(block + MiB, 3 * MiB, &memory);  // live: the first MiB; kept: one MiB, then a whole huge page

  // Nothing kept fits: what can go back goes.
  char* request = static_cast<char*>(amg::map_block(6 * MiB, true, &memory));
  EXPECT_TRUE(given_back(block + 2 * MiB, 2 * MiB, request, 6 * MiB));
  EXPECT_TRUE(mapped(block + MiB, MiB));
  const bool one_mapping = request == block + 2 * MiB || request + 6 * MiB == block;  // the system may join them
  EXPECT_EQ(huge_kib(block), one_mapping ? 8192 : 2048);

  amg::unmap_block(block, MiB, &memory);  // the rest of the page joins it: the whole page can go
  char* another = static_cast<char*>(amg::map_block(8 * MiB, true, &memory));
  EXPECT_TRUE(given_back(block, 2 * MiB, another, 8 * MiB));
  amg::unmap_block(another, 8 * MiB, &memory);
  amg::unmap_block(request, 6 * MiB, &memory);
}

// A closed Recycler keeps the parts of huge pages whose rest is in use until it goes, and hands nothing out.
TEST(Recycling, KeepsPartsOfHugePagesInUseUntilItGoes) {
  char* block = nullptr;
  {
    amg::Recycler memory;
    block = static_cast<char*>(amg::map_block(4 * MiB, true, &memory));
    amg::unmap_block(block + 3 * MiB, MiB, &memory);
    memory.close();
    EXPECT_TRUE(mapped(block + 3 * MiB, MiB));
    void* late = amg::map_block(MiB, true, &memory);
    EXPECT_NE(late, block + 3 * MiB);
    amg::unmap_block(late, MiB, &memory);
    amg::unmap_block(block, 3 * MiB, &memory);
  }
  EXPECT_FALSE(mapped(block, 4 * MiB));
}

// Blocks cut from one kept block and freed in any order come back as that block, so that a request for all
// of it needs no new memory.
TEST(Recycling, JoinsFreedNeighbours) {
  amg::Recycler memory;
  char* whole = static_cast<char*>(amg::map_block(4 * MiB, true, &memory));
  amg::unmap_block(whole, 4 * MiB, &memory);
  char* a = static_cast<char*>(amg::map_block(MiB, true, &memory));
  char* b = static_cast<char*>(amg::map_block(MiB, true, &memory));
  char* c = static_cast<char*>(amg::map_block(2 * MiB, true, &memory));
  ASSERT_EQ(a, whole);
  ASSERT_EQ(b, whole + MiB);
  ASSERT_EQ(c, whole + 2 * MiB);
  amg::unmap_block(a, MiB, &memory);
  amg::unmap_block(c, 2 * MiB, &memory);
  amg::unmap_block(b, MiB, &memory);
  void* again = amg::map_block(4 * MiB, true, &memory);
  EXPECT_EQ(again, whole);
  amg::unmap_block(again, 4 * MiB, &memory);
}

TEST(Recycling, IsOffWithoutARecycler) {
  void* block = amg::map_block(2 * MiB);
  amg::unmap_block(block, 2 * MiB);
  EXPECT_FALSE(mapped(block, 2 * MiB));
}

TEST(Recycling, HandsOutAFreedArrayPieceByPiece) {
  amg::Recycler memory;
  amg::UninitVector<double> a = amg::array<double>(MiB, &memory);
  std::fill(a.begin(), a.end(), 1.5);
  const double* where = a.data();
  amg::array<double>(&memory).swap(a);
  const amg::UninitVector<double> b = amg::array<double>(MiB / 2, &memory);
  EXPECT_EQ(b.data(), where);
  const amg::UninitVector<double> c = amg::zeros(MiB / 4, &memory);
  EXPECT_EQ(c.data(), where + MiB / 2);
  // A moved array keeps its Recycler, and gives its block back to it.
  amg::UninitVector<double> moved = amg::array<double>(&memory);
  moved = amg::array<double>(MiB / 4, &memory);
  const double* freed = moved.data();
  amg::UninitVector<double>().swap(moved);
  EXPECT_EQ(amg::array<double>(MiB / 4, &memory).data(), freed);
}

// How many of the pages under [p, p + len) are resident.
std::size_t resident_pages(const void* p, std::size_t len) {
  const std::size_t page = 4096, n = (len + page - 1) / page;
  std::vector<unsigned char> in(n);
  if (mincore(const_cast<void*>(p), len, in.data()) != 0) return 0;
  return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

TEST(LazyBlocks, TakeMemoryOnlyWhereWritten) {
  constexpr std::size_t len = 8 * MiB, pages = len / 4096;
  char* lazy = static_cast<char*>(amg::map_block(len, false));
  EXPECT_LT(resident_pages(lazy, len), pages / 8);
  std::fill(lazy, lazy + 2 * MiB, 'x');
  EXPECT_GE(resident_pages(lazy, 2 * MiB), 2 * MiB / 4096);
  EXPECT_LT(resident_pages(lazy + 4 * MiB, 4 * MiB), pages / 8);
  amg::unmap_block(lazy, len);

  char* populated = static_cast<char*>(amg::map_block(len));
  EXPECT_EQ(resident_pages(populated, len), pages);
  amg::unmap_block(populated, len);
}

// A kept block that was mapped lazily and never written comes back whole to a request for populated memory.
TEST(LazyBlocks, ArePopulatedWhenKeptAndHandedOutForPopulatedMemory) {
  constexpr std::size_t len = 8 * MiB, pages = len / 4096;
  amg::Recycler memory;
  char* lazy = static_cast<char*>(amg::map_block(len, false, &memory));
  amg::unmap_block(lazy, len, &memory);
  char* again = static_cast<char*>(amg::map_block(len, true, &memory));
  ASSERT_EQ(again, lazy);
  EXPECT_EQ(resident_pages(again, len), pages);
  amg::unmap_block(again, len, &memory);
}

TEST(PopulateForWriting, LeavesTheContentAsItWas) {
  std::vector<double> v(3 * MiB / sizeof(double) + 5);  // not page-aligned, larger than a huge page
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i) * 0.5;
  amg::populate_for_writing(v.data() + 1, (v.size() - 1) * sizeof(double));
  for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], static_cast<double>(i) * 0.5) << i;
}

}  // namespace
}  // namespace brantel::test
