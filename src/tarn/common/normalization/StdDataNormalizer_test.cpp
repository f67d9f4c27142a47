// The mean and deviation normalizer: which deviations count as constant, the point,
// variance, Jacobian and Hessian maps against values worked out by hand, variable
// descriptions, and the stored forms (bytes of the replicator form, hand-made records of
// the older form, hostile records).

#include "tarn/common/normalization/StdDataNormalizer.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;
using testing::Bytes;
using testing::ivec;
using testing::mat;
using testing::values;
using testing::vec;
using Causality = SomeFunction::VariableCausality;
using Variability = SomeFunction::VariableVariability;
using Normalizer = std::unique_ptr<StdDataNormalizer>;

// Checks the normalizer through its public interface, mostly with small integers and powers of two
// so that results can be compared exactly. Most tests build normalizers from a mean list and a
// deviation list, and the Jacobian, Hessian and variable tests share one input and output pair
// with a constant component on each side. Output buffers often start with NaN or another marker,
// which shows both entries left alone and entries that had to be overwritten. The storage tests
// assemble records from separately written pieces and compare them with saved bytes or feed them
// to the loader.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The message attached to the exception of type E that f raises; a failure otherwise.
template <class E, class F>
std::string messageOf(F f) {
  // The outcome is always a string, so a missing or wrong exception shows up as a readable
  // mismatch in EXPECT_EQ. The text "(none)" means that the right type was raised without a
  // message attached.
  try {
    f();
  } catch (const E& e) {
    const std::string* m = ex::attached<ex::TagMessage>(e);
    return m ? *m : std::string("(none)");
  } catch (...) {
    return "another exception";
  }
  return "no error";
}

std::vector<int64_t> indices(const la::IndexVector& v) {
  // Copies into a standard vector, which gtest can compare and print element by element.
  std::vector<int64_t> r;
  for (int64_t i = 0; i < v.size; ++i) r.push_back(v[i]);
  return r;
}

Normalizer fromStatistics(std::initializer_list<double> mean, std::initializer_list<double> deviation) {
  // The unique_ptr takes over the new object that the factory leaves to its caller.
  return Normalizer(StdDataNormalizer::fromStatistics(vec(mean), vec(deviation)));
}

TEST(StdDataNormalizer, DeviationsTooSmallOrTooLargeToInvertOrBelowRoundingMakeConstantComponents) {
  struct Case {
    double mean;
    double deviation;
    bool used;
  };
  // The distance from 1.0 to the next double. A deviation of |mean| * eps or less counts as
  // constant in the cases below, and 4 * eps at mean 3 is already enough to be used.
  const double eps = std::numeric_limits<double>::epsilon();
  // Each case is a normalizer of one component, so its used size is 1 or 0. The pairs scaled by
  // 2^-660 repeat the cases with mean 3 at a tiny magnitude: the same ratio of deviation to mean
  // has to give the same verdict.
  const Case cases[] = {
      {3.0, 0.0, false},
      {3.0, -0.0, false},
      {0.0, std::numeric_limits<double>::denorm_min(), false},
      {0.0, 1e-310, false},  // subnormal
      {0.0, std::numeric_limits<double>::min(), true},
      // Small spreads of small values: the test is relative to the values.
      {0.0, 1e-200, true},
      {std::ldexp(3.0, -660), std::ldexp(1.0, -660), true},
      {std::ldexp(3.0, -660), std::ldexp(3.0 * eps, -660), false},
      // A spread below the rounding of the values is none.
      {3.0, 3.0 * eps, false},
      {3.0, 4.0 * eps, true},
      {-1e6, 1e6 * eps, false},
      {3.0, 1.0, true},
      {0.0, std::ldexp(1.0, 1022), true},  // its reciprocal is still normal
      {0.0, 1e308, false},                 // its reciprocal is subnormal
      {0.0, std::ldexp(1.0, 1023), false},
  };
  for (const Case& c : cases) {
    const la::Vector mean = vec({c.mean});
    const la::Vector deviation = vec({c.deviation});
    // The vectors are named variables so that the test can look at the deviation again after the
    // call.
    const Normalizer n(StdDataNormalizer::fromStatistics(mean, deviation));
    EXPECT_EQ(c.used ? 1 : 0, n->usedSize()) << c.deviation;
    EXPECT_EQ(1, n->size());
    // The caller's vector is shared: a constant component reads 0.0 there too.
    EXPECT_EQ(c.used ? c.deviation : 0.0, deviation[0]) << c.deviation;
    // The scale has to equal the plain quotient exactly, with no tolerance, and must be 0.0
    // instead of infinity for a constant component.
    EXPECT_EQ(c.used ? 1.0 / c.deviation : 0.0, n->scale()[0]) << c.deviation;
    EXPECT_FALSE(n->isReplicator());
  }
}

