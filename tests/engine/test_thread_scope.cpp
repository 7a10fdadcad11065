// ThreadScope: caps the requested thread count, runs with it, and restores the caller's OpenMP settings.
#include "thread_scope.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <stdexcept>

namespace {

using brantel::ThreadScope;

// The settings a caller might have before entering a scope; the test sets
// them itself so that a restore to the defaults would not pass unnoticed.
class CallerSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the calls below overwrite them; TearDown puts them back so that later tests in
    // the process do not inherit them.
    saved_threads_ = omp_get_max_threads();
    saved_dynamic_ = omp_get_dynamic();
    omp_set_num_threads(3);
    omp_set_dynamic(1);
  }
  void TearDown() override {
    omp_set_num_threads(saved_threads_);
    omp_set_dynamic(saved_dynamic_);
  }
  void expect_caller_settings() const {
    EXPECT_EQ(omp_get_max_threads(), 3);
    EXPECT_NE(omp_get_dynamic(), 0);
  }

 private:
  int saved_threads_ = 1;
  int saved_dynamic_ = 0;
};

// Measures the team a parallel region really gets, not the setting. The count has to be taken
// inside the region, as it is 1 outside, and single lets just one thread write it.
int team_size() {
  int size = 0;
#pragma omp parallel
  {
#pragma omp single
    size = omp_get_num_threads();
  }
  return size;
}

// Derived from the running machine, so the expectations hold for any processor count.
int cap() { return brantel::thread_cap(omp_get_thread_limit(), omp_get_num_procs()); }

TEST_F(CallerSettings, RunsWithTheRequestAndNoDynamicAdjustment) {
  {
    ThreadScope scope(1);
    EXPECT_EQ(scope.threads(), 1);
    EXPECT_EQ(omp_get_max_threads(), 1);
    EXPECT_EQ(omp_get_dynamic(), 0);
    EXPECT_EQ(team_size(), 1);
  }
  expect_caller_settings();
}

TEST_F(CallerSettings, LowersARequestAboveTheCap) {
  {
    // The request has to exceed the cap, which holds up to 1000 processors.
    ThreadScope scope(1000);
    EXPECT_EQ(scope.threads(), cap());
    EXPECT_EQ(omp_get_max_threads(), cap());
    EXPECT_EQ(team_size(), cap());
  }
  expect_caller_settings();
}

TEST_F(CallerSettings, RestoresTheSettingsWhenAnExceptionLeavesTheScope) {
  EXPECT_THROW(
      {
        ThreadScope scope(1);
        throw std::runtime_error("work failed");
      },
      std::runtime_error);
  // The scope was destroyed while the exception unwound, so its destructor alone must have
  // restored the settings.
  expect_caller_settings();
}

TEST_F(CallerSettings, NestedScopesRestoreInTurn) {
  {
    ThreadScope outer(2);
    {
      ThreadScope inner(1);
      EXPECT_EQ(omp_get_max_threads(), 1);
    }
    // Compared with outer.threads() and not with 2, because a single processor lowers the outer
    // request to 1. Dynamic adjustment stays off until the outer scope ends too.
    EXPECT_EQ(omp_get_max_threads(), outer.threads());
    EXPECT_EQ(omp_get_dynamic(), 0);
  }
  expect_caller_settings();
}

struct CapCase {
  int thread_limit, processors, cap;
};

class ThreadCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(ThreadCap, IsTheProcessorsLoweredToTheLimitAndAtLeastOne) {
  EXPECT_EQ(brantel::thread_cap(GetParam().thread_limit, GetParam().processors), GetParam().cap);
}

// The smaller of the two numbers wins, then 1 is the floor: a limit of 2 with 8 processors gives
// 2, 16 with 8 gives 8, and a zero or negative value on either side gives 1.
INSTANTIATE_TEST_SUITE_P(Cases, ThreadCap,
                         ::testing::Values(CapCase{2147483647, 8, 8}, CapCase{2, 8, 2}, CapCase{16, 8, 8},
                                           CapCase{8, 8, 8}, CapCase{0, 8, 1}, CapCase{-3, 8, 1},
                                           CapCase{4, 0, 1}, CapCase{4, -1, 1}));

}  // namespace
