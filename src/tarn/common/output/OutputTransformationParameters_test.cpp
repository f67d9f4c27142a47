// Training side of output transformations: parameters from limits and back, inverse
// records, sample columns with their noise variances, and the transformation of a whole
// training sample.

#include "tarn/common/output/OutputTransformationWrapper.h"

#include "tarn/common/output/OutputTransformationWrapperTestModels.h"
#include "tarn/common/layers/TestVectors.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using OTW = OutputTransformationWrapper;
using TP = OTW::TransformationParameters;
using Kind = OutputTransformation;
namespace ex = ::qv::toolbox::exception;

// In the limits used here an infinite end and a NaN end both mean that this side is open.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// ln(2^23 - 1), the logit of the clamp 1 - 2^-23.
const double kLogitEnd = std::log(8388607.0);

// Turns a refusal into its message so that a test can compare the text. An exception of another
// type is not caught and fails the calling test, and a call that returns normally gives a marker
// that matches none of the expected messages.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no exception>";
}

// Encodes limits into a record and decodes that record again. The Log, Exp, Logit and Sigmoid
// records keep their limits in bias and scale. Lnp1 and None drop them, so both ends come back
// open.
TEST(OutputTransformationParameters, LimitsGiveBiasAndScaleAndComeBack) {
  struct Case {
    Kind kind;
    OTW::Limits limits;
    double bias, scale;
    // Kept apart from the input limits because decoding normalises them: a NaN end returns as an
    // infinity of the matching sign.
    OTW::Limits back;
  };
  // The forward maps explain the numbers. Log takes ln(scale * (v + bias)), so an upper limit of
  // 10 needs bias -10 and scale -1 to give ln(10 - v). Logit maps the interval onto 0..1 first:
  // for {-1, 3} the scale is 1 / (3 + 1) = 0.25 and the bias is 1. Sigmoid goes the other way, 4 *
  // sigmoid(v) - 1.
  const Case cases[] = {
      {Kind::Log, {5, kInf}, -5, 1, {5, kInf}},  {Kind::Log, {kNaN, 10}, -10, -1, {-kInf, 10}},
      {Kind::Exp, {5, kInf}, 5, 1, {5, kInf}},   {Kind::Exp, {-kInf, 3}, 3, -1, {-kInf, 3}},
      {Kind::Logit, {0, 2}, 0, 0.5, {0, 2}},     {Kind::Logit, {-1, 3}, 1, 0.25, {-1, 3}},
      {Kind::Sigmoid, {0, 2}, 0, 2, {0, 2}},     {Kind::Sigmoid, {-1, 3}, -1, 4, {-1, 3}},
      {Kind::Lnp1, {0, 1}, 0, 1, {-kInf, kInf}}, {Kind::None, {kNaN, 7}, 0, 1, {-kInf, kInf}},
  };
  for (const Case& k : cases) {
    // Starting from 9 and 9 proves that bias and scale are overwritten even for the kinds that
    // ignore limits, which must end at 0 and 1. The deviation ratio is set to show that encoding
    // keeps it.
    TP p = record(k.kind, 9, 9);
    p.deviationRatio = 0.25;
    EXPECT_EQ(&p, &OTW::encodeTransformationParameters(p, k.limits));
    // Exact comparison works because these biases and scales are small integers or powers of two,
    // which a double holds without rounding.
    EXPECT_EQ(k.bias, p.bias);
    EXPECT_EQ(k.scale, p.scale);
    EXPECT_EQ(0.25, p.deviationRatio);
    EXPECT_EQ(k.kind, p.transformation);
    EXPECT_EQ(k.back, OTW::decodeTransformationParameters(p));
  }
  // A NaN scale is read like a negative one, so the bias of Exp becomes the upper limit.
  EXPECT_EQ(OTW::Limits(-kInf, 2.0), OTW::transformationLimits(record(Kind::Exp, 2.0, kNaN)));
}

// Log and Exp need exactly one finite limit, Logit and Sigmoid need two with lower < upper. Equal
// limits such as {2, 2} must be refused because the Logit scale would be 1 / 0.
TEST(OutputTransformationParameters, LimitsThatDoNotFitTheKindAreRefused) {
  struct Case {
    Kind kind;
    OTW::Limits limits;
    const char* message;
  };
  const Case cases[] = {
      {Kind::Log, {0, 1}, "The logarithmic transformation of the output is incompatible with two-sided output limits."},
      {Kind::Log,
       {-kInf, kInf},
       "The logarithmic transformation of the output requires the specification of output limits."},
      {Kind::Exp, {0, 1}, "The exponentiation of the output is incompatible with two-sided output limits."},
      {Kind::Exp, {kNaN, kNaN}, "The exponentiation of the output requires the specification of output limits."},
      {Kind::Logit, {0, kInf}, "The logit transformation of the output requires two-sided output limits."},
      {Kind::Sigmoid, {kNaN, 1}, "The sigmoid transformation of the output requires two-sided output limits."},
      {Kind::Logit,
       {2, 2},
       "The logit transformation of the output requires the lower output limit to be less than the upper one."},
      {Kind::Sigmoid,
       {3, 1},
       "The sigmoid transformation of the output requires the lower output limit to be less than the upper one."},
  };
  for (const Case& k : cases) {
    TP p = record(k.kind, 9, 8);
    EXPECT_EQ(k.message, failure([&] { OTW::encodeTransformationParameters(p, k.limits); }));
    // The check has to come before the first write, so that a caller who catches the exception
    // still holds the old record.
    EXPECT_EQ(9, p.bias) << "unchanged";
    EXPECT_EQ(8, p.scale);
  }
}