TEST(StdDataNormalizer, RejectsInvalidStatistics) {
  // Both vectors are built afresh for each call, so an overwritten deviation cannot leak from one
  // check into the next.
  const auto init = [](la::Vector mean, la::Vector deviation) {
    StdDataNormalizer n;
    n.initialize(mean, deviation);
  };
  // The dimension errors carry no message; their type alone tells what was wrong.
  EXPECT_EQ("(none)", messageOf<la::UnconformedDimensions>([&] { init(vec({0, 0}), vec({1})); }));
  EXPECT_EQ("(none)", messageOf<la::EmptyMatrixGiven>([&] { init(la::Vector(), la::Vector()); }));
  // The valid deviation 1 in front shows that the check goes on past the first component and
  // reports the offending value.
  EXPECT_EQ("Invalid standard deviation value: -1", messageOf<ex::WrongArgumentException>([&] {
              init(vec({0, 0}), vec({1, -1}));
            }));
  EXPECT_EQ("Invalid standard deviation value: inf",
            messageOf<ex::WrongArgumentException>([&] { init(vec({0}), vec({kInf})); }));
  EXPECT_EQ("Invalid standard deviation value: nan",
            messageOf<ex::WrongArgumentException>([&] { init(vec({0}), vec({kNaN})); }));
  EXPECT_EQ("Invalid mean value: -inf", messageOf<ex::WrongArgumentException>([&] { init(vec({-kInf}), vec({1})); }));
  // The mean is checked even where the deviation of 0 makes the component constant, since the
  // reverse map writes that mean out.
  EXPECT_EQ("Invalid mean value: nan", messageOf<ex::WrongArgumentException>([&] { init(vec({kNaN}), vec({0})); }));
}

TEST(StdDataNormalizer, MapsPointsAndVariancesBothWays) {
  // Component 1 is constant.
  const Normalizer n = fromStatistics({1, 2, 3}, {2, 0, 4});
  EXPECT_EQ((std::vector<int64_t>{0, 2}), indices(n->usedComponents()));
  double y[4] = {kNaN, kNaN, kNaN, kNaN};
  // Point (5, 7, 11) read with stride 1, written with stride 2.
  const double point[] = {5, 7, 11};
  // The 7 belongs to the constant component and is dropped. The two results land in y[0] and y[2],
  // and the NaN in y[1] proves that the gap left by the stride is not touched.
  n->apply(point, 1, y, 2);
  EXPECT_EQ(2.0, y[0]);  // (5 - 1) / 2
  EXPECT_EQ(2.0, y[2]);  // (11 - 3) / 4
  EXPECT_TRUE(std::isnan(y[1]));

  const double normalized[] = {1, -1};
  double back[6] = {0, 0, 0, 0, 0, 0};
  // Two normalized values expand to three components, written at 0, 2 and 4 because of the stride.
  // The constant component has no normalized value and uses none of the input.
  n->reverse(normalized, 1, back, 2);
  EXPECT_EQ(3.0, back[0]);   // 1 + 2 * 1
  EXPECT_EQ(2.0, back[2]);   // the constant comes back as its mean
  EXPECT_EQ(-1.0, back[4]);  // 3 - 4

  const double variances[] = {0.5, 2.0};
  double v[3] = {0, 0, 0};
  // A variance scales with the square of the deviation and takes no mean. The constant component
  // gets NaN instead of the 0.0 that stood in the buffer.
  n->reverseVariance(variances, 1, v, 1);
  EXPECT_EQ(2.0, v[0]);  // 2^2 * 0.5
  EXPECT_TRUE(std::isnan(v[1]));
  EXPECT_EQ(32.0, v[2]);  // 4^2 * 2
}

TEST(StdDataNormalizer, FiniteInputsStayFiniteHoweverFar) {
  // Deviation 0.25 (scale 4) and a mean of -1: inputs beyond a quarter of the largest
  // double overflow when normalized; a finite input then maps to the largest finite value
  // of its sign, an infinite or NaN input maps as it is.
  const double big = std::numeric_limits<double>::max(), inf = std::numeric_limits<double>::infinity();
  // The scale is exactly 4, so the finite results need no tolerance. For 9.77e307 the product
  // would be about 3.9e308, above the largest double of about 1.8e308, hence the limit.
  const Normalizer n = fromStatistics({-1.0}, {0.25});
  const struct {
    double x, z;
  } cases[] = {{1.0, 8.0},        {1e307, 4e307},  {9.77e307, big}, {-1.7e308, -big},
               {big, big},        {-big, -big},    {inf, inf},      {-inf, -inf}};
  for (const auto& c : cases) {
    double z = 0.0, points[2] = {0.0, 0.0};
    const double x[2] = {c.x, c.x};
    n->apply(&c.x, 1, &z, 1);
    EXPECT_EQ(c.z, z) << c.x;
    // The form for several points has to limit its results in the same way as the form for one
    // point. Two equal points are stored next to each other, with a distance of 1 between points.
    n->applyPoints(2, x, 1, 1, points, 1, 1);
    EXPECT_EQ(c.z, points[0]) << c.x;
    EXPECT_EQ(c.z, points[1]) << c.x;
  }
  double z = 0.0;
  // NaN compares unequal to everything, itself included, so this input cannot go through the
  // EXPECT_EQ of the table.
  n->apply(&kNaN, 1, &z, 1);
  EXPECT_TRUE(std::isnan(z));
}

