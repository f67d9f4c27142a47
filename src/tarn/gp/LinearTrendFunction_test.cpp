// The polynomial trend: regressors from term kinds, exact values and gradients, stored
// forms, regressor selection and the code it writes.

#include "tarn/gp/LinearTrendFunction.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "linalg/TestSupport.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/numerics/WideRangeSum.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;

// The trend's weighted sum of its regressors at x, summed as wide products.
double weightedSum(const LinearTrendFunction& t, const double* x, const double* weights) {
  numerics::WideRangeSum sum;
  t.addWeightedTerms(x, 1, weights, numerics::WideRangeProduct(1.0), sum);
  return sum.value();
}
using linalg::Matrix;
using linalg::Vector;
using model::testing::Bytes;
using model::testing::reader;
using model::testing::RecordingHRFWriter;
using model::testing::writer;

std::shared_ptr<StdDataNormalizer> threeOfFive() {
  Vector mean(5, 0.0), deviation(5, 1.0);
  deviation[1] = 0.0;
  deviation[3] = 0.0;
  return std::shared_ptr<StdDataNormalizer>(StdDataNormalizer::fromStatistics(mean, deviation));
}

LinearTrendFunction& asTrend(SomeFunction& f) { return dynamic_cast<LinearTrendFunction&>(f); }

TEST(LinearTrendFunction, CreateOrdersTheTermsAndSkipsUnusedInputs) {
  std::unique_ptr<SomeFunction> linear(LinearTrendFunction::create(threeOfFive(), 3));
  ASSERT_TRUE(linear);
  const Matrix& e = asTrend(*linear).exponents();
  ASSERT_EQ(e.rows, 5);
  ASSERT_EQ(e.cols, 4);
  const double want[5][4] = {{0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}};
  for (int j = 0; j < 5; ++j)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e(j, k), want[j][k]) << j << "," << k;
  std::unique_ptr<SomeFunction> all(LinearTrendFunction::create(threeOfFive(), 15));
  // constant, 3 linear, 3 pairs, 3 squares
  ASSERT_EQ(all->sizeF(), 10);
  EXPECT_EQ(asTrend(*all).exponents()(0, 4), 1.0);
  EXPECT_EQ(asTrend(*all).exponents()(2, 4), 1.0);
  EXPECT_EQ(asTrend(*all).exponents()(4, 9), 2.0);
  EXPECT_EQ(std::unique_ptr<SomeFunction>(LinearTrendFunction::create(threeOfFive(), 11))->sizeF(), 7);
  EXPECT_THROW(LinearTrendFunction::create(threeOfFive(), 16), ex::WrongArgumentException);
  EXPECT_EQ(linalg::testing::messageOf([] { LinearTrendFunction::create(threeOfFive(), 0); }),
            "Failed to create polynomial GP trend");
  EXPECT_THROW(LinearTrendFunction::create(nullptr, 3), ex::NullPointerException);
  std::shared_ptr<StdDataNormalizer> constant(StdDataNormalizer::fromStatistics(Vector(2, 1.0), Vector(2, 0.0)));
  EXPECT_EQ(LinearTrendFunction::create(constant, 3), nullptr);
}

