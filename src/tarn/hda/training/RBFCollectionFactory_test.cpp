// Kernel coverage against the closed form of points at one distance from the centre (with
// and without the coverage radius in play), a kernel far from every point, covered kernels
// left alone and the dimension refusals; the width-only view of a collection: shared
// widths, strided transfers, deep clones and its Jacobian against central differences;
// the factory: the width rule against its closed form, the multistart factors, every
// candidate taken in reverse order, tree leaves as candidates of large samples, the first
// selection against the candidates' correlations with the outputs, and the refusal of no
// kernels.

#include "tarn/hda/training/RBFCollectionFactory.h"

#include "linalg/Exceptions.h"
#include "tarn/common/numerics/CART.h"
#include "tarn/hda/HdaTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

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

double sampleDeviation(const Values& v) {
  double mean = 0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double s = 0;
  for (double x : v) s += (x - mean) * (x - mean);
  return std::sqrt(s / static_cast<double>(v.size() - 1));
}

Values column(const Matrix& a, int64_t j) {
  Values v;
  for (int64_t i = 0; i < a.rows; ++i) v.push_back(a(i, j));
  return v;
}

ApproximationProblemDefinition problemOn(const Sample& s, const toolbox::options::OptionsMap& options = {}) {
  return ApproximationProblemDefinition(unsplitDataset(s), options, std::make_shared<random_generator>(3u), nullptr,
                                        nullptr);
}

// 40 points of three inputs and y = exp(-|x - (0.3, -0.2, 0.1)|^2) + x0.
Sample smoothSample(int64_t n = 40) {
  Sample s{Matrix(n, 3), Matrix(n, 1), {}};
  for (int64_t i = 0; i < n; ++i) {
    double r = 0;
    const double c[3] = {0.3, -0.2, 0.1};
    for (int64_t j = 0; j < 3; ++j) {
      s.inputs(i, j) =
          std::sin(1.3 * static_cast<double>(i) * static_cast<double>(j + 1) + 0.4 * static_cast<double>(j));
      r += (s.inputs(i, j) - c[j]) * (s.inputs(i, j) - c[j]);
    }
    s.outputs(i, 0) = std::exp(-r) + s.inputs(i, 0);
  }
  return s;
}

TEST(RBFCollectionFactory, InitialWidthFollowsTheRuleOfThumb) {
  // One output: sY is its deviation; three inputs: sX the middle deviation.
  Sample one = smoothSample(12);
  Values sx = {sampleDeviation(column(one.inputs, 0)), sampleDeviation(column(one.inputs, 1)),
               sampleDeviation(column(one.inputs, 2))};
  std::sort(sx.begin(), sx.end());
  const double g = std::pow(4.0 / (5.0 * 5.0), 1.0 / 7.0);
  EXPECT_NEAR(RBFCollectionFactory::initialWidth(one, 12, 5),
              1.0 / std::sqrt(sx[1] * g * g * sampleDeviation(column(one.outputs, 0))), 1e-12);
  // Two outputs and two inputs: sY is the deviation of all eight output values, sX the
  // mean of the two input deviations; min(N, R) is the candidate count.
  Sample two{mat({{0, 0}, {1, 3}, {2, 1}, {3, 7}}), mat({{0, 10}, {1, 11}, {2, 12}, {3, 14}}), {}};
  Values all = column(two.outputs, 0), second = column(two.outputs, 1);
  all.insert(all.end(), second.begin(), second.end());
  const double sX = (sampleDeviation(column(two.inputs, 0)) + sampleDeviation(column(two.inputs, 1))) / 2;
  const double g2 = std::pow(4.0 / (4.0 * 4.0), 1.0 / 6.0);
  EXPECT_NEAR(RBFCollectionFactory::initialWidth(two, 4, 10), 1.0 / std::sqrt(sX * g2 * g2 * sampleDeviation(all)),
              1e-12);
  // Constant outputs: the product is 0 and the width 1.
  Sample flat{mat({{0.0}, {1.0}, {2.0}}), mat({{5.0}, {5.0}, {5.0}}), {}};
  EXPECT_EQ(RBFCollectionFactory::initialWidth(flat, 3, 3), 1.0);
}

TEST(RBFCollectionFactory, MultistartFactors) {
  struct Case {
    int D, E;
    double factor;
  };
  for (const Case c : {Case{4, 0, 1.0}, Case{1, 3, 1.0}, Case{4, 1, 1.5}, Case{4, 2, 0.2}, Case{4, 3, 2.0},
                       Case{10, 4, 0.2 + 1.0 / 4.0}, Case{10, 7, 1.0 + 4.0 / 5.0}, Case{2, 2, 0.2}})
    EXPECT_DOUBLE_EQ(RBFCollectionFactory::multistartFactor(c.D, c.E), c.factor) << c.D << " " << c.E;
}