TEST(StdDataNormalizer, ReplicatorModeAndAllConstantComponents) {
  const Normalizer identity(StdDataNormalizer::identity(3));
  EXPECT_TRUE(identity->isReplicator());
  EXPECT_EQ(3, identity->usedSize());
  EXPECT_TRUE(fromStatistics({0, 0}, {1, 1})->isReplicator());
  EXPECT_FALSE(fromStatistics({0, 0}, {1, 2})->isReplicator());
  // Replicator mode asks for means of exactly zero: even 1e-300, which would vanish next to
  // ordinary values, rules it out.
  EXPECT_FALSE(fromStatistics({0, 1e-300}, {1, 1})->isReplicator());

  const Normalizer constant = fromStatistics({4, 5}, {0, 0});
  EXPECT_EQ(0, constant->usedSize());
  EXPECT_FALSE(constant->isReplicator());
  double y[1] = {kNaN};
  const double x[] = {1, 2};
  // With no used components the normalized point has length zero, so y must keep its NaN.
  constant->apply(x, 1, y, 1);
  EXPECT_TRUE(std::isnan(y[0])) << "nothing written";
  double back[2] = {0, 0};
  // A null source is acceptable here because there is no normalized value to read; the result
  // consists of the means alone.
  constant->reverse(nullptr, 1, back, 1);
  EXPECT_EQ((std::vector<double>{4, 5}), std::vector<double>(back, back + 2));
}

TEST(StdDataNormalizer, CreateFromASampleWithPassThroughColumns) {
  // Columns: 1 2 3 4 (mean 2.5, sample deviation sqrt(5/3)); constant 7; -3 1 -3 1 (mean
  // -1, deviation sqrt(16/3)).
  const la::Matrix sample = mat(4, 3, {1, 7, -3, 2, 7, 1, 3, 7, -3, 4, 7, 1});
  // The expected deviations divide by the number of rows less one. For column 0 the squares 2.25 +
  // 0.25 + 0.25 + 2.25 sum to 5, and 5 / 3 is the variance.
  const Normalizer n(StdDataNormalizer::create(sample, la::Vector(), la::Vector(), la::IndexVector()));
  EXPECT_EQ((std::vector<int64_t>{0, 2}), indices(n->usedComponents()));
  EXPECT_NEAR(2.5, n->mean()[0], 1e-15);
  EXPECT_NEAR(7.0, n->mean()[1], 1e-15);
  EXPECT_NEAR(-1.0, n->mean()[2], 1e-15);
  EXPECT_NEAR(std::sqrt(5.0 / 3), n->deviation()[0], 1e-15);
  EXPECT_EQ(0.0, n->deviation()[1]);
  EXPECT_NEAR(std::sqrt(16.0 / 3), n->deviation()[2], 1e-15);

  // Column 2 kept as it is; column 1 too, which makes it a used component.
  const Normalizer kept(StdDataNormalizer::create(sample, la::Vector(), la::Vector(), ivec({2, 1})));
  EXPECT_EQ((std::vector<int64_t>{0, 1, 2}), indices(kept->usedComponents()));
  const double x[] = {2.5, 13, -17};
  double y[3];
  kept->apply(x, 1, y, 1);
  // Column 0 is still normalized and its value equals the mean, so the result is zero up to
  // rounding. The kept columns must come back exactly.
  EXPECT_NEAR(0.0, y[0], 1e-15);
  EXPECT_EQ(13.0, y[1]);
  EXPECT_EQ(-17.0, y[2]);

  // Weights: the first two points only.
  const Normalizer weighted(StdDataNormalizer::create(sample, vec({1, 1, 0, 0}), la::Vector(), la::IndexVector()));
  EXPECT_NEAR(1.5, weighted->mean()[0], 1e-15);

  // One row is too few, as a spread needs at least two points; the next check gives enough rows
  // but no column.
  EXPECT_EQ("(none)", messageOf<la::UnconformedDimensions>([&] {
              StdDataNormalizer::create(mat(1, 2, {1, 2}), la::Vector(), la::Vector(), la::IndexVector());
            }));
  EXPECT_EQ("(none)", messageOf<la::UnconformedDimensions>(
                          [&] { StdDataNormalizer::create(la::Matrix(3, 0), la::Vector(), la::Vector(), ivec({})); }));
  // The expected text is compared character by character, its spelling included. Index 3 is the
  // first one past the three columns, and the valid 0 before it does not hide it.
  EXPECT_EQ("Invalid index 3 of 'keep denormalized' indicies. Valid range is [0, 3)",
            messageOf<la::IndexOutOfBounds>([&] {
              StdDataNormalizer::create(sample, la::Vector(), la::Vector(), ivec({0, 3}));
            }));
  EXPECT_EQ("Invalid index -1 of 'keep denormalized' indicies. Valid range is [0, 3)",
            messageOf<la::IndexOutOfBounds>(
                [&] { StdDataNormalizer::create(sample, la::Vector(), la::Vector(), ivec({-1})); }));
}

