// Cuthill–McKee ordering of the coarse direct solver.
#include "amg/cuthill_mckee.h"

#include "support.h"

namespace brantel::test {
namespace {

struct OrderingCase {
  const char* name;
  Matrix A;
  std::vector<std::int64_t> perm;
};

void PrintTo(const OrderingCase& c, std::ostream* os) { *os << c.name; }

class CuthillMckee : public ::testing::TestWithParam<OrderingCase> {};

TEST_P(CuthillMckee, OrdersByLevelSetsFromNodeZero) {
  EXPECT_EQ(elements(amg::cuthill_mckee(GetParam().A)), GetParam().perm);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CuthillMckee,
    ::testing::Values(OrderingCase{"grid_3x3", bench::poisson2d(3), {0, 1, 2, 4, 5, 3, 7, 6, 8}},
                      OrderingCase{"grid_4x4", bench::poisson2d(4),
                                   {0, 1, 2, 5, 3, 6, 4, 9, 7, 8, 10, 13, 12, 14, 11, 15}},
                      // No connections: every level set is empty and the lowest unplaced node starts the next.
                      OrderingCase{"diagonal", dense({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brantel::test
