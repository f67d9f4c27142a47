// The robust design driver over the assembled optimizer, run without a finalization backend:
// its two warnings, and the ending of a run whose budget allocation can add no replication.

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/rdo/ProblemRDOTestSupport.h"
#include "opt/rdo/SolverRDO.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOParameters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qx::opt {
namespace {

using testing::LogRecorder;

TEST(RDOSolve, WithoutBackendWarnsAndEndsWhenNoReplicationCanBeAdded) {
  LogRecorder log({LoggingFacilityEnum::RDO});
  // One expensive objective (x - 1)^2 whose realizations do not vary, samples of 1 to 2: the
  // allocation passes give the best design its second replication and then nothing more.
  auto problem = std::make_shared<testing::FakeStochasticProblem>();
  problem->xi = [](uint64_t) { return 0.0; };
  problem->addObjective([](const double* x, double) { return (x[0] - 1) * (x[0] - 1); },
                        ExternalUserProblemEnums::EXPENSIVE);
  auto options = testing::rootOptions();
  ASSERT_TRUE(options->setValue<int>("/Algorithms/SolverRDO/sample_size_minimal", 1));
  ASSERT_TRUE(options->setValue<int>("/Algorithms/SolverRDO/sample_size_maximal", 2));
  OptimizationProblemDetails details(options, nullptr);
  EnumWrapper<OptimizerStatusEnum> status = SUCCESS;
  SolverRDO(options).solve(status, problem, nullptr, details.createConvergence(), nullptr, 0,
                           std::make_shared<SurrogateTraits>(), nullptr);

  // The recorded lines carry the appender's prefix and a line break.
  auto lines = log.appender()->lines();
  for (auto& line : lines) {
    while (!line.second.empty() && line.second.back() == '\n') line.second.pop_back();
  }
  const auto endsWith = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, LoggingLevelEnum::Warn);
  EXPECT_TRUE(endsWith(lines[0].second, "--- NO FINALIZATION BACKEND IS PROVIDED FOR INPUT RDO PROBLEM --"))
      << lines[0].second;
  EXPECT_EQ(lines[1].first, LoggingLevelEnum::Warn);
  EXPECT_TRUE(endsWith(lines[1].second, "--- Hope, you know what are you doing...                      --"))
      << lines[1].second;

  // The ending is a warning naming the evaluations spent, which the finish repeats last.
  EXPECT_EQ(status.value(), IMPROVED) << status.toString();
  const std::string unable = "Unable to sample additional replications, finished at ";
  int endings = 0;
  std::string spent;
  for (const auto& line : lines) {
    const auto at = line.second.find(unable);
    if (at == std::string::npos) continue;
    ++endings;
    EXPECT_EQ(line.first, LoggingLevelEnum::Warn);
    spent = line.second.substr(at + unable.size());
  }
  ASSERT_EQ(endings, 1);
  ASSERT_TRUE(endsWith(spent, " evaluations")) << spent;
  spent = spent.substr(0, spent.size() - std::string(" evaluations").size());
  EXPECT_GT(std::stoi(spent), 0);
  EXPECT_EQ(lines.back().first, LoggingLevelEnum::Info);
  EXPECT_NE(lines.back().second.find("Finished RDO, status IMPROVED, evaluations " + spent + " out of "),
            std::string::npos)
      << lines.back().second;
}

}  // namespace
}  // namespace qx::opt