// Input normalizer over 3 inputs (input 1 constant) and output normalizer over 2 outputs
// (output 0 constant).
struct Pair {
  // Three unscaled inputs shrink to two normalized ones, with scales 0.5 and 0.25.
  Normalizer in = fromStatistics({1, 2, 3}, {2, 0, 4});
  // Two unscaled outputs shrink to one, with deviation 5, so a normalized Jacobian has one output
  // and two inputs.
  Normalizer out = fromStatistics({10, 20}, {0, 5});
};

TEST(StdDataNormalizer, ConvertsJacobiansInBothDirectionsAndOrders) {
  const Pair p;
  // Normalized Jacobian of the one used output by the two used inputs: (3, -8).
  for (GradientOutputOrder gradientOrder : {GradientFMajor, GradientXMajor}) {
    for (GradientOutputOrder resultOrder : {GradientFMajor, GradientXMajor}) {
      // The same two numbers serve both layouts, as one row or as one column.
      const la::Matrix g = gradientOrder == GradientFMajor ? mat(1, 2, {3, -8}) : mat(2, 1, {3, -8});
      // The fill of 7.0 occurs in no expected result, so an entry that the conversion forgot to
      // write would be noticed.
      la::Matrix r = resultOrder == GradientFMajor ? la::Matrix(2, 3, 7.0) : la::Matrix(3, 2, 7.0);
      // Reads an entry by output and input whatever the layout, which lets one set of expectations
      // cover all four combinations of orders.
      const auto at = [&](int64_t f, int64_t x) { return resultOrder == GradientFMajor ? r(f, x) : r(x, f); };
      StdDataNormalizer::reverseDerivative(*p.in, *p.out, g, gradientOrder, r, resultOrder);
      // dF1/dX0 = 5 * 3 / 2, dF1/dX2 = 5 * -8 / 4; the rest 0.
      EXPECT_EQ(7.5, at(1, 0));
      EXPECT_EQ(-10.0, at(1, 2));
      EXPECT_EQ(0.0, at(1, 1));
      // Output 0 is constant, so its whole row has to be zero, used inputs included.
      for (int x = 0; x < 3; ++x) EXPECT_EQ(0.0, at(0, x));

      // The result matrix is reused with the values of the previous call still in it, so the NaN
      // entries below must have been written over zeros.
      StdDataNormalizer::reverseAEDerivative(*p.in, *p.out, g, gradientOrder, r, resultOrder);
      EXPECT_EQ(37.5, at(1, 0));   // 25 * 3 / 2
      EXPECT_EQ(-50.0, at(1, 2));  // 25 * -8 / 4
      EXPECT_TRUE(std::isnan(at(1, 1)));
      for (int x = 0; x < 3; ++x) EXPECT_TRUE(std::isnan(at(0, x)));

      // Back to the normalized space: the unscaled Jacobian of the forward map's inverse.
      la::Matrix unscaled =
          resultOrder == GradientFMajor ? mat(2, 3, {1, 1, 1, 7.5, 99, -10}) : mat(3, 2, {1, 7.5, 1, 99, 1, -10});
      // The order arguments swap roles on the way back: the unscaled matrix has the layout of the
      // previous result, the normalized one that of the first gradient.
      la::Matrix normalized = gradientOrder == GradientFMajor ? la::Matrix(1, 2) : la::Matrix(2, 1);
      // The factors are the inverse of those above: 7.5 * 2 / 5 = 3 and -10 * 4 / 5 = -8. The
      // values 1 and 99 sit at the constant output and the constant input and must not influence
      // the result.
      StdDataNormalizer::applyDerivative(*p.in, *p.out, unscaled, resultOrder, normalized, gradientOrder);
      EXPECT_EQ(3.0, normalized.data[0]);
      EXPECT_EQ(-8.0, gradientOrder == GradientFMajor ? normalized(0, 1) : normalized(1, 0));
    }
  }
}

