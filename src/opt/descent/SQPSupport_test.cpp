/*
 * Checks collinearitySign against a table of vector pairs, and recheckUnsquashedConvergence on the
 * paths where a declared convergence stands. The second test uses one OptimalDescent and one
 * adapter throughout, so its order matters: the first half needs a thread that has not estimated
 * yet, the second runs an estimate and asks again. Both halves look for the same sign of an early
 * return, a kkt value left untouched.
 */
#include "opt/descent/SQPSupport.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/descent/DescentTestSupport.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/solverapi/Convergence.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::vec;

TEST(CollinearitySign, ParallelUpToRoundingAtAnyScale) {
  struct Case {
    Eigen::VectorXd a, b;
    int sign;
  };
  const Eigen::VectorXd a = vec({1.0, -2.0, 0.5});
  const Eigen::VectorXd third = vec({0.1, 0.2, 0.3}) / 3.0;  // rounding in every entry
  // For (1, 0) against (1, 1e-6), L is about 1 and d is 1, so L·w − d·u has length about 1e-6, far
  // above 2.22e-12, and the sign is 0.
  const Case cases[] = {
      {a, -a, -1},
      {a, 2.0 * a, 1},
      {2.0 * a, a, 1},
      {vec({1, 0}), vec({0, 1}), 0},
      {vec({0, 0}), vec({1, 2}), 0},
      {vec({1, 2}), vec({0, 0}), 0},
      {vec({0, 0}), vec({0, 0}), 0},
      {vec({1, 0}), vec({1, 1e-6}), 0},
      {vec({1, 1}), vec({-1, -1}), -1},  // equal norms
      // Relative: parallel vectors stay parallel when both are scaled up or down.
      {1e10 * third, 3e10 * third, 1},
      {1e-10 * third, -3e-10 * third, -1},
      {Eigen::VectorXd(0), Eigen::VectorXd(0), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collinearitySign(c.a, c.b), c.sign) << c.a.transpose() << " | " << c.b.transpose();
    // Swapped as well, because on equal norms the second argument is taken as the longer vector;
    // the sign must not depend on that choice.
    EXPECT_EQ(collinearitySign(c.b, c.a), c.sign) << c.b.transpose() << " | " << c.a.transpose();
  }
}

TEST(RecheckUnsquashedConvergence, ConvergenceStandsWithoutSquashOrActiveBounds) {
  OptimalDescent descent(testing::descentOptions(), 0);
  const auto convergence = std::make_shared<const Convergence>(
      false, 1e-10, 1e-5, 1e-12, 1e-14, 1e-5, 1e-8, 1e-5, 1000, 10, 3, 0.5, true, false,
      OptimizationProblemFlavorEnum::GENERIC, false, -1.0, true, true, false, false, 100, 100, 4, -1.0, -1);
  // At the lower corner both bounds are active; the thread never estimated, so no squash.
  auto adapter = std::make_shared<testing::GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({3, -4}));
  adapter->placePoint(vec({-1, -1}));
  auto logger = std::make_shared<Logger>(LoggingFacilityEnum::SQPSolver);
  auto appender = std::make_shared<testing::RecordingAppender>();
  logger->setLevel(LoggingLevelEnum::Trace);
  logger->addAppender(appender);
  // A marker value: a fresh estimate would overwrite it with its own distance.
  double kkt = -0.25;
  EXPECT_FALSE(recheckUnsquashedConvergence(descent, adapter, convergence, false, 1.0, logger, nullptr,
                                            std::make_shared<LoggerData>(), kkt));
  EXPECT_EQ(kkt, -0.25);
  EXPECT_TRUE(appender->texts().empty());
  // An estimate without squash leaves the gate shut.
  adapter->placePoint(vec({0, 0}));
  descent.estimate(adapter, nullptr, 1e-6, 0.0);
  ASSERT_FALSE(descent.isSquashActive());
  EXPECT_FALSE(recheckUnsquashedConvergence(descent, adapter, convergence, true, 1.0, logger, nullptr,
                                            std::make_shared<LoggerData>(), kkt));
  EXPECT_EQ(kkt, -0.25);
}

}  // namespace
}  // namespace qx::opt