// Inversion swaps the kind for its counterpart, negates the bias and takes the reciprocal of the
// scale. For example y = ln(10 - x), stored as -10 and -1, gives x = 10 - exp(y), stored as 10 and
// -1.
TEST(OutputTransformationParameters, InverseRecordsAreInverseMaps) {
  const TP log = record(Kind::Log, -10, -1);
  const TP exp = OTW::invertTransformationParameters(log);
  EXPECT_EQ(Kind::Exp, exp.transformation);
  EXPECT_EQ(10, exp.bias);
  EXPECT_EQ(-1, exp.scale);
  const TP again = OTW::invertTransformationParameters(exp);
  EXPECT_EQ(Kind::Log, again.transformation);
  EXPECT_EQ(-10, again.bias);
  EXPECT_EQ(-1, again.scale);
  EXPECT_EQ(Kind::Expm1, OTW::invertTransformationParameters(record(Kind::Lnp1)).transformation);
  EXPECT_EQ(Kind::Sigmoid, OTW::invertTransformationParameters(record(Kind::Logit, 1, 0.25)).transformation);
  EXPECT_EQ("The output transformation \"none\" is not supported in the current context.",
            failure([] { OTW::invertTransformationParameters(record(static_cast<Kind>(7))); }));

  // The training map of the inverse undoes the training map, for every pair of kinds.
  struct Pair {
    TP p;
    double values[3];
  };
  // The values must lie inside the domain of the first map, or clamping or an invalid logarithm
  // would prevent the round trip. Log with bias -5 needs values above 5, and Logit with bias 1 and
  // scale 0.25 needs values between -1 and 3.
  const Pair pairs[] = {
      {record(Kind::Lnp1), {-0.5, 1.5, 2.0}},           {record(Kind::Expm1), {-0.5, 1.5, 2.0}},
      {record(Kind::Log, -5, 1), {5.5, 6.0, 7.0}},      {record(Kind::Exp, 6, -1), {-0.5, 1.5, 2.0}},
      {record(Kind::Logit, 1, 0.25), {-0.5, 1.5, 2.0}}, {record(Kind::Sigmoid, -1, 4), {-0.5, 1.5, 2.0}}};
  for (const Pair& k : pairs) {
    linalg::Vector column = vec({k.values[0], k.values[1], k.values[2]});
    // The column is changed in place, so the second call reads the result of the first. A null
    // variance pointer means that the values are transformed alone.
    OTW::transformSampleColumn(k.p, column, nullptr);
    OTW::transformSampleColumn(OTW::invertTransformationParameters(k.p), column, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(k.values[i], column[i], 1e-12) << static_cast<int>(k.p.transformation);
  }
}

// Lnp1 is expected to be odd, sign(v) * ln(1 + |v|), which is why -1 gives -ln 2 and not minus
// infinity.
TEST(OutputTransformationParameters, ColumnsCarryTheirNoiseVariances) {
  linalg::Vector column = vec({-1, 0, kNaN, 3});
  linalg::Vector variance = vec({0.5, -1, 1, kInf});
  OTW::transformSampleColumn(record(Kind::Lnp1), column, &variance);
  EXPECT_DOUBLE_EQ(-std::log(2.0), column[0]);
  EXPECT_EQ(0.0, column[1]);
  EXPECT_TRUE(std::isnan(column[2]));
  EXPECT_DOUBLE_EQ(std::log(4.0), column[3]);
  // At v = -1 the first derivative is 1/2 and the second has magnitude 1/4, so s = 0.5 gives 0.125
  // + 0.0078125 = 0.1328125.
  EXPECT_DOUBLE_EQ((0.5 / 4) * (1 + 0.5 * 0.5 / 4), variance[0]);
  // A negative variance, a NaN value and an infinite variance each give a NaN variance, while the
  // values beside the bad variances are still transformed.
  EXPECT_TRUE(std::isnan(variance[1]) && std::isnan(variance[2]) && std::isnan(variance[3]));

  // The ends of the logit: the clamps, with zero variance; a zero variance stays zero.
  linalg::Vector ends = vec({0, 1, 0.5});
  linalg::Vector endVariance = vec({0.1, 0.1, 0.0});
  OTW::transformSampleColumn(record(Kind::Logit, 0, 1), ends, &endVariance);
  EXPECT_NEAR(-15.942385, ends[0], 1e-6);
  EXPECT_NEAR(-kLogitEnd, ends[0], 1e-12);
  EXPECT_NEAR(kLogitEnd, ends[1], 1e-12);
  EXPECT_EQ(0.0, ends[2]);
  EXPECT_EQ(0.0, endVariance[0]);
  EXPECT_EQ(0.0, endVariance[1]);
  EXPECT_EQ(0.0, endVariance[2]);

  // Second-order propagation g'^2 s + g''^2 s^2 / 2 of the other maps at v with s = 0.04.
  struct Case {
    TP p;
    // The input, the expected output and the first and second derivatives at that input. For Log
    // at 7 with bias -5 the argument is 2, so the derivatives are 0.5 and -0.25 and the variance
    // is 0.25 * 0.04 + 0.0625 * 0.0016 / 2 = 0.01005.
    double v, t, g1, g2;
  };
  const double s = 0.04;
  const double m = 0.25 * (0.5 + 1.0);  // logit argument of v = 0.5 with bias 1, scale 0.25
  const double ex = std::exp(0.3), sg = 1.0 / (1.0 + std::exp(-0.3));
  const Case cases[] = {
      {record(Kind::Expm1), 0.3, ex - 1.0, ex, ex},
      {record(Kind::Log, -5, 1), 7.0, std::log(2.0), 0.5, -0.25},
      {record(Kind::Exp, 6, -1), 0.3, 6.0 - ex, -ex, -ex},
      // derivatives by the clamped argument m, not by v
      {record(Kind::Logit, 1, 0.25), 0.5, std::log(m / (1 - m)), 1 / (m * (1 - m)),
       (2 * m - 1) / (m * m * (1 - m) * (1 - m))},
      {record(Kind::Sigmoid, -1, 4), 0.3, 4 * sg - 1, 4 * sg * (1 - sg), 4 * sg * (1 - sg) * (1 - 2 * sg)},
  };
  for (const Case& k : cases) {
    linalg::Vector c = vec({k.v});
    linalg::Vector var = vec({s});
    OTW::transformSampleColumn(k.p, c, &var);
    EXPECT_NEAR(k.t, c[0], 1e-14) << static_cast<int>(k.p.transformation);
    EXPECT_NEAR(k.g1 * k.g1 * s + 0.5 * k.g2 * k.g2 * s * s, var[0], 1e-14) << static_cast<int>(k.p.transformation);
  }
  linalg::Vector untouched = vec({1, 2});
  EXPECT_EQ("The output transformation \"any\" is not supported in the current context.",
            failure([&] { OTW::transformSampleColumn(record(Kind::Any), untouched, nullptr); }));
  // The kind is refused before any element is written.
  EXPECT_EQ(1.0, untouched[0]);
}

// Builds a sample around the given outputs. The single input column just counts the rows, as the
// tests look at outputs and their variances.
Sample sample(const linalg::Matrix& outputs) {
  Sample s;
  s.inputs = linalg::Matrix(outputs.rows, 1);
  for (int64_t i = 0; i < outputs.rows; ++i) s.inputs(i, 0) = static_cast<double>(i);
  s.outputs = outputs;
  return s;
}

// Sample deviation with divisor n - 1, so it needs at least two values. For {1, 2, 3, 4} the
// squares around 2.5 sum to 5, giving sqrt(5 / 3), about 1.29.
double deviation(const std::vector<double>& v) {
  double mean = 0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double sum = 0;
  for (double x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

TEST(OutputTransformationTraining, TransformsTheOutputsAndReportsWhatWasApplied) {
  const Sample in = sample(mat(4, 3, {1, 7, 0.5, 2, 7, 1.5, 3, 7, 2.5, 4, 7, 3.5}));
  // A clone has its own buffer. A copy sharing the buffer would change together with the input and
  // make the comparison below meaningless.
  const linalg::Matrix original = in.outputs.clone();
  Sample out;
  // Column 1 is constant: its Lnp1 becomes none with deviation ratio 0.
  const auto applied = OTW::transform({record(Kind::Lnp1), record(Kind::Lnp1), record(Kind::None)}, in, out, {});
  // Stops the test here when nothing was applied, since the lines below dereference the result.
  ASSERT_TRUE(applied);
  ASSERT_EQ(3u, applied->size());
  const std::vector<double> transformed = {std::log(2.0), std::log(3.0), std::log(4.0), std::log(5.0)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(transformed[static_cast<std::size_t>(i)], out.outputs(i, 0));
    EXPECT_EQ(7.0, out.outputs(i, 1));
    EXPECT_EQ(in.outputs(i, 2), out.outputs(i, 2));
  }
  EXPECT_EQ(Kind::Lnp1, (*applied)[0].transformation);
  // The ratio is the deviation before the transformation divided by the one after it, here about
  // 1.291 / 0.396 = 3.26.
  EXPECT_NEAR(deviation({1, 2, 3, 4}) / deviation(transformed), (*applied)[0].deviationRatio, 1e-12);
  EXPECT_EQ(Kind::None, (*applied)[1].transformation);
  EXPECT_EQ(0.0, (*applied)[1].deviationRatio);
  // A column that was asked to stay as it is reports its own deviation as the ratio.
  EXPECT_NEAR(deviation({0.5, 1.5, 2.5, 3.5}), (*applied)[2].deviationRatio, 1e-12);
  // The input sample is never written, though the result shared its buffers at first.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(original(i, j), in.outputs(i, j));

  // Only a constant column asked to change: nothing applied, the plain copy.
  const auto nothing = OTW::transform({record(Kind::None), record(Kind::Lnp1), record(Kind::None)}, in, out, {});
  EXPECT_FALSE(nothing);
  // Equal data pointers show that the outputs were shared with the input and not copied.
  EXPECT_EQ(in.outputs.data, out.outputs.data);
  // All none: no size check either.
  EXPECT_FALSE(OTW::transform({record(Kind::None)}, in, out, {}));
  // One entry asks for a real transformation, so the number of records is now compared with the
  // number of output columns.
  EXPECT_EQ("Size of the vector of transformations does not confirm size of the dataset output dimensionality: 2 != 3",
            failure([&] {
              OTW::transform({record(Kind::Lnp1), record(Kind::None)}, in, out, {});
            }));
}

TEST(OutputTransformationTraining, NoiseVariancesFollowTheirColumns) {
  Sample in = sample(mat(3, 2, {1, 1, 2, 2, 4, 3}));
  in.supplementary.outputNoiseVariance = mat(3, 2, {0.1, kNaN, 0.2, kNaN, 0.0, kNaN});
  Sample out;
  const auto applied = OTW::transform({record(Kind::Lnp1), record(Kind::Expm1)}, in, out, {});
  ASSERT_TRUE(applied);
  const linalg::Matrix& v = out.supplementary.outputNoiseVariance;
  EXPECT_DOUBLE_EQ((0.1 / 4) * (1 + 0.5 * 0.1 / 4), v(0, 0));
  EXPECT_EQ(0.0, v(2, 0));
  // A variance column without a finite element is left alone.
  EXPECT_TRUE(std::isnan(v(0, 1)) && std::isnan(v(2, 1)));
  // The values of this column are still transformed although its variances are skipped.
  EXPECT_DOUBLE_EQ(std::exp(3.0) - 1.0, out.outputs(2, 1));
  EXPECT_EQ(0.1, in.supplementary.outputNoiseVariance(0, 0));

  // Prescribed means change the deviations behind the ratios.
  OTW::Options options;
  // One mean per output column, passed as text.
  options["/GP/YMeanValue"] = std::string("[0, 0]");
  const auto centred = OTW::transform({record(Kind::Lnp1), record(Kind::None)}, in, out, options);
  ASSERT_TRUE(centred);
  // Around the prescribed mean 0 the column {1, 2, 3} gives sqrt(14 / 2), about 2.65, where its
  // own mean 2 would give 1. The Lnp1 entry for the other column is needed because a request made
  // only of None returns no records.
  EXPECT_NEAR(std::sqrt((1.0 + 4.0 + 9.0) / 2.0), (*centred)[1].deviationRatio, 1e-12);
}

TEST(OutputTransformationTraining, ColumnsWithoutSpreadAfterTheTransformationStayUntransformed) {
  // Values far above the logit interval all clamp to one end: no spread is left.
  const Sample in = sample(mat(3, 1, {5, 6, 7}));
  Sample out;
  // With bias 0 and scale 1 the arguments 5, 6 and 7 all become 1 - 2^-23, so each output would be
  // about 15.94 and the ratio would divide by a zero deviation. The sole column falls back to its
  // original values, which leaves nothing applied.
  EXPECT_FALSE(OTW::transform({record(Kind::Logit, 0, 1.0)}, in, out, {}));
  EXPECT_EQ(in.outputs.data, out.outputs.data);
  // Unsupported kinds fail when their output is reached.
  EXPECT_EQ("The output transformation \"none\" is not supported in the current context.",
            failure([&] { OTW::transform({record(static_cast<Kind>(9))}, in, out, {}); }));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