TEST(StdDataNormalizer, JacobianChecksOrdersBeforeShapes) {
  const Pair p;
  // For this pair an unscaled Jacobian by outputs is 2 x 3, which makes the 3 x 3 matrix wrong in
  // either order.
  la::Matrix good(2, 3), bad(3, 3);
  const la::Matrix g(1, 2);
  // Returns the name attached to an UnknownEnumerator, which tells which of the two orders was
  // refused. It reads TagName, where messageOf reads TagMessage.
  const auto nameOf = [](auto f) {
    try {
      f();
    } catch (const ex::UnknownEnumerator& e) {
      const std::string* name = ex::attached<ex::TagName>(e);
      return name ? *name : std::string("(none)");
    } catch (...) {
      return std::string("another exception");
    }
    return std::string("no error");
  };
  // One past the two valid orders, so it matches neither of them.
  const auto wrong = static_cast<GradientOutputOrder>(2);
  EXPECT_EQ("gradient matrix order", nameOf([&] {
              // The gradient has an impossible shape as well. Getting the order error shows that
              // the order is looked at first, as a shape cannot be judged without it.
              StdDataNormalizer::reverseDerivative(*p.in, *p.out, la::Matrix(9, 9), wrong, good, GradientFMajor);
            }));
  EXPECT_EQ("gradient matrix order",
            nameOf([&] { StdDataNormalizer::reverseDerivative(*p.in, *p.out, g, GradientFMajor, bad, wrong); }));
  // The accuracy estimate conversion names the side in its error, unlike reverseDerivative, so the
  // expected names differ.
  EXPECT_EQ("gradient matrix order (in)", nameOf([&] {
              StdDataNormalizer::reverseAEDerivative(*p.in, *p.out, la::Matrix(9, 9), wrong, good, GradientFMajor);
            }));
  EXPECT_EQ("gradient matrix order (out)",
            nameOf([&] { StdDataNormalizer::reverseAEDerivative(*p.in, *p.out, g, GradientFMajor, bad, wrong); }));
  // The same suffixed name is expected from the conversion to the normalized space, here for the
  // order of the result.
  EXPECT_EQ("gradient matrix order (out)", nameOf([&] {
              la::Matrix r(1, 2);
              StdDataNormalizer::applyDerivative(*p.in, *p.out, good, GradientFMajor, r, wrong);
            }));
  // From here on the orders are valid and the shapes are wrong: first the result, then a 1 x 2
  // gradient declared as one row per input, which would have to be 2 x 1, and last the unscaled
  // source of applyDerivative.
  EXPECT_THROW(StdDataNormalizer::reverseDerivative(*p.in, *p.out, g, GradientFMajor, bad, GradientFMajor),
               la::UnconformedDimensions);
  EXPECT_THROW(StdDataNormalizer::reverseDerivative(*p.in, *p.out, g, GradientXMajor, good, GradientFMajor),
               la::UnconformedDimensions);
  la::Matrix small(1, 2);
  EXPECT_THROW(StdDataNormalizer::applyDerivative(*p.in, *p.out, bad, GradientFMajor, small, GradientFMajor),
               la::UnconformedDimensions);
}

