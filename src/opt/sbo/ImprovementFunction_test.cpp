/*
 * Checks the kernel and its derivative against known values, at the join of the two branches and
 * against central differences, and then the normal distribution they rest on. The reference values
 * of Φ and φ come from the test helpers, so an error in StandardNormal cannot hide itself.
 */
#include "opt/sbo/ImprovementFunction.h"

#include "opt/sbo/CriterionTestSupport.h"
#include "opt/solverapi/SBOCriterionInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

const StandardNormal kNormal;

TEST(ImprovementFunction, KnownValuesOnBothBranches) {
  struct Case {
    double z, value, tolerance;
  };
  const Case cases[] = {
      {0.0, 0.3989422804014327, 1e-15},    // φ(0)
      {-1.0, 0.08331547058768629, 1e-15},  // z·Φ(z) + φ(z) at the join
      {2.0, 2.0 * test::Phi(2.0) + test::phi(2.0), 1e-15},
      {-3.0, 0.0120090, 1e-7},  // the tail, where z·Φ(z) + φ(z) would give 0.000382
      {-10.0, 0.00288246, 1e-8},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(improvementFunction(kNormal, c.z), c.value, c.tolerance) << "z = " << c.z;
  }
  EXPECT_DOUBLE_EQ(improvementFunctionDerivative(kNormal, 0.0), 0.5);
  EXPECT_NEAR(improvementFunctionDerivative(kNormal, -1.0), 0.15865525393145707, 1e-16);
}

TEST(ImprovementFunction, TailJoinsTheExpectedImprovementAtMinusOne) {
  // The nearest double below −1 is the first argument that takes the tail branch.
  const double below = std::nextafter(-1.0, -2.0);
  EXPECT_NEAR(improvementFunction(kNormal, below), 0.08331547058768629, 1e-12);
  // The slopes of the two branches meet less exactly than the values, hence the wider tolerance.
  EXPECT_NEAR(improvementFunctionDerivative(kNormal, below), 0.15865525393145707, 1e-7);
}

TEST(ImprovementFunction, DerivativeMatchesCentralDifferences) {
  // The points lie on both sides of −1, and none is within the step of 1e-6 of it, so no
  // difference mixes the branches.
  for (double z : {-20.0, -4.0, -1.5, -0.5, 0.3, 3.0}) {
    const double fd = test::centralDifference([](double x) { return improvementFunction(kNormal, x); }, z);
    EXPECT_NEAR(improvementFunctionDerivative(kNormal, z), fd, 1e-8) << "z = " << z;
  }
}

TEST(ImprovementFunction, UnusableArgumentsGiveNaN) {
  // 4e38 is a finite double but exceeds the float range, which the functions also refuse.
  for (double z : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), 4e38, -4e38}) {
    EXPECT_TRUE(std::isnan(improvementFunction(kNormal, z))) << z;
    EXPECT_TRUE(std::isnan(improvementFunctionDerivative(kNormal, z))) << z;
  }
}

TEST(StandardNormal, HandlesInfiniteAndNaNArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(kNormal.cdf(inf), 1.0);
  EXPECT_EQ(kNormal.cdf(-inf), 0.0);
  EXPECT_EQ(kNormal.pdf(inf), 0.0);
  EXPECT_TRUE(std::isnan(kNormal.cdf(std::nan(""))));
  EXPECT_TRUE(std::isnan(kNormal.pdf(std::nan(""))));
  EXPECT_NEAR(kNormal.cdf(1.3), test::Phi(1.3), 1e-15);
}

}  // namespace
}  // namespace qx::opt
