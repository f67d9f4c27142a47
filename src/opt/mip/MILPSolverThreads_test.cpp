// Cbc's threaded branch and cut: the callbacks run on its worker threads under the
// solver's callback mutex, and the answers are those of the single-threaded search.
#include "opt/mip/MILPSolver.h"

#include "opt/mip/MipTestSupport.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

// Without a logging context the solver's Trace lines are written.
std::vector<double> solve(std::shared_ptr<testing::LinearProblem> problem, int threads, MILPSolver::Status& status) {
  auto options = testing::mipOptions();
  options->setValue<int>("/OptimizationManager/allow_multithreading", threads);
  auto progress = std::make_shared<testing::RecordingProgress>();
  MILPSolver solver(options);
  solver.run(status, problem, progress, testing::mipConvergence(), nullptr, nullptr);
  return solver.bestPoint();
}

TEST(MILPSolverThreads, TwoThreadsGiveTheAnswersOfOne) {
  MILPSolver::Status one = INTERNAL_ERROR, two = INTERNAL_ERROR;
  {
    // The driver is asked for two threads (the library has thread support).
    testing::LogRecorder log({LoggingFacilityEnum::MILP});
    EXPECT_EQ(solve(testing::smallExample(), 2, two), (std::vector<double>{1, 2}));
    EXPECT_EQ(log.containing("Concurrency 2 (1).").size(), 1u);
  }
  EXPECT_EQ(two, SUCCESS);
  auto a = testing::knapsack(40, 11), b = testing::knapsack(40, 11);
  const auto x1 = solve(a, 1, one), x2 = solve(b, 2, two);
  EXPECT_EQ(one, SUCCESS);
  EXPECT_EQ(two, SUCCESS);
  double f1 = 0, f2 = 0;
  for (size_t j = 0; j < a->g.size(); ++j) f1 += a->g[j] * x1[j], f2 += a->g[j] * x2[j];
  EXPECT_DOUBLE_EQ(f1, f2);
}

}  // namespace
}  // namespace qx::opt
