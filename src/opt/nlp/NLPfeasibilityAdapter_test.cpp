#include "opt/nlp/NLPfeasibilityAdapter.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/nlp/CSPTerminatorInterface.h"
#include "opt/nlp/NLPAdapterTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qx::opt {
namespace {

using testing::vec;

constexpr double kM = 3.4028234663852886e38;

// Accepts every offered point whose c holds within the rows' bounds (the fixture's), and
// records the offers.
class RecordingTerminator : public CSPTerminatorInterface {
 public:
  explicit RecordingTerminator(double regulator) : regulator_(regulator) {}
  bool checkPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& c) override {
    offers.push_back(x);
    return accept && c.size() > 0 && c[0] <= 2 && c[0] >= -1;
  }
  void reset() override { ++resets; }
  double regulator() override { return regulator_; }
  bool result(Eigen::VectorXd&, Eigen::VectorXd&) override { return false; }
  std::vector<Eigen::VectorXd> offers;
  bool accept = true;
  int resets = 0;

 private:
  double regulator_;
};

// Rows c = (x0 within [−1, 2], x0 + x1 <= 10, x1 >= 5) on [−10, 10]², standing at x.
std::shared_ptr<testing::FakeNLPAdapter> rows(const Eigen::Vector2d& x) {
  auto a = std::make_shared<testing::FakeNLPAdapter>(vec({-10, -10}), vec({10, 10}),
                                                     [](const Eigen::VectorXd&) { return 0.0; });
  a->setConstraints(vec({-1, -kM, 5}), vec({2, 10, kM}), vec({1e-5, 1e-5, 1e-5}), [](const Eigen::VectorXd& z) {
    return Eigen::VectorXd(vec({z[0], z[0] + z[1], z[1]}));
  });
  a->placePoint(x);
  return a;
}

std::shared_ptr<OptionsList> unscaled() {
  auto options = testing::options();
  options->setValue<bool>("/Adapters/allow_feasibility_rescaling", false);
  return options;
}

TEST(NLPfeasibilityAdapter, SlacksTakeTheFiniteSidesLowerFirst) {
  RecordingTerminator terminator(0.0);
  // At (3, 1) the first row is violated above, the third below.
  NLPfeasibilityAdapter adapter(unscaled(), rows(Eigen::Vector2d(3, 1)), 1.0, &terminator);
  const std::vector<std::pair<int, int>> expected = {{0, 1}, {0, -1}, {1, -1}, {2, 1}};
  EXPECT_EQ(adapter.slacks(), expected);
  EXPECT_EQ(adapter.dimension(), 6);
  EXPECT_EQ(*adapter.constraintsLowerBounds(), vec({-1, -kM, -kM, 5}));
  EXPECT_EQ(*adapter.constraintsUpperBounds(), vec({kM, 2, 10, kM}));
  EXPECT_EQ(*adapter.lowerBounds(), vec({-10, -10, 0, 0, 0, 0}));
  EXPECT_EQ(*adapter.currentPoint(), vec({3, 1, 0, 0, 0, 0}));
  // Row d is c_i + side·s_d: at (3, 1, 1, 2, 0, 4) the rows are (4, 1, 4, 5).
  Eigen::VectorXd values;
  adapter.evaluateConstraints(vec({3, 1, 1, 2, 0, 4}), values);
  EXPECT_EQ(values, vec({4, 1, 4, 5}));
  // A linear objective (regulator 0): 10 Σ s, gradient (0, 0, 10, …).
  EXPECT_EQ(adapter.objectiveLinearity(), ExternalUserProblemEnums::LINEAR);
  EXPECT_EQ(adapter.objectiveValue(vec({7, -7, 1, 2, 0, 4})), 70.0);
  Eigen::VectorXd v = vec({1, 1, 1, 1, 1, 1});
  adapter.multiplyByObjectiveHessian(v);
  EXPECT_EQ(v, vec({0, 0, 2.220446049250313e-12, 2.220446049250313e-12, 2.220446049250313e-12, 2.220446049250313e-12}));
  EXPECT_EQ(testing::whatOf<Exception>([&] { adapter.multiplyByObjectiveInverseHessian(v); }), "Should not ask");
}

TEST(NLPfeasibilityAdapter, RefusesAFeasibleStartAndScalesByTheActiveSide) {
  RecordingTerminator terminator(0.0);
  EXPECT_EQ(testing::whatOf<InvalidProblem>(
                [&] { NLPfeasibilityAdapter(unscaled(), rows(Eigen::Vector2d(0, 6)), 1.0, &terminator); }),
            "Input adapter is feasible - what are you doing here?");
  // With rescaling: the two-sided row violated above takes the scale of its upper bound 2,
  // the one violated below its lower bound 5 that bound, the inactive one its one bound 10.
  NLPfeasibilityAdapter scaled(testing::options(), rows(Eigen::Vector2d(3, 1)), 1.0, &terminator);
  EXPECT_EQ(scaled.constraintScales(), vec({2, 10, 5}));
}

TEST(NLPfeasibilityAdapter, StopsTheSolverOnceTheTestAcceptsAPoint) {
  RecordingTerminator terminator(1.0);
  NLPfeasibilityAdapter adapter(unscaled(), rows(Eigen::Vector2d(3, 1)), 1.0, &terminator);
  EXPECT_EQ(adapter.objectiveLinearity(), ExternalUserProblemEnums::QUADRATIC);
  EXPECT_TRUE(adapter.submitQuery(nullptr, nullptr, false));
  Eigen::VectorXd values;
  terminator.accept = false;
  adapter.evaluateConstraints(vec({5, 1, 0, 0, 0, 0}), values);
  EXPECT_TRUE(adapter.submitQuery(nullptr, nullptr, false));
  terminator.accept = true;
  adapter.evaluateConstraints(vec({1, 1, 0, 0, 0, 0}), values);
  ASSERT_EQ(terminator.offers.size(), 2u);
  EXPECT_EQ(terminator.offers.back(), vec({1, 1}));  // the underlying variables only
  EXPECT_TRUE(adapter.feasiblePointFound());
  EXPECT_FALSE(adapter.submitQuery(nullptr, nullptr, false));
}

}  // namespace
}  // namespace qx::opt