TEST(StdDataNormalizer, ConvertsHessiansByMode) {
  // Inputs: 3 with input 1 constant, scales 1/2 and 1/4 at inputs 0 and 2; outputs: 2 with
  // output 0 constant, deviation 5 at output 1. The one normalized Hessian:
  // [[1, 2], [3, 4]] (its lower triangle [1; 3 4], upper [1 2; 4]).
  const Pair p;
  // The matrix is deliberately not symmetric: 2 above and 3 below the diagonal reveal which
  // triangle a mode has read.
  const double h[] = {1, 2, 3, 4};
  const double s = 5.0;
  // Expected unscaled entries of output 1: (0,0) = 5 / 4 * 1, (2,0) = 5 / 8 * 3,
  // (0,2) = 5 / 8 * 2, (2,2) = 5 / 16 * 4.
  const double sentinel = -123.0;
  {
    // Room for two outputs of 3 x 3 entries. The strides 9 and 3 passed below match that layout,
    // while 4 and 2 describe the normalized 2 x 2 source.
    std::vector<double> r(18, sentinel);
    StdDataNormalizer::reverseHessian(HessianFull, *p.in, *p.out, h, 4, 2, r.data(), 9, 3);
    // The first nine entries belong to the constant output and are zero. In the second nine the
    // factor is 5 times the scales of both inputs, so the two corners hold 5 / 8 * 3 and the 2 in
    // the upper triangle goes unused.
    const std::vector<double> expected = {0,     0, 0,         0, 0, 0, 0,         0, 0,
                                          s / 4, 0, s / 8 * 3, 0, 0, 0, s / 8 * 3, 0, s / 16 * 4};
    EXPECT_EQ(expected, r) << "full: the lower triangle mirrored";
  }
  {
    std::vector<double> r(18, sentinel);
    StdDataNormalizer::reverseHessian(HessianLower, *p.in, *p.out, h, 4, 2, r.data(), 9, 3);
    const double S = sentinel;
    // The zeros of constant components are written within the lower triangle only. Above the
    // diagonal the sentinel survives, for the constant output too.
    const std::vector<double> expected = {0, S, S, 0, 0, S, 0, 0, 0, s / 4, S, S, 0, 0, S, s / 8 * 3, 0, s / 16 * 4};
    EXPECT_EQ(expected, r) << "lower: the strict upper part is never written";
  }
  {
    std::vector<double> r(18, sentinel);
    StdDataNormalizer::reverseHessian(HessianUpper, *p.in, *p.out, h, 4, 2, r.data(), 9, 3);
    const double S = sentinel;
    // The mirror image of the lower case: the corner now takes the 2 from above the diagonal, and
    // the sentinel stays below it.
    const std::vector<double> expected = {0, 0, 0, S, 0, 0, S, S, 0, s / 4, 0, s / 8 * 2, S, 0, 0, S, S, s / 16 * 4};
    EXPECT_EQ(expected, r);
  }
  for (HessianCalculationMode mode : {HessianDiagonal, HessianDiagonalOnly}) {
    // Contiguous diagonals: row strides of 0.
    const double diagonal[] = {1, 4};
    // A diagonal element k lies at (row stride + 1) * k, so a row stride of 0 packs the diagonals
    // into three entries per output, six in all.
    std::vector<double> r(6, sentinel);
    StdDataNormalizer::reverseHessian(mode, *p.in, *p.out, diagonal, 2, 0, r.data(), 3, 0);
    // The last entry is 5 / 16 * 4 = 1.25; the zero before it belongs to the constant input 1.
    EXPECT_EQ((std::vector<double>{0, 0, 0, s / 4, 0, s / 16 * 4}), r) << mode;
  }
  // The result pointer is null, so the mode has to be refused before anything is written.
  EXPECT_EQ("Unknown Hessian calculation mode", messageOf<ex::NotImplementedException>([&] {
              StdDataNormalizer::reverseHessian(static_cast<HessianCalculationMode>(5), *p.in, *p.out, h, 4, 2, nullptr,
                                                9, 3);
            }));
}

// An inner model of two inputs and one output that tells what it knows of its variables.
class DescribedModel : public SomeFunction {
 public:
  // Input 1 has the levels -1 and 1, the output has the values 0 and 2, and input 0 is continuous.
  // These are normalized values, which the normalizer has to map back to unscaled units.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    if (causality == VariableCausality::Input && index == 1)
      return VariableInfo::enumeration(causality, index, vec({-1, 1}));
    if (causality == VariableCausality::Output) return VariableInfo::set(causality, index, vec({0, 2}));
    VariableInfo info;
    info.causality = causality;
    info.variability = VariableVariability::Continuous;
    info.index = index;
    return info;
  }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 1; }
  // The test is about descriptions, so evaluation reports false and produces nothing.
  bool calc(const double*, int64_t, double*, int64_t, double*, int64_t, GradientOutputOrder) const override {
    return false;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new DescribedModel; }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }
};

TEST(StdDataNormalizer, DescribesTheVariablesOfANormalizedModel) {
  const Pair p;
  const DescribedModel model;
  struct Case {
    const StdDataNormalizer* normalizer;
    Causality causality;
    int64_t index;
    bool outputSide;
    const SomeFunction* model;
    Causality wantCausality;
    Variability wantVariability;
    std::vector<double> wantValues;
  };
  // Unscaled input 2 is the second used component, so the model is asked about its input 1, and
  // its levels become -1 * 4 + 3 = -1 and 1 * 4 + 3 = 7. Likewise unscaled output 1 is the model's
  // output 0, whose values become 0 * 5 + 20 = 20 and 2 * 5 + 20 = 30. The constant output reports
  // its mean, 10.
  const Case cases[] = {
      // Used inputs: the model's answer, its levels mapped back (4 v + 3 at input 2).
      {p.in.get(), Causality::Input, 0, false, &model, Causality::Input, Variability::Continuous, {}},
      {p.in.get(), Causality::Input, 2, false, &model, Causality::Input, Variability::Enumeration, {-1, 7}},
      {p.in.get(), Causality::Input, 0, false, nullptr, Causality::Input, Variability::Continuous, {}},
      // The constant input: not depended on.
      {p.in.get(), Causality::Input, 1, false, &model, Causality::Input, Variability::Neglected, {}},
      // Outputs (output side): the constant output and the used one, its values mapped back.
      {p.out.get(), Causality::Input, 0, true, &model, Causality::Output, Variability::Constant, {10}},
      {p.out.get(), Causality::Input, 1, true, &model, Causality::Output, Variability::Set, {20, 30}},
      {p.out.get(), Causality::Input, 1, true, nullptr, Causality::Output, Variability::Continuous, {}},
      // The normalized side.
      {p.in.get(), Causality::Output, 1, false, &model, Causality::Output, Variability::Continuous, {}},
  };
  for (const Case& c : cases) {
    const SomeFunction::VariableInfo info = c.normalizer->variableInfo(c.causality, c.index, c.outputSide, c.model);
    EXPECT_EQ(c.wantCausality, info.causality) << c.index;
    EXPECT_EQ(c.wantVariability, info.variability) << c.index;
    // The index in the answer must be the one asked for, not the index the inner model was asked
    // about: 2 stays 2 although the model answered for 1.
    EXPECT_EQ(c.index, info.index);
    EXPECT_EQ(c.wantValues, values(info.values)) << c.index;
  }
  EXPECT_EQ("Index of the input variable given (3) is out of valid [0, 3) range.",
            messageOf<ex::WrongArgumentException>([&] { p.in->variableInfo(Causality::Input, 3, false, nullptr); }));
  // The limit is 2 here and 3 above, because the normalized side of this normalizer has just the
  // two used components.
  EXPECT_EQ("Index of the output variable given (2) is out of valid [0, 2) range.",
            messageOf<ex::WrongArgumentException>([&] { p.in->variableInfo(Causality::Output, 2, false, nullptr); }));
  // Index 0 is in range, so it is the combination of normalized side and output side that is
  // refused.
  EXPECT_EQ("The reverse output mode is not supported.",
            messageOf<ex::NotImplementedException>([&] { p.in->variableInfo(Causality::Output, 0, true, nullptr); }));
  // The cast gives a causality outside those the method handles, which has to end in an exception
  // instead of a default description.
  EXPECT_EQ(
      "Invalid or unsupported variable causality enumerator is given.",
      messageOf<ex::WrongArgumentException>([&] { p.in->variableInfo(static_cast<Causality>(3), 0, false, nullptr); }));
}