TEST(LinearTrendFunction, ValuesAndProductRuleGradients) {
  Matrix e(2, 3, 0.0);
  e(0, 0) = 2.0;
  e(1, 0) = 1.0;  // x0^2 x1
  e(0, 1) = 1.5;  // x0^1.5
  e(1, 2) = 3.0;  // x1^3
  const LinearTrendFunction t(e);
  const double x[4] = {3.0, -9.0, 2.0, -9.0};
  double f[3], gF[6], gX[6];
  ASSERT_TRUE(t.calc(x, 2, f, 1, gF, 2, GradientFMajor));
  EXPECT_EQ(f[0], 18.0);
  EXPECT_DOUBLE_EQ(f[1], std::pow(3.0, 1.5));
  EXPECT_DOUBLE_EQ(f[2], 8.0);
  EXPECT_EQ(gF[0], 12.0);
  EXPECT_EQ(gF[1], 9.0);
  EXPECT_DOUBLE_EQ(gF[2], 1.5 * std::sqrt(3.0));
  EXPECT_EQ(gF[3], 0.0);
  EXPECT_EQ(gF[4], 0.0);
  EXPECT_DOUBLE_EQ(gF[5], 12.0);
  t.calc(x, 2, nullptr, 0, gX, 3, GradientXMajor);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 2; ++j) EXPECT_EQ(gX[j * 3 + k], gF[k * 2 + j]);
  EXPECT_TRUE(t.calc(x, 2, nullptr, 0, nullptr, 0, GradientFMajor));
  EXPECT_THROW(t.calc(nullptr, 1, f, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
  EXPECT_THROW(t.calc(x, 1, f, 1, gF, 2, static_cast<GradientOutputOrder>(5)), ex::WrongArgumentException);
  EXPECT_EQ(f[0], 1.0) << "the values are set before the order is checked";
}

TEST(LinearTrendFunction, WeightedSumKeepsTheLimitWhereRegressorsOverflow) {
  // Regressors 1, x0, x1, x0^2, x0 x1.
  Matrix e(2, 5, 0.0);
  e(0, 1) = 1.0;
  e(1, 2) = 1.0;
  e(0, 3) = 2.0;
  e(0, 4) = 1.0;
  e(1, 4) = 1.0;
  const LinearTrendFunction t(e);
  const double big = std::numeric_limits<double>::max(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double x0, x1;
    double w[5];
    double sum;
  } cases[] = {
      // Ordinary points: the plain sums 2 - 0.5 + 1.5 - 0.75 + 1.5 and -1 + 3 (-0.25).
      {0.5, 3.0, {2.0, -1.0, 0.5, -3.0, 1.0}, 3.75},
      {-1.0, 0.25, {-1.0, 0.0, 0.0, 0.0, 3.0}, -1.75},
      // Both terms overflow, their sum does not: 0.5 (1.5e308) - 0.25 (1.5e308).
      {-1.5e308, 1.5e308, {0.0, -0.5, -0.25, 0.0, 0.0}, 0.375e308},
      {big, -big, {0.0, 1.0, 1.0, 0.0, 0.0}, 0.0},
      // The square overflows and leads, against a larger linear term of the other sign.
      {3e154, 0.1, {1.0, -1e10, 1.0, 2.0, 0.0}, inf},
      {big, 0.5, {0.0, 4.0, 0.0, -1e-300, 0.0}, -inf},
      // An infinite input: its square outgrows its first power; a weight of 0 adds nothing
      // and a zero factor takes the product to 0.
      {inf, 0.2, {0.0, -5.0, 0.0, 1e-300, 0.0}, inf},
      {-inf, 0.2, {3.0, 1.0, 0.0, 0.0, 0.0}, -inf},
      {inf, 0.0, {7.0, 0.0, 1.0, 0.0, 1.0}, 7.0},
      {-inf, 2.0, {0.0, 0.0, 0.0, 0.0, -1.0}, inf},
  };
  for (const auto& c : cases) {
    const double x[2] = {c.x0, c.x1};
    const double s = weightedSum(t, x, c.w);
    if (std::isinf(c.sum))
      EXPECT_EQ(c.sum, s) << c.x0 << ", " << c.x1;
    else
      EXPECT_NEAR(c.sum, s, 1e-15 * std::max(1.0, std::fabs(c.sum))) << c.x0 << ", " << c.x1;
  }
  const double nan[2] = {std::numeric_limits<double>::quiet_NaN(), 1.0};
  const double w[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
  EXPECT_TRUE(std::isnan(weightedSum(t, nan, w)));
}

// A stored trend may hold any exponent: whole ones beyond every 64-bit integer, as in
// damaged records, give the closed forms of their powers (overflow to the infinity of the
// sign of the product, 0 below 1, 1 at 1 and the sign of odd and even powers of -1), and
// the others are pow's.
TEST(LinearTrendFunction, WeightedSumOfStoredExponentsOfAnySize) {
  const double inf = std::numeric_limits<double>::infinity();
  const double odd = 9007199254740991.0;  // 2^53 - 1
  const struct {
    double e, x, w, sum;  // regressors 1 and x^e, weighted 1 and w
  } cases[] = {
      {1.5e171, 2.0, 1.0, inf},
      {1.5e171, -2.0, -1.0, -inf},
      {1.5e171, 0.5, 1.0, 1.0},
      {1.5e171, -1.0, 3.0, 4.0},
      {5.5e216, 1.0000000001, 2.0, inf},
      {2.1e161, -0.99, 1.0, 1.0},
      {odd, -1.0, 3.0, -2.0},
      {odd, -2.0, 1.0, -inf},
      {9223372036854775808.0, 2.0, -1.0, -inf},
      {1000.0, 2.0, std::ldexp(1.0, -999), 3.0},
      {1025.0, -2.0, std::ldexp(1.0, -100), -std::ldexp(1.0, 925)},
      {-3.0, 2.0, 8.0, 2.0},
      {0.5, 4.0, 1.0, 3.0},
      {inf, 2.0, 1.0, inf},
      {inf, 0.5, 1.0, 1.0},
  };
  for (const auto& c : cases) {
    Matrix e(1, 2, 0.0);
    e(0, 1) = c.e;
    const LinearTrendFunction t(e);
    const double w[2] = {1.0, c.w};
    EXPECT_EQ(c.sum, weightedSum(t, &c.x, w)) << c.x << "^" << c.e;
  }
}

TEST(LinearTrendFunction, VariableInformation) {
  std::unique_ptr<SomeFunction> t(LinearTrendFunction::create(threeOfFive(), 3));
  EXPECT_EQ(t->variableInfo(SomeFunction::VariableCausality::Input, 1).variability,
            SomeFunction::VariableVariability::Neglected);
  EXPECT_EQ(t->variableInfo(SomeFunction::VariableCausality::Input, 2).variability,
            SomeFunction::VariableVariability::Continuous);
  const auto constant = t->variableInfo(SomeFunction::VariableCausality::Output, 0);
  EXPECT_EQ(constant.variability, SomeFunction::VariableVariability::Constant);
  EXPECT_EQ(constant.values[0], 1.0);
  EXPECT_THROW(t->variableInfo(SomeFunction::VariableCausality::Output, 4), ex::WrongArgumentException);
}

TEST(LinearTrendFunction, StoredForms) {
  Bytes v1;
  {
    auto w = writer(v1);
    vex::qx::ifile::save(w.get(), signatures::GP_LinearTrendFunction_V1);
    const uint32_t n = 3;
    vex::qx::ifile::raw_save<uint32_t>(w.get(), 1, &n);
    linalg::IndexVector linear(2);
    linear[0] = 0;
    linear[1] = 2;
    linalg::saveIndexVector(w.get(), linear);
  }
  auto r = reader(v1);
  std::unique_ptr<SomeFunction> loaded(SomeFunction::load(r.get()));
  const Matrix& e = asTrend(*loaded).exponents();
  const double want[3][3] = {{0, 1, 0}, {0, 0, 0}, {0, 0, 1}};
  ASSERT_EQ(e.rows, 3);
  ASSERT_EQ(e.cols, 3);
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(e(j, k), want[j][k]);
  Bytes v2, expected;
  {
    auto w = writer(v2);
    loaded->save(w.get());
    auto x = writer(expected);
    vex::qx::ifile::save(x.get(), signatures::GP_LinearTrendFunction_V2);
    linalg::saveMatrix(x.get(), e);
  }
  EXPECT_EQ(v2, expected);
  auto r2 = reader(v2);
  std::unique_ptr<SomeFunction> again(SomeFunction::load(r2.get()));
  EXPECT_EQ(asTrend(*again).exponents()(2, 2), 1.0);

  // A record of the first layout: the count n and the stored indices.
  const auto firstLayout = [](uint32_t n, const linalg::IndexVector& linear) {
    Bytes bytes;
    auto w = writer(bytes);
    vex::qx::ifile::save(w.get(), signatures::GP_LinearTrendFunction_V1);
    vex::qx::ifile::raw_save<uint32_t>(w.get(), 1, &n);
    linalg::saveIndexVector(w.get(), linear);
    return bytes;
  };
  // Stored indices n - 1, n - 2, ... (the last ones first).
  const auto lastInputs = [](uint32_t n, int64_t terms) {
    linalg::IndexVector linear(terms);
    for (int64_t i = 0; i < terms; ++i) linear[i] = n - 1 - i;
    return linear;
  };

  // An index outside the stored input count, a count no record could describe, and
  // counts of more inputs than the stored indices justify (the exponents are built from
  // the count): 2^23 inputs for one term would take 128 MiB, the fuzzer's record asks
  // 3 * 2^24 + 2 inputs for one term (805 MB), and 256 (L + 1) + 1 inputs for L = 128
  // terms are one past the bound.
  const struct {
    uint32_t n;
    linalg::IndexVector linear;
  } refused[] = {{2u, linalg::IndexVector(1, 2)},
                 {0xFFFFFFFFu, linalg::IndexVector(1, 2)},
                 {1u << 23, linalg::IndexVector(1, 2)},
                 {0x03000002u, linalg::IndexVector(1, 1)},
                 {256u * 129u + 1u, lastInputs(256u * 129u + 1u, 128)}};
  for (const auto& c : refused) {
    const Bytes bad = firstLayout(c.n, c.linear);
    auto rb = reader(bad);
    EXPECT_THROW(SomeFunction::load(rb.get()), ex::IOStreamReadError) << c.n;
  }
  // Trends of up to 256 (L + 1) inputs load whatever their size, and so does every trend
  // within the floor of the rule: 3000 and 2047 inputs each with its linear term (a GP's
  // trend over many inputs; 3000 (3000 + 1) cells are past the floor), 256 (L + 1)
  // inputs for L = 128 terms, 300 inputs of which one has a term.
  const struct {
    uint32_t n;
    int64_t terms;
  } loading[] = {{3000u, 3000}, {2047u, 2047}, {256u * 129u, 128}, {300u, 1}};
  for (const auto& c : loading) {
    const Bytes wide = firstLayout(c.n, lastInputs(c.n, c.terms));
    auto rw = reader(wide);
    std::unique_ptr<SomeFunction> big(SomeFunction::load(rw.get()));
    const Matrix& x = asTrend(*big).exponents();
    ASSERT_EQ(x.rows, c.n);
    ASSERT_EQ(x.cols, c.terms + 1);
    EXPECT_EQ(x(c.n - 1, 1), 1.0) << c.n;
    EXPECT_EQ(x(c.n - c.terms, c.terms), 1.0) << c.n;
    EXPECT_EQ(x(0, c.terms), c.terms == c.n ? 1.0 : 0.0) << c.n;
    EXPECT_EQ(x(0, 0), 0.0) << c.n;
  }
}

TEST(LinearTrendFunction, RegressorSelection) {
  std::unique_ptr<SomeFunction> t(LinearTrendFunction::create(threeOfFive(), 3));
  const auto& d = dynamic_cast<const DissolvableFunction&>(*t);
  const auto joint = d.decomposeModelOutputs({1, 0}, true);
  ASSERT_EQ(joint.size(), 1u);
  const Matrix& e = dynamic_cast<LinearTrendFunction&>(*joint[0]).exponents();
  EXPECT_EQ(e.cols, 2);
  EXPECT_EQ(e(0, 0), 1.0);
  EXPECT_EQ(e(0, 1), 0.0);
  EXPECT_EQ(d.decomposeModelOutputs({1, 0}, false).size(), 2u);
  EXPECT_EQ(linalg::testing::messageOf([&] {
              d.decomposeModelOutputs({0, 4}, false);
            }),
            "The output index requested (4) is out of valid bounds [0, 4).");
  std::unique_ptr<SomeFunction> copy(t->clone());
  EXPECT_NE(asTrend(*copy).exponents().data, asTrend(*t).exponents().data);
}

TEST(LinearTrendFunction, GeneratedCode) {
  Matrix e(2, 3, 0.0);
  e(0, 1) = 1.0;
  e(1, 1) = 2.0;
  e(0, 2) = 0.5;
  const LinearTrendFunction t(e);
  RecordingHRFWriter octave("trend", 1);
  t.writeHRF(octave);
  EXPECT_NE(octave.body.find("  assert(size(input,1) == 2);\n"), std::string::npos);
  EXPECT_NE(octave.body.find("output=[ ones(1,size(input,2)); ...\n           input(1,:) .* input(2,:).^2;"),
            std::string::npos)
      << octave.body;
  RecordingHRFWriter c("trend", 3);
  t.writeHRF(c);
  EXPECT_NE(c.body.find("    F[1 * incF] = 1. * X[0*incX] * X[1*incX] * X[1*incX];\n"), std::string::npos) << c.body;
  EXPECT_NE(c.body.find("      double powTemp0 = pow(X[0*incX], "), std::string::npos);
  EXPECT_NE(c.body.find("gradF[1*nextDF+1*nextDX] = 2. * X[1*incX] * X[0*incX]; /* dF[1]/dX[1] */"), std::string::npos)
      << c.body;
  RecordingHRFWriter other("trend", 7);
  EXPECT_THROW(t.writeHRF(other), ex::NotImplementedException);
}

// Whole exponents beyond the 64-bit integers, as a stored trend may hold: Octave writes each
// as the integer it is, C# raises the input by Math.Pow (as it does from 65 on, where
// repeating the factor would make a text as long as the power).
TEST(LinearTrendFunction, CodeOfWholeExponentsOfAnySize) {
  for (const double e : {1.5e171, 9223372036854775808.0, -std::ldexp(1.0, 70), 66.0}) {
    Matrix exponents(1, 2, 0.0);
    exponents(0, 1) = e;
    const LinearTrendFunction t(exponents);
    RecordingHRFWriter octave("trend", 1);
    t.writeHRF(octave);
    const std::size_t at = octave.body.find("input(1,:).^");
    ASSERT_NE(at, std::string::npos) << octave.body;
    const std::string text = octave.body.substr(at + 12, octave.body.find(';', at) - at - 12);
    EXPECT_EQ(text.find_first_not_of("-0123456789"), std::string::npos) << text;
    EXPECT_EQ(e, std::stod(text)) << text;
    model::testing::RecordingCSharpGenerator generator;
    t.exportModel(generator);
    const std::string& body = generator.methods[0].body;
    EXPECT_NE(body.find("  F[1] = Math.Pow(X[0], " + codegen::formatDouble(e) + ");\n"), std::string::npos) << body;
    EXPECT_NE(body.find("  dFdX[1][0] = " + codegen::formatDouble(e) + " * Math.Pow(X[0], " +
                        codegen::formatDouble(e - 1.0) + ");\n"),
              std::string::npos)
        << body;
  }
  // Up to 64 the factor is repeated.
  Matrix exponents(1, 1, 64.0);
  model::testing::RecordingCSharpGenerator generator;
  LinearTrendFunction(exponents).exportModel(generator);
  std::string factors = "X[0]";
  for (int i = 1; i < 64; ++i) factors += " * X[0]";
  EXPECT_NE(generator.methods[0].body.find("  F[0] = " + factors + ";\n"), std::string::npos);
}

TEST(LinearTrendFunction, CSharpClass) {
  Matrix e(2, 3, 0.0);
  e(0, 1) = 1.0;
  e(1, 1) = 2.0;
  e(0, 2) = 0.5;
  const LinearTrendFunction t(e);
  model::testing::RecordingCSharpGenerator generator;
  t.exportModel(generator);
  EXPECT_EQ(generator.description, "GP polynomial trend function");
  ASSERT_EQ(generator.methods.size(), 2u);
  const std::string& body = generator.methods[0].body;
  EXPECT_NE(body.find("  F[1] = X[0] * X[1] * X[1];\n"), std::string::npos) << body;
  EXPECT_NE(body.find("  BLASX.initialize(2, dFdX, 0.0);\n"), std::string::npos);
  EXPECT_NE(body.find("  dFdX[1][1] = 2.0 * X[0] * X[1];\n"), std::string::npos) << body;
  EXPECT_NE(body.find("  dFdX[2][0] = 0.5 * Math.Pow(X[0], -0.5);\n"), std::string::npos) << body;
  EXPECT_EQ(generator.methods[1].body, "return false;\n");
  generator.languageCode = 1;
  EXPECT_EQ(linalg::testing::messageOf([&] { t.exportModel(generator); }), "The model supports export to C# only.");
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