TEST(RBFCollectionFactory, EnoughKernelsTakeEveryCandidateInReverseOrder) {
  const Sample s = smoothSample(6);
  for (int64_t R : {6, 9}) {
    std::unique_ptr<RBFCollection> rbf(RBFCollectionFactory::create(problemOn(s), R));
    ASSERT_EQ(rbf->centres().rows, 6);
    for (int64_t i = 0; i < 6; ++i)
      for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(rbf->centres()(i, j), s.inputs(5 - i, j)) << R << " " << i;
    for (int64_t i = 0; i < 6; ++i) EXPECT_GT(rbf->widths()[i], 0.0);
  }
}

TEST(RBFCollectionFactory, LargeSamplesTakeTreeLeafMeansAsCandidates) {
  const Sample s = smoothSample(40);
  const toolbox::options::OptionsMap options{
      {"/HDA/RBF/~InitialCollectionSizeThreshold", toolbox::options::OptionValue(9)}};
  std::unique_ptr<RBFCollection> rbf(RBFCollectionFactory::create(problemOn(s, options), 100));
  CartTreeBuilder::SETTINGS settings;
  settings.maxLeaves = 5;
  std::unique_ptr<CartTreeBuilder::PARTITION> partition(CartTreeBuilder::buildPartition(s.inputs, s.outputs, settings));
  const int64_t leaves = static_cast<int64_t>(partition->leaves.size());
  ASSERT_LE(leaves, 5);
  ASSERT_EQ(rbf->centres().rows, leaves);
  for (int64_t l = 0; l < leaves; ++l) {
    const auto [begin, count] = partition->leaves[static_cast<std::size_t>(l)];
    for (int64_t j = 0; j < 3; ++j) {
      double sum = 0;
      for (int64_t t = 0; t < count; ++t) sum += s.inputs(partition->order[static_cast<std::size_t>(begin + t)], j);
      EXPECT_NEAR(rbf->centres()(leaves - 1 - l, j), sum / static_cast<double>(count), 1e-12) << l;
    }
  }
}

// The candidate whose centred values have the largest absolute correlation with the outputs,
// at the width the rule gives for R kernels.
int64_t mostCorrelatedCandidate(const Sample& s, int64_t R) {
  const int64_t n = s.inputs.rows;
  const double w = RBFCollectionFactory::initialWidth(s, n, R);
  const Values y = column(s.outputs, 0);
  int64_t best = -1;
  double bestScore = -1;
  for (int64_t a = 0; a < n; ++a) {
    Values v;
    for (int64_t i = 0; i < n; ++i) {
      double r = 0;
      for (int64_t j = 0; j < s.inputs.cols; ++j)
        r += (s.inputs(i, j) - s.inputs(a, j)) * (s.inputs(i, j) - s.inputs(a, j));
      v.push_back(std::exp(-w * w * r));
    }
    double mv = 0, my = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      mv += v[i] / static_cast<double>(n);
      my += y[i] / static_cast<double>(n);
    }
    double vy = 0, vv = 0, yy = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      vy += (v[i] - mv) * (y[i] - my);
      vv += (v[i] - mv) * (v[i] - mv);
      yy += (y[i] - my) * (y[i] - my);
    }
    const double score = std::fabs(vy) / std::sqrt(vv * yy);
    if (score > bestScore) {
      bestScore = score;
      best = a;
    }
  }
  return best;
}

TEST(RBFCollectionFactory, FirstSelectionIsTheCandidateMostCorrelatedWithTheOutputs) {
  const Sample s = smoothSample(40);
  for (int64_t R : {1, 3}) {
    const int64_t best = mostCorrelatedCandidate(s, R);
    std::unique_ptr<RBFCollection> rbf(RBFCollectionFactory::create(problemOn(s), R));
    ASSERT_EQ(rbf->centres().rows, R);
    for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(rbf->centres()(0, j), s.inputs(best, j)) << R;
  }
}

TEST(RBFCollectionFactory, RefusesNoKernels) {
  const Sample s = smoothSample(6);
  for (int64_t R : {0, -2})
    EXPECT_EQ(messageOf([&] { std::unique_ptr<RBFCollection>(RBFCollectionFactory::create(problemOn(s), R)); }),
              "No radial basis functions requested");
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
