// Kernel coverage against the closed form of points at one distance from the centre (with
// and without the coverage radius in play), a kernel far from every point, covered kernels
// left alone and the dimension refusals; the width-only view of a collection: shared
// widths, strided transfers, deep clones and its Jacobian against central differences.

#include "tarn/hda/training/RBFCollectionFactory.h"

#include "linalg/Exceptions.h"
#include "tarn/hda/HdaTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;

// count points at distance r from the centre (0, 0): the coverage is count exp(-(w r)^2)
// while w r <= sqrt(3), else 0; edge is the width at which it reaches 1.2.
struct CoverageCase {
  const char* name;
  int count;
  double r;
  double width;
  double edge;  // 0 when the width must stay
};

TEST(KernelCoverage, BisectionEndsJustAboveTheCoveringWidth) {
  const CoverageCase cases[] = {
      {"two points, exponential edge", 2, 1.0, 1.0, std::sqrt(std::log(2.0 / 1.2))},
      {"many points, radius edge", 100, 1.0, 2.0, std::sqrt(3.0)},
      {"already covered", 100, 1.0, 1.0, 0.0},
      {"below the radius already covered", 100, 1.0, 1.7, 0.0},
  };
  for (const CoverageCase& c : cases) {
    Matrix X(c.count, 2);
    for (int i = 0; i < c.count; ++i) {
      const double a = 0.1 * i;
      X(i, 0) = c.r * std::cos(a);
      X(i, 1) = c.r * std::sin(a);
    }
    Vector widths = vec({c.width});
    const bool changed = RBFCollectionFactory::adjustKernelWidths(X, mat({{0.0, 0.0}}), widths);
    if (c.edge == 0.0) {
      EXPECT_FALSE(changed) << c.name;
      EXPECT_EQ(widths[0], c.width) << c.name;
    } else {
      EXPECT_TRUE(changed) << c.name;
      EXPECT_GT(widths[0], c.edge) << c.name;
      EXPECT_LE(widths[0], c.edge + c.width / 1024) << c.name;
    }
  }
}

TEST(KernelCoverage, FarKernelLosesTheTenHalvingsAndCoveredOnesStay) {
  Vector widths = vec({1.0});
  EXPECT_TRUE(RBFCollectionFactory::adjustKernelWidths(mat({{0.0, 0.0}}), mat({{100.0, 100.0}}), widths));
  EXPECT_EQ(widths[0], 0.0009765625);

  // Row 0 is far from both points (coverage below 1.2 at every tried width); row 1 sits
  // on them.
  Vector mixed = vec({1.0, 0.5});
  EXPECT_TRUE(RBFCollectionFactory::adjustKernelWidths(mat({{0.0, 0.0}, {0.0, 0.0}}),
                                                       mat({{1000.0, 1000.0}, {0.0, 0.0}}), mixed));
  EXPECT_EQ(mixed[0], 0.0009765625);
  EXPECT_EQ(mixed[1], 0.5);
}

TEST(KernelCoverage, MismatchedShapesAreRefusedWithoutChange) {
  const Matrix X = mat({{0.0, 0.0}});
  Vector widths = vec({1.0});
  EXPECT_THROW(RBFCollectionFactory::adjustKernelWidths(X, mat({{100.0, 100.0, 1.0}}), widths),
               linalg::UnconformedDimensions);
  Vector two = vec({1.0, 1.0});
  EXPECT_THROW(RBFCollectionFactory::adjustKernelWidths(X, mat({{100.0, 100.0}}), two), linalg::UnconformedDimensions);
  EXPECT_EQ(widths[0], 1.0);
  EXPECT_EQ(two[0], 1.0);
}

TEST(WidthTuner, ParametersAreTheOwnersWidths) {
  Matrix centres = mat({{0.0, 1.0}, {2.0, -1.0}, {0.5, 0.5}});
  Vector widths = vec({0.5, 1.5, 2.0});
  RBFCollectionWidthTuner tuner(centres, widths);
  ASSERT_EQ(tuner.tunableParametersCount(), 3);

  double strided[6] = {};
  tuner.readAllParameters(strided, 2);
  EXPECT_EQ(strided[0], 0.5);
  EXPECT_EQ(strided[2], 1.5);
  EXPECT_EQ(strided[4], 2.0);

  const double fresh[3] = {3.0, 4.0, 5.0};
  tuner.writeAllParameters(fresh, 1);
  EXPECT_EQ(widths[0], 3.0);
  EXPECT_EQ(widths[2], 5.0);
  const double stridedFresh[6] = {6.0, 0.0, 7.0, 0.0, 8.0, 0.0};
  tuner.writeAllParameters(stridedFresh, 2);
  EXPECT_EQ(widths[1], 7.0);
  EXPECT_EQ(centres(1, 0), 2.0);

  EXPECT_THROW(tuner.readAllParameters(nullptr, 1), toolbox::exception::NullPointerException);
  EXPECT_THROW(tuner.writeAllParameters(nullptr, 1), toolbox::exception::NullPointerException);

  std::unique_ptr<SomeFunction> copy(tuner.clone());
  auto* copied = dynamic_cast<RBFCollectionWidthTuner*>(copy.get());
  ASSERT_NE(copied, nullptr);
  copied->writeAllParameters(fresh, 1);
  EXPECT_EQ(widths[0], 6.0);
}

TEST(WidthTuner, JacobianIsTheDiagonalOfWidthDerivatives) {
  RBFCollectionWidthTuner tuner(mat({{0.0, 1.0}, {2.0, -1.0}, {0.5, 0.5}}), vec({0.5, 1.5, 0.8}));
  const Values x = {0.3, 0.2};
  const Matrix want = centralParametersJacobian(tuner, x);
  for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    DenseTarget got(3, 3);
    tuner.calculateParametersJacobian(x.data(), 1, got, order, nullptr, 0);
    for (int64_t i = 0; i < 3; ++i)
      for (int64_t j = 0; j < 3; ++j) EXPECT_TRUE(close(want(i, j), got.m(i, j), 1e-7)) << i << " " << j;
  }
  // Given kernel values are used as they are.
  const double values[3] = {1.0, 1.0, 1.0};
  DenseTarget given(3, 3);
  tuner.calculateParametersJacobian(x.data(), 1, given, GradientFMajor, values, 1);
  const double rho0 = std::sqrt(0.3 * 0.3 + 0.8 * 0.8);
  EXPECT_DOUBLE_EQ(given.m(0, 0), -2.0 * rho0 * rho0 * 0.5);
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
