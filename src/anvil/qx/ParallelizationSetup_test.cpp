// Tests of the scoped parallel settings.

#include "anvil/qx/ParallelizationSetup.h"

#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {
namespace {

namespace parallel = qv::toolbox::parallel;
using Messages = std::vector<std::pair<int32_t, std::string>>;

std::pair<double, double> currentPenalty() {
  const auto p = parallel::setPenalty(0.0, 0.0);
  parallel::setPenalty(p.first, p.second);
  return p;
}

class ParallelizationSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parallel::setMaxThreads(2);
    parallel::setMaxNestedDepth(3);
    parallel::setPenalty(256.0, 10.0);
    omp_set_num_threads(2);
  }
  ParallelizationSetup::Log recorder() {
    return [this](int32_t level, const std::string& text) { messages.emplace_back(level, text); };
  }
  Messages messages;
};

TEST_F(ParallelizationSetupTest, AppliesReportsAndRestores) {
  {
    ParallelizationSetup setup(3, 5, recorder(), {0.5, 12.345678});
    EXPECT_EQ(parallel::maxThreads(), 3);
    EXPECT_EQ(omp_get_max_threads(), 3);
    EXPECT_EQ(parallel::maxNestedDepth(), 5);
    EXPECT_EQ(currentPenalty(), std::make_pair(0.5, 12.345678));
  }
  const Messages expected{{1, "The maximum number of parallel threads is 3"},
                          {1, "The maximum nested parallelization depth is 5"},
                          {1, "Parallelization penalty set to 3 * (0.5 + 12.3457 * 3)"}};
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(parallel::maxThreads(), 2);
  EXPECT_EQ(omp_get_max_threads(), 2);
  EXPECT_EQ(parallel::maxNestedDepth(), 3);
  EXPECT_EQ(currentPenalty(), std::make_pair(256.0, 10.0));
}

TEST_F(ParallelizationSetupTest, DefaultsAndRejectedValuesLeaveSettingsAlone) {
  const std::vector<std::vector<double>> rejected{
      {}, {1.0}, {1.0, 2.0, 3.0}, {-1.0, 2.0}, {1.0, -0.5}, {std::nan(""), 1.0}, {1.0, std::nan("")}};
  for (const auto& penalty : rejected) {
    messages.clear();
    {
      ParallelizationSetup setup(0, 0, recorder(), penalty);
      EXPECT_EQ(parallel::maxThreads(), parallel::defaultThreadsNumber());
      EXPECT_EQ(parallel::maxNestedDepth(), 3);
      EXPECT_EQ(currentPenalty(), std::make_pair(256.0, 10.0));
      // Not set by the setup, so the setup does not put it back.
      parallel::setPenalty(7.0, 8.0);
    }
    EXPECT_EQ(messages, (Messages{{1, "The maximum number of parallel threads is " +
                                          std::to_string(parallel::defaultThreadsNumber())}}));
    EXPECT_EQ(currentPenalty(), std::make_pair(7.0, 8.0));
    parallel::setPenalty(256.0, 10.0);
    EXPECT_EQ(parallel::maxThreads(), 2);
  }
  // The same depth as before is not a change.
  messages.clear();
  { ParallelizationSetup setup(-4, 3, recorder(), {}); }
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ParallelizationSetupTest, WithoutLogAndNestedInReverseOrder) {
  {
    ParallelizationSetup outer(4, 2, ParallelizationSetup::Log(), {1.0, 1.0});
    EXPECT_EQ(parallel::maxThreads(), 4);
    {
      ParallelizationSetup inner(1, 4, ParallelizationSetup::Log(), {2.0, 2.0});
      EXPECT_EQ(parallel::maxThreads(), 1);
      EXPECT_EQ(parallel::maxNestedDepth(), 4);
      EXPECT_EQ(currentPenalty(), std::make_pair(2.0, 2.0));
    }
    EXPECT_EQ(parallel::maxThreads(), 4);
    EXPECT_EQ(omp_get_max_threads(), 4);
    EXPECT_EQ(parallel::maxNestedDepth(), 2);
    EXPECT_EQ(currentPenalty(), std::make_pair(1.0, 1.0));
  }
  EXPECT_EQ(parallel::maxThreads(), 2);
  EXPECT_EQ(parallel::maxNestedDepth(), 3);
  EXPECT_EQ(currentPenalty(), std::make_pair(256.0, 10.0));
}

}  // namespace
}  // namespace qx
}  // namespace k4core
}  // namespace qv
