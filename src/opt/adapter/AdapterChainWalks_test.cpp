/*
 * Checks on chains of fake adapters that the nearest recorded assignment decides the noise answer
 * and that wrapping passes logger data upwards, then checks the row selection on a small sparse
 * matrix.
 */
#include "opt/adapter/AdapterChainWalks.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <memory>

namespace qx::opt {
namespace {

using testing::FakeMOPAdapter;
using testing::vec;

// Only the external flag differs between the states built here, as it is the one field the walk
// reads.
AdapterStatePtr state(bool external) {
  return std::make_shared<AdapterState>(static_cast<OptimizationProblemTypeEnum>(1),
                                        static_cast<OptimizationProblemFlavorEnum>(0), external, nullptr);
}

TEST(AdapterChainWalks, FirstRecordedAssignmentDownTheChainAnswers) {
  auto bottom = std::make_shared<FakeMOPAdapter>(vec({0}), vec({1}));
  auto middle = std::make_shared<FakeMOPAdapter>(vec({0}), vec({1}));
  auto top = std::make_shared<FakeMOPAdapter>(vec({0}), vec({1}));
  middle->wrap(bottom);
  top->wrap(middle);
  EXPECT_EQ(top->underlyingAdapter(), middle);
  EXPECT_EQ(bottom->underlyingAdapter(), nullptr);

  EXPECT_TRUE(isNoisyProblem(nullptr));
  EXPECT_TRUE(isNoisyProblem(top));  // nothing recorded anywhere
  // Top and middle carry no state, so the walk has to reach the bottom for its answer.
  bottom->stateHolder()->setState(state(false));
  EXPECT_FALSE(isNoisyProblem(top));
  EXPECT_FALSE(adapterChainQuerySupport(middle));
  // The state in the middle now hides the one below it, but a walk that starts at the bottom still
  // sees false.
  middle->stateHolder()->setState(state(true));
  EXPECT_TRUE(isNoisyProblem(top));
  EXPECT_FALSE(isNoisyProblem(bottom));
  middle->stateHolder()->clearState();
  EXPECT_EQ(middle->adapterState(), nullptr);
  EXPECT_FALSE(adapterChainQuerySupport(top));
}

TEST(AdapterChainWalks, WrappingTakesTheLoggerDataOfTheWrappedAdapter) {
  auto bottom = std::make_shared<FakeMOPAdapter>(vec({0}), vec({1}));
  auto data = std::make_shared<const LoggerData>(2.0);
  bottom->setLoggerData(data);
  FakeMOPAdapter top(vec({0}), vec({1}));
  top.wrap(bottom);
  EXPECT_EQ(top.getLoggerData(), data);
  top.wrap(nullptr);
  EXPECT_EQ(top.getLoggerData(), nullptr);
}

TEST(AdapterChainWalks, ActiveConstraintRows) {
  Eigen::MatrixXd dense(3, 4);
  dense << 1, 0, 2, 0,  //
      0, 3, 0, 0,       //
      4, 0, 0, 5;
  auto gradients = std::make_shared<const GradientMatrix>(dense.sparseView());
  // Starts with another size and a stored value, to show that the old content is dropped.
  GradientMatrix out(2, 2);
  out.insert(0, 0) = 9;
  activeConstraintRows(gradients, {{2, ACTIVE_CONSTRAINT_UPPER}, {0, ACTIVE_CONSTRAINT_LOWER}}, out);
  Eigen::MatrixXd expected(2, 4);
  expected << 4, 0, 0, 5,  //
      1, 0, 2, 0;
  EXPECT_EQ(Eigen::MatrixXd(out), expected);

  activeConstraintRows(gradients, {}, out);
  EXPECT_EQ(out.rows(), 0);
  EXPECT_EQ(out.nonZeros(), 0);
  activeConstraintRows(nullptr, {{0, ACTIVE_CONSTRAINT_LOWER}}, out);
  EXPECT_EQ(out.rows(), 0);
  // The matrix has rows 0 to 2, so 3 is the first index out of range.
  EXPECT_THROW(activeConstraintRows(gradients, {{3, ACTIVE_CONSTRAINT_LOWER}}, out), Exception);
}

}  // namespace
}  // namespace qx::opt
