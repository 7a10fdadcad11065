// side_by_side: two jobs on two threads, or one after the other, with exceptions carried out.
#include "amg/side_by_side.h"

#include <atomic>
#include <stdexcept>

#include "support.h"

namespace brantel::test {
namespace {

// Records which thread ran each job, how often the jobs ran and whether one still finished when
// the other threw. The first job is expected on thread 0 and the second on thread 1.
TEST(SideBySide, RunsBothJobsOnSeparateThreadsWhenThereAreTwo) {
  ThreadCount scope(2);
  int first_thread = -1, second_thread = -1;
  amg::side_by_side([&] { first_thread = omp_get_thread_num(); }, [&] { second_thread = omp_get_thread_num(); });
  EXPECT_EQ(first_thread, 0);
  EXPECT_EQ(second_thread, 1);
}

TEST(SideBySide, RunsBothJobsWithOneThreadAndInsideAParallelRegion) {
  {
    ThreadCount scope(1);
    int runs = 0;
    amg::side_by_side([&] { ++runs; }, [&] { ++runs; });
    EXPECT_EQ(runs, 2);
  }
  ThreadCount scope(2);
  // Both threads of the region make the call, so two calls with two jobs each give 4. The counter
  // is atomic because those increments can coincide.
  std::atomic<int> runs{0};
#pragma omp parallel num_threads(2)
  amg::side_by_side([&] { ++runs; }, [&] { ++runs; });
  EXPECT_EQ(runs.load(), 4);
}

TEST(SideBySide, RethrowsAfterBothJobsHaveFinished) {
  for (const int threads : {1, 2}) {
    ThreadCount scope(threads);
    bool other_finished = false;
    EXPECT_THROW(amg::side_by_side([] { throw std::runtime_error("first"); }, [&] { other_finished = true; }),
                 std::runtime_error);
    EXPECT_TRUE(other_finished) << threads << " threads";
    // Cleared so that the second half cannot pass on the result of the first, now that the
    // throwing job comes second.
    other_finished = false;
    EXPECT_THROW(amg::side_by_side([&] { other_finished = true; }, [] { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_TRUE(other_finished) << threads << " threads";
  }
}

}  // namespace
}  // namespace brantel::test