TEST(StdDataNormalizer, ModelParametersNeedACollection) {
  const Pair p;
  GeneralModelParameters empty;
  // Covers a null collection and an empty one on the input side, then an empty one on the output
  // side of an identity; the answer is false each time, as no parameters are held.
  EXPECT_FALSE(p.in->transformModelParameters(nullptr, true));
  EXPECT_FALSE(p.in->transformModelParameters(&empty, true));
  EXPECT_FALSE(Normalizer(StdDataNormalizer::identity(2))->transformModelParameters(&empty, false));
}

// Stored forms.

Bytes signatureBytes(const char* signature) {
  Bytes out;
  // The temporary stream lives until the end of this statement, so the raw pointer stays valid for
  // the whole call. The helpers below rely on the same rule.
  vex::qx::ifile::save(testing::writer(out).get(), signature);
  return out;
}

Bytes u16(unsigned short v) {
  Bytes out;
  // Writing through raw_save puts any framing of the library into the expected bytes too, so
  // records can be compared whole.
  vex::qx::ifile::raw_save<unsigned short>(testing::writer(out).get(), 1, &v);
  return out;
}

Bytes vectorBytes(const la::Vector& v) {
  Bytes out;
  la::saveVector(testing::writer(out).get(), v);
  return out;
}

Bytes saved(const StdDataNormalizer& n) {
  Bytes out;
  n.save(testing::writer(out).get());
  return out;
}

Normalizer loaded(const Bytes& bytes) {
  // Goes through the loader instead of a specific version function, so the signature at the front
  // of the bytes decides which stored form is read.
  return Normalizer(ObjectLoader<StdDataNormalizer>::load(testing::reader(bytes).get()));
}

void expectSame(const StdDataNormalizer& want, const StdDataNormalizer& got) {
  // Compares the derived fields as well as the stored ones, since a loaded object has to rebuild
  // its used components, scales and replicator flag.
  EXPECT_EQ(indices(want.usedComponents()), indices(got.usedComponents()));
  EXPECT_EQ(values(want.mean()), values(got.mean()));
  EXPECT_EQ(values(want.deviation()), values(got.deviation()));
  EXPECT_EQ(values(want.scale()), values(got.scale()));
  EXPECT_EQ(want.isReplicator(), got.isReplicator());
}

TEST(StdDataNormalizerStorage, ReplicatorFormIsTheFlagAndTheDimension) {
  const Normalizer identity(StdDataNormalizer::identity(5));
  // The flag 1 is followed by the dimension alone; no means or deviations are stored, as both are
  // implied.
  const Bytes want = testing::cat({signatureBytes(signatures::StdDataNormalizer_V2), u16(1), u16(5)});
  EXPECT_EQ(want, saved(*identity));
  const Normalizer back = loaded(want);
  EXPECT_TRUE(back->isReplicator());
  EXPECT_EQ(5, back->size());
}

