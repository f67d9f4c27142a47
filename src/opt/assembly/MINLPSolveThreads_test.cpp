// The mixed-integer nonlinear solver with threaded Cbc runs of its cut-set MILPs: the
// feasibility pump's projections run Cbc's parallel branch and cut, whose callbacks take
// the solver's callback mutex, and the answer is the single-threaded one.
#include "opt/assembly/MINLPTestSupport.h"
#include "opt/common/CommonTestSupport.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

TEST(MINLPSolveThreads, TwoThreadsInTheCutSetMILPsGiveTheAnswerOfOne) {
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const auto options = testing::minlpOptions();
    options->setValue<int>("/OptimizationManager/allow_multithreading", threads);
    const testing::LogRecorder log({LoggingFacilityEnum::MINLP});
    MINLPSolver solver(options);
    const auto adapter = std::make_shared<testing::Example>();
    EXPECT_EQ(testing::solveOn(solver, adapter).first, SUCCESS);
    EXPECT_NEAR((*adapter->currentPoint())[0], 1.0, 1e-4);
    EXPECT_NEAR((*adapter->currentPoint())[1], 0.6, 1e-4);
    EXPECT_FALSE(log.containing("CBC-FP: STARTED {").empty());
  }
}

}  // namespace
}  // namespace qx::opt
