// Large blocks: recycled within a Recycling scope, returned to the system outside it and when it ends.
#include "amg/allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <string>

#include "support.h"

namespace brantel::test {
namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

// Whether [p, p + len) is mapped in this process.
bool mapped(const void* p, std::size_t len) { return msync(const_cast<void*>(p), len, MS_ASYNC) == 0; }

TEST(Recycling, ReusesFreedBlocksAndReturnsThemAtTheEnd) {
  void* spare = nullptr;
  {
    const amg::Recycling recycling;
    void* big = amg::map_block(4 * MiB);
    amg::unmap_block(big, 4 * MiB);
    EXPECT_TRUE(mapped(big, 4 * MiB));

    void* first = amg::map_block(3 * MiB);  // the front of the freed block; its last MiB stays kept
    EXPECT_EQ(first, big);
    spare = static_cast<char*>(big) + 3 * MiB;

    void* other = amg::map_block(2 * MiB);  // nothing kept fits: the kept MiB goes back first
    const bool reused_address = spare >= other && spare < static_cast<char*>(other) + 2 * MiB;
    EXPECT_TRUE(reused_address || !mapped(spare, MiB));
    amg::unmap_block(other, 2 * MiB);
    amg::unmap_block(first, 3 * MiB);
    spare = first;
  }
  EXPECT_FALSE(mapped(spare, 3 * MiB));
}

// A request larger than any kept block gets their huge pages instead of new memory: their content comes
// along.
TEST(Recycling, PutsABlockTogetherFromTheHugePagesOfSeveralKeptBlocks) {
  const amg::Recycling recycling;
  char* a = static_cast<char*>(amg::map_block(4 * MiB));
  char* b = static_cast<char*>(amg::map_block(2 * MiB));
  char* c = static_cast<char*>(amg::map_block(3 * MiB));  // a huge page and one MiB beyond it
  std::fill(a, a + 4 * MiB, 'a');
  std::fill(b, b + 2 * MiB, 'b');
  std::fill(c, c + 3 * MiB, 'c');
  amg::unmap_block(a, 4 * MiB);
  amg::unmap_block(b, 2 * MiB);
  amg::unmap_block(c, 3 * MiB);

  // The kept blocks' huge pages, largest block first: 8 MiB of the 9, then one new MiB.
  const std::string expected = std::string(4 * MiB, 'a') + std::string(2 * MiB, 'c') + std::string(2 * MiB, 'b');
  char* whole = static_cast<char*>(amg::map_block(9 * MiB));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), whole));
  std::fill(whole + 8 * MiB, whole + 9 * MiB, 'x');
  amg::unmap_block(whole, 9 * MiB);

  // Fewer kept pages than asked for: all of them, then new memory.
  char* larger = static_cast<char*>(amg::map_block(12 * MiB));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), larger));
  std::fill(larger + 8 * MiB, larger + 12 * MiB, 'y');
  amg::unmap_block(larger, 12 * MiB);
}

// Blocks cut from one kept block and freed in any order come back as that block, so that a request for all
// of it needs no new memory.
TEST(Recycling, JoinsFreedNeighbours) {
  const amg::Recycling recycling;
  char* whole = static_cast<char*>(amg::map_block(4 * MiB));
  amg::unmap_block(whole, 4 * MiB);
  char* a = static_cast<char*>(amg::map_block(MiB));
  char* b = static_cast<char*>(amg::map_block(MiB));
  char* c = static_cast<char*>(amg::map_block(2 * MiB));
  ASSERT_EQ(a, whole);
  ASSERT_EQ(b, whole + MiB);
  ASSERT_EQ(c, whole + 2 * MiB);
  amg::unmap_block(a, MiB);
  amg::unmap_block(c, 2 * MiB);
  amg::unmap_block(b, MiB);
  void* again = amg::map_block(4 * MiB);
  EXPECT_EQ(again, whole);
  amg::unmap_block(again, 4 * MiB);
}

TEST(Recycling, IsOffOutsideAScope) {
  void* block = amg::map_block(2 * MiB);
  amg::unmap_block(block, 2 * MiB);
  EXPECT_FALSE(mapped(block, 2 * MiB));
}

TEST(Recycling, HandsOutAFreedBlockPieceByPiece) {
  const amg::Recycling recycling;
  amg::UninitVector<double> a(MiB);
  std::fill(a.begin(), a.end(), 1.5);
  const double* where = a.data();
  amg::UninitVector<double>().swap(a);
  amg::UninitVector<double> b(MiB / 2);
  EXPECT_EQ(b.data(), where);
  amg::UninitVector<double> c(MiB / 4);
  EXPECT_EQ(c.data(), where + MiB / 2);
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
  const amg::Recycling recycling;
  char* lazy = static_cast<char*>(amg::map_block(len, false));
  amg::unmap_block(lazy, len);
  char* again = static_cast<char*>(amg::map_block(len));
  ASSERT_EQ(again, lazy);
  EXPECT_EQ(resident_pages(again, len), pages);
  amg::unmap_block(again, len);
}

TEST(PopulateForWriting, LeavesTheContentAsItWas) {
  std::vector<double> v(3 * MiB / sizeof(double) + 5);  // not page-aligned, larger than a huge page
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i) * 0.5;
  amg::populate_for_writing(v.data() + 1, (v.size() - 1) * sizeof(double));
  for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], static_cast<double>(i) * 0.5) << i;
}

}  // namespace
}  // namespace brantel::test