TEST(StdDataNormalizerStorage, FullFormRoundTripsWithConstantComponents) {
  const Normalizer n = fromStatistics({1, 2, 3}, {2, 0, 4});
  // The flag 0 announces two full vectors. The deviation of the constant component is stored as 0,
  // which marks it as constant again on loading.
  const Bytes want = testing::cat({signatureBytes(signatures::StdDataNormalizer_V2), u16(0),
                                   vectorBytes(vec({1, 2, 3})), vectorBytes(vec({2, 0, 4}))});
  EXPECT_EQ(want, saved(*n));
  expectSame(*n, *loaded(want));
}

TEST(StdDataNormalizerStorage, OlderFormHasNoFlag) {
  // The second deviation, 1e-200, is far below the rounding of its mean 5, so loading has to apply
  // the same test for constant components as construction does.
  const Bytes record = testing::cat(
      {signatureBytes(signatures::StdDataNormalizer_V1), vectorBytes(vec({0, 5})), vectorBytes(vec({1, 1e-200}))});
  const Normalizer n = loaded(record);
  EXPECT_EQ((std::vector<int64_t>{0}), indices(n->usedComponents()));
  // The stored 1e-200 has been replaced by 0, while the other deviation is kept.
  EXPECT_EQ((std::vector<double>{1, 0}), values(n->deviation()));
  // Means 0 and deviations 1 in the older form load into replicator mode.
  EXPECT_TRUE(loaded(testing::cat({signatureBytes(signatures::StdDataNormalizer_V1), vectorBytes(vec({0, 0})),
                                   vectorBytes(vec({1, 1}))}))
                  ->isReplicator());
}

TEST(StdDataNormalizerStorage, LargeReplicatorIsStoredInFullAndLoadsAsReplicator) {
  // The short form holds 16 bits of dimension: beyond that the full form is written.
  const int64_t n = 70000;
  const Normalizer identity(StdDataNormalizer::identity(n));
  const Bytes bytes = saved(*identity);
  const Bytes head = testing::cat({signatureBytes(signatures::StdDataNormalizer_V2), u16(0)});
  // Guards the comparison below, which walks through the whole head and would run past the end of
  // a shorter record.
  ASSERT_GT(bytes.size(), head.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  const Normalizer back = loaded(bytes);
  // The flag in the record was 0, so replicator mode has to be recognized from the means and
  // deviations themselves.
  EXPECT_TRUE(back->isReplicator());
  EXPECT_EQ(n, back->size());
  // 65535 still fits the short form.
  EXPECT_EQ(testing::cat({signatureBytes(signatures::StdDataNormalizer_V2), u16(1), u16(65535)}),
            saved(*Normalizer(StdDataNormalizer::identity(65535))));
}

TEST(StdDataNormalizerStorage, HostileRecordsFailCleanly) {
  const Bytes sig = signatureBytes(signatures::StdDataNormalizer_V2);
  // Replicator of dimension 0.
  EXPECT_THROW(loaded(testing::cat({sig, u16(1), u16(0)})), la::EmptyMatrixGiven);
  // Vectors of different lengths, a stored NaN deviation, a cut record, a wrong flag CRC.
  EXPECT_THROW(loaded(testing::cat({sig, u16(0), vectorBytes(vec({1, 2})), vectorBytes(vec({1}))})),
               la::UnconformedDimensions);
  // The length is right and the record complete, so it is the check of the statistics that has to
  // refuse the NaN.
  EXPECT_THROW(loaded(testing::cat({sig, u16(0), vectorBytes(vec({1})), vectorBytes(vec({kNaN}))})),
               ex::WrongArgumentException);
  Bytes cut = testing::cat({sig, u16(0), vectorBytes(vec({1, 2})), vectorBytes(vec({1, 1}))});
  // Removes the last five bytes, which breaks off the record inside or right after the second
  // vector's data.
  cut.resize(cut.size() - 5);
  EXPECT_THROW(loaded(cut), ex::IOStreamReadError);
  Bytes damaged = testing::cat({sig, u16(1), u16(3)});
  // Flips one bit in the first byte after the signature, where the flag is stored.
  damaged[sig.size()] ^= 1;
  EXPECT_THROW(loaded(damaged), ex::IOStreamReadError);
  // A vector that promises more elements than the stream holds fails before allocating.
  const Bytes huge = testing::cat({sig, u16(0), testing::le(0xFFFFFFFFu, 4)});
  // The four bytes after the flag claim a huge element count and nothing follows them, so reading
  // has to end in a stream error.
  EXPECT_THROW(loaded(huge), ex::IOStreamReadError);
  EXPECT_THROW(loaded(signatureBytes("{00000000-0000-0000-0000-000000000000}")), ex::InvalidSignature);
  // A null stream is reported as an exception by loading and saving alike.
  EXPECT_THROW(StdDataNormalizer::loadVersion2(nullptr), ex::NullPointerException);
  EXPECT_THROW(fromStatistics({1}, {1})->save(nullptr), ex::NullPointerException);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
