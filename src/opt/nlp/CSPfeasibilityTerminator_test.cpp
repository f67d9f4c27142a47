/*
 * Checks the terminator's life cycle (nothing recorded, first feasible point kept, cancelled) and
 * how its regulator and tolerance are taken. The tests pass constraint values to checkPoint
 * directly, so the adapter supplies only the bounds and row tolerances they are judged by.
 */
#include "opt/nlp/CSPfeasibilityTerminator.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <limits>

namespace qx::opt {
namespace {

using testing::vec;

// The registry is built once and shared by all calls, while each call returns a fresh list.
std::shared_ptr<const OptionsList> regulatorOptions() {
  static const auto registry = std::make_shared<const Registry>(
      [](Registry& r) { r.registerOption<double>("/OptimizationManager/csp_regulator", 1.1920928955078125e-7); });
  return std::make_shared<OptionsList>(registry);
}

// One row c(x) = x0 − 3 ≤ 0 with tolerance 0.5.
std::shared_ptr<testing::FakeNLPAdapter> rowAdapter() {
  auto a = std::make_shared<testing::FakeNLPAdapter>(vec({-10}), vec({10}), [](const Eigen::VectorXd&) { return 0.0; });
  a->setConstraints(vec({-std::numeric_limits<float>::max()}), vec({0}), vec({0.5}),
                    [](const Eigen::VectorXd& x) { return vec({x[0] - 3}); });
  return a;
}

TEST(CSPfeasibilityTerminator, KeepsTheFirstFeasiblePoint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CSPfeasibilityTerminator t(rowAdapter(), regulatorOptions(), 1.0, -1.0);
  EXPECT_EQ(t.regulator(), 1.1920928955078125e-7);
  // Two coordinates on purpose: the successful read further down must shrink both vectors to one.
  Eigen::VectorXd x = vec({9, 9}), c = vec({9, 9});
  EXPECT_FALSE(t.result(x, c));
  EXPECT_FALSE(t.checkPoint(vec({4}), vec({1})));     // beyond the widened bound 0.5
  // The constraint value -1 would pass on its own, so the refusal comes from the NaN coordinate.
  EXPECT_FALSE(t.checkPoint(vec({nan}), vec({-1})));  // never stored
  EXPECT_TRUE(t.checkPoint(vec({2}), vec({-1})));
  // Once solved, every later point answers true and changes nothing.
  EXPECT_TRUE(t.checkPoint(vec({nan}), vec({nan})));
  EXPECT_TRUE(t.checkPoint(vec({1}), vec({-2})));
  ASSERT_TRUE(t.result(x, c));
  EXPECT_EQ(x, vec({2}));
  EXPECT_EQ(c, vec({-1}));
  // Cancelled is final.
  t.reset();
  EXPECT_FALSE(t.checkPoint(vec({1}), vec({-2})));
  EXPECT_FALSE(t.result(x, c));
  // The refused read leaves x as the earlier successful one set it.
  EXPECT_EQ(x, vec({2}));
}

TEST(CSPfeasibilityTerminator, RegulatorAndToleranceAsGiven) {
  CSPfeasibilityTerminator zero(rowAdapter(), regulatorOptions(), 0.0, 0.0);
  // Zero is not negative, so it is kept and the option is not consulted.
  EXPECT_EQ(zero.regulator(), 0.0);
  // A value exactly on the bound counts as feasible even with tolerance 0.
  EXPECT_TRUE(zero.checkPoint(vec({3}), vec({0})));
  // The tolerance scales the rows' own (0.5): 0.1 widens the bound to 0.05.
  CSPfeasibilityTerminator strict(rowAdapter(), regulatorOptions(), 0.1, 0.25);
  EXPECT_EQ(strict.regulator(), 0.25);
  EXPECT_FALSE(strict.checkPoint(vec({3.2}), vec({0.2})));
  CSPfeasibilityTerminator widened(rowAdapter(), regulatorOptions(), 1.0, 0.25);
  // The same point passes here: 1.0 × 0.5 widens the bound to 0.5, and 0.2 lies below it.
  EXPECT_TRUE(widened.checkPoint(vec({3.2}), vec({0.2})));
  // Without constraints the adapter's test of the empty vector decides.
  auto free = std::make_shared<testing::FakeNLPAdapter>(vec({0}), vec({1}), [](const Eigen::VectorXd&) { return 0.0; });
  CSPfeasibilityTerminator none(free, regulatorOptions(), 1.0, -1.0);
  // The point itself must have a coordinate, since an empty x would not register as recorded.
  EXPECT_TRUE(none.checkPoint(vec({0.5}), Eigen::VectorXd(0)));
}

}  // namespace
}  // namespace qx::opt
