/*
 * Checks the adapter against a recording criterion placed behind it. Each test builds a Fixture,
 * which joins the recorder, a rescaling wrapper over a badly proportioned box and the criterion
 * under test, then calls the adapter and reads from the recorder what arrived. One test covers the
 * mapping of designs, the other the calls that must pass unchanged and the distances that must
 * not.
 */
#include "opt/sbo/RescaledDoECriterion.h"

#include "opt/common/OptException.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/problem/CoordinatesRescalingWrapper.h"
#include "opt/sbo/SBOTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qx::opt {
namespace {

// Records what reaches it and answers with fixed values that differ from the base's.
class Recording : public DoECriterionInterface {
 public:
  Recording() : DoECriterionInterface(nullptr, false) {}
  double evaluate(const Eigen::VectorXd& x, double value, double error, int32_t index) override {
    seen = x;
    // Adding up the arguments shows in one number that all three arrived: 1.5 + 0.25 + 2 gives the
    // 3.75 expected below.
    return value + error + index;
  }
  void updateMetric(const Eigen::VectorXd& lower, const Eigen::VectorXd&, double tolerance) override {
    metricLower = lower;
    metricTolerance = tolerance;
  }
  int32_t dataSize() const override { return 17; }
  // Both distances differ from the base answer -1, so a forwarded call would show up in the test.
  double minimalDistance() const override { return 3.0; }
  double meanDistance() const override { return 4.0; }
  void addUndefinedPoint(const DesignArchiveEntry& entry) override { undefined = entry; }
  int32_t undefinedPointsCount() const override { return 5; }
  bool isTrustable(double value) const override { return value == 42.0; }
  bool isEmpty() const override { return true; }

  Eigen::VectorXd seen, metricLower;
  double metricTolerance = 0;
  DesignArchiveEntry undefined;
};

struct Fixture {
  std::shared_ptr<Recording> inner = std::make_shared<Recording>();
  std::shared_ptr<CoordinatesRescalingWrapper> wrapper = std::make_shared<CoordinatesRescalingWrapper>(
      100, std::make_shared<testing::BadlyProportionedBox>(), nullptr, false, false, false);
  // Declared last because members are initialised in order of declaration, and this one needs the
  // two pointers above it.
  RescaledDoECriterion criterion{inner, wrapper};
};

TEST(RescaledDoECriterion, MapsDesignsToUserCoordinatesBeforeForwarding) {
  Fixture t;
  // With a wrapper that does not rescale, the mapping checks below would say nothing about
  // scaling.
  ASSERT_TRUE(t.wrapper->rescaled());
  EXPECT_EQ(t.criterion.evaluate(Eigen::Vector2d(500, 250), 1.5, 0.25, 2), 3.75);
  // The first coordinate shrinks by 1000 and the second grows by 1000: 500 becomes 0.5 and 250
  // becomes 2.5e5.
  EXPECT_NEAR(t.inner->seen[0], 0.5, 1e-15);
  EXPECT_NEAR(t.inner->seen[1], 2.5e5, 1e-9);
  // Outside the box after scaling: the inner criterion sees the clipped design.
  t.criterion.evaluate(Eigen::Vector2d(-1, 1200), 0, 0, 0);
  // Scaling gives (-0.001, 1.2e6), which is clipped to (0, 1e6). The comparison can be exact
  // because the clipped values are the bounds themselves.
  EXPECT_EQ(t.inner->seen, Eigen::Vector2d(0, 1e6));
  // An undefined point keeps its values and gets user coordinates.
  DesignArchiveEntry entry(Eigen::Vector2d(1000, 1), Eigen::VectorXd::Constant(1, 7), Eigen::VectorXd::Ones(2));
  t.criterion.addUndefinedPoint(entry);
  EXPECT_NEAR(t.inner->undefined.x[0], 1.0, 1e-15);
  EXPECT_NEAR(t.inner->undefined.x[1], 1e3, 1e-9);
  EXPECT_EQ(t.inner->undefined.f, entry.f);
  EXPECT_EQ(t.inner->undefined.c, entry.c);
  // The adapter converts a copy, so the caller's entry must still hold optimizer coordinates.
  EXPECT_EQ(entry.x, Eigen::Vector2d(1000, 1));
  // A design of the wrong length is refused before it is mapped.
  EXPECT_THROW(t.criterion.evaluate(Eigen::VectorXd::Zero(3), 0, 0, 0), Exception);
}

TEST(RescaledDoECriterion, ForwardsEverythingButTheDistances) {
  Fixture t;
  // Vectors of length one would be refused as designs of this problem, which has two variables;
  // they pass here because bounds are not mapped.
  t.criterion.updateMetric(Eigen::VectorXd::Constant(1, -2), Eigen::VectorXd::Constant(1, 2), 1e-4);
  EXPECT_EQ(t.inner->metricLower, Eigen::VectorXd::Constant(1, -2));
  EXPECT_EQ(t.inner->metricTolerance, 1e-4);
  EXPECT_EQ(t.criterion.dataSize(), 17);
  EXPECT_EQ(t.criterion.undefinedPointsCount(), 5);
  EXPECT_TRUE(t.criterion.isTrustable(42.0));
  EXPECT_FALSE(t.criterion.isTrustable(1.0));
  EXPECT_TRUE(t.criterion.isEmpty());
  EXPECT_EQ(t.criterion.minimalDistance(), -1.0);
  EXPECT_EQ(t.criterion.meanDistance(), -1.0);
  EXPECT_THROW(RescaledDoECriterion(nullptr, t.wrapper), Exception);
  EXPECT_THROW(RescaledDoECriterion(t.inner, nullptr), Exception);
}

}  // namespace
}  // namespace qx::opt
