// The automatic choice of output transformations: chi-square critical values and
// statistics against tabulated and hand-computed values, the verdicts on samples drawn
// from known distributions, and every rule of the selection on samples built for it,
// with its exact log lines.

#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/common/transformer/TransformationSelection.h"
#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <boost/math/distributions/normal.hpp>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
using namespace details;
using Kind = OutputTransformation;
using testing::RecordingLog;

const double kInf = std::numeric_limits<double>::infinity();

// n points of p inputs, input j of point r = (r * (j + 3) mod 97) / 9 + j, and the outputs
// the column functions give at them.
Sample sampleOf(int64_t n, int64_t p, const std::vector<std::function<double(int64_t, const double*)>>& outputs) {
  Sample s;
  s.inputs = linalg::Matrix(n, p);
  s.outputs = linalg::Matrix(n, static_cast<int64_t>(outputs.size()));
  for (int64_t r = 0; r < n; ++r) {
    for (int64_t j = 0; j < p; ++j) s.inputs(r, j) = static_cast<double>((r * (j + 3)) % 97) / 9.0 + j;
    for (std::size_t k = 0; k < outputs.size(); ++k)
      s.outputs(r, static_cast<int64_t>(k)) = outputs[k](r, s.inputs.rowPtr(r));
  }
  return s;
}

// Quantiles (r + 1/2) / n of the distributions.
double exponentialQuantile(int64_t r, int64_t n) { return -std::log(1.0 - (static_cast<double>(r) + 0.5) / n); }
double normalQuantile(int64_t r, int64_t n) {
  return boost::math::quantile(boost::math::normal(), (static_cast<double>(r) + 0.5) / static_cast<double>(n));
}

opt::OptionsMap limitsOptions(const std::string& lower, const std::string& upper) {
  opt::OptionsMap o;
  if (!lower.empty()) o["//Service/OutputLowerBound"] = opt::OptionValue(lower);
  if (!upper.empty()) o["//Service/OutputUpperBound"] = opt::OptionValue(upper);
  return o;
}

TEST(TransformationSelection, CriticalValuesAreTheTabulatedQuantiles) {
  // Upper 5 % points of the chi-square distribution.
  struct Case {
    int64_t bins, estimated;
    double value;
  };
  const Case cases[] = {
      {2, 0, 3.841458820694124}, {5, 2, 5.991464547107979}, {6, 0, 11.070497693516351}, {12, 1, 18.307038053275146}};
  for (const Case& c : cases) EXPECT_NEAR(c.value, chiSquareCriticalValue(c.bins, c.estimated, 0.05), 1e-12);
  EXPECT_NEAR(6.6348966010212145, chiSquareCriticalValue(2, 0, 0.01), 1e-12);
}

TEST(TransformationSelection, ChiSquareStatisticOfHandCountedBins) {
  const double x[6] = {0, 0.1, 0.2, 0.3, 5, 10};
  const auto uniform = [](double v) { return v / 10.0; };
  // One inner edge at 5: expected 3 and 3, observed 5 and 1.
  EXPECT_DOUBLE_EQ(8.0 / 3.0, chiSquareStatistic(uniform, 2, x, 6));
  const double y[4] = {1, 2, 6, 7};
  // An empty expected bin with observations merges into the next one.
  EXPECT_EQ(0.0, chiSquareStatistic([](double v) { return v < 5 ? 0.0 : 1.0; }, 2, y, 4));
  // Observations beyond the distribution's support give an infinite statistic.
  EXPECT_EQ(kInf, chiSquareStatistic([](double) { return 1.0; }, 2, y, 4));
}

TEST(TransformationSelection, VerdictsOnSamplesOfKnownDistributions) {
  const int64_t n = 400;
  const auto column = [n](const std::function<double(int64_t)>& f) {
    linalg::Vector v(n);
    for (int64_t r = 0; r < n; ++r) v[r] = f(r);
    return v;
  };
  struct Case {
    const char* name;
    linalg::Vector values;
    int verdict;
  };
  const Case cases[] = {
      {"fifteen distinct values", column([](int64_t r) { return static_cast<double>(r % 15); }), 0},
      {"uniform grid", column([](int64_t r) { return static_cast<double>(r); }), 1},
      {"normal quantiles", column([n](int64_t r) { return normalQuantile(r, n); }), 2},
      {"exponential quantiles", column([n](int64_t r) { return exponentialQuantile(r, n); }), 3},
      {"log-normal quantiles", column([n](int64_t r) { return std::exp(normalQuantile(r, n)); }), 4},
      {"log-uniform grid", column([n](int64_t r) { return std::exp(8.0 * static_cast<double>(r) / n); }), 5},
      {"constant", column([](int64_t) { return 3.0; }), 0},
  };
  std::vector<double> scratch;
  for (const Case& c : cases) EXPECT_EQ(c.verdict, testOutputDistribution(c.values, 0.05, scratch).first) << c.name;
  // NaN and infinities are left out.
  linalg::Vector withGaps = column([](int64_t r) { return static_cast<double>(r); });
  withGaps[3] = std::nan("");
  withGaps[7] = kInf;
  EXPECT_EQ(1, testOutputDistribution(withGaps, 0.05, scratch).first);
}

TEST(TransformationSelection, PinnedOutputsAreWarnedAndKeptUntransformed) {
  const Sample s = sampleOf(100, 2,
                            {[](int64_t r, const double*) { return exponentialQuantile(r, 100); },
                             [](int64_t r, const double*) { return static_cast<double>(r); }});
  RecordingLog log;
  // Output 0 pinned at 5 with auto, output 1 pinned by crossed limits with an explicit lnp1.
  const auto kinds =
      OutputTransformer::select({Kind::Auto, Kind::Lnp1}, s, nullptr, limitsOptions("[5, 3]", "[5, 1]"), &log, nullptr);
  EXPECT_EQ(std::vector<Kind>({Kind::None, Kind::None}), kinds);
  ASSERT_EQ(4u, log.lines.size());
  EXPECT_EQ("Output #0 is bounded to 5, output transformation is ignored.", log.lines[0]);
  EXPECT_EQ(RecordingLog::Warn, log.levels[0]);
  EXPECT_EQ("Output #1 is bounded to 2, output transformation is ignored.", log.lines[1]);
  EXPECT_EQ("Selecting a prior transformation of the output part of the training dataset.", log.lines[2]);
  EXPECT_EQ(RecordingLog::Info, log.levels[2]);
  EXPECT_EQ("The following output transformations are selected: [none, none]", log.lines[3]);

  // One output, explicit lnp1 on [5, 5]: the singular summary although nothing asked for auto.
  RecordingLog single;
  const Sample one = sampleOf(100, 2, {[](int64_t r, const double*) { return static_cast<double>(r); }});
  opt::OptionsMap debug = limitsOptions("5", "5");
  debug["/HDA/HDA/~DefaultLoggingLevel"] = opt::OptionValue(std::string("debug"));
  EXPECT_EQ(std::vector<Kind>({Kind::None}),
            OutputTransformer::select({Kind::Lnp1}, one, nullptr, debug, &single, nullptr));
  ASSERT_EQ(3u, single.lines.size());
  EXPECT_EQ(RecordingLog::Debug, single.levels[1]);
  EXPECT_EQ("The following output transformation is selected: [none]", single.lines[2]);
}

TEST(TransformationSelection, ConstantOutputsAndTheSampleSizeRule) {
  RecordingLog log;
  const Sample constant = sampleOf(100, 2, {[](int64_t, const double*) { return 7.0; }});
  EXPECT_EQ(std::vector<Kind>({Kind::None}),
            OutputTransformer::select({Kind::Auto}, constant, nullptr, {}, &log, nullptr));
  EXPECT_EQ(std::vector<std::string>({"Selecting a prior transformation of the output part of the training dataset.",
                                      "The following output transformation is selected: [none]"}),
            log.lines);

  // 40 points of 3 inputs: every auto output is decided by its limits alone.
  const auto exponential = [](int64_t r, const double*) { return exponentialQuantile(r, 40); };
  const Sample small = sampleOf(40, 3, {exponential, exponential, exponential});
  RecordingLog tooSmall;
  EXPECT_EQ(std::vector<Kind>({Kind::Logit, Kind::Log, Kind::None}),
            OutputTransformer::select({Kind::Auto, Kind::Auto, Kind::Auto}, small, nullptr,
                                      limitsOptions("[0, 0, -inf]", "[100, inf, inf]"), &tooSmall, nullptr));
  EXPECT_EQ(
      std::vector<std::string>({"Selecting a prior transformation of the output part of the training dataset.",
                                "Sample size is too small for selection of output transformation type: 40 < 50."}),
      tooSmall.lines);
  RecordingLog wide;
  OutputTransformer::select({Kind::Auto}, sampleOf(60, 30, {exponential}), nullptr, {}, &wide, nullptr);
  EXPECT_EQ("Sample size is too small for selection of output transformation type: 60 < 62.", wide.lines.back());

  EXPECT_TRUE(OutputTransformer::select({}, Sample(), nullptr, {}, &log, nullptr).empty());
  try {
    OutputTransformer::select({Kind::Auto}, sampleOf(10, 1, {exponential, exponential}), nullptr, {}, nullptr, nullptr);
    ADD_FAILURE();
  } catch (const ex::WrongOptionException& e) {
    EXPECT_EQ("Invalid output transformation option vector length: 1 (2 expected)",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

TEST(TransformationSelection, DistributionsAndPolynomialFitsDecide) {
  const int64_t n = 200;
  // Input 0 of point r is an exponential quantile, input 1 a plain grid.
  Sample s = sampleOf(n, 2, {});
  for (int64_t r = 0; r < n; ++r) {
    s.inputs(r, 0) = exponentialQuantile(r, n);
    s.inputs(r, 1) = static_cast<double>((r * 37) % n) / 10.0;
  }
  const auto with = [&](const std::vector<std::function<double(const double*)>>& f) {
    Sample t = s;
    t.outputs = linalg::Matrix(n, static_cast<int64_t>(f.size()));
    for (int64_t r = 0; r < n; ++r)
      for (std::size_t k = 0; k < f.size(); ++k) t.outputs(r, static_cast<int64_t>(k)) = f[k](s.inputs.rowPtr(r));
    return t;
  };
  // An exponential output of no polynomial form gets the logarithm its limits allow; the
  // same values as an exact linear or quadratic function of the inputs get none.
  const auto noisyExponential = [](const double* x) { return x[0] * (1.0 + 0.01 * std::sin(7.0 * x[1])); };
  const Sample outputs = with({noisyExponential, noisyExponential, [](const double* x) { return 2 * x[0]; },
                               [](const double* x) { return x[0] * x[0] + 0.5 * x[0] * x[1]; }});
  RecordingLog log;
  const auto kinds =
      OutputTransformer::select({Kind::Auto, Kind::Auto, Kind::Auto, Kind::Auto}, outputs, nullptr,
                                limitsOptions("[-inf, 0, -inf, -1]", "[inf, inf, inf, 1e6]"), &log, nullptr);
  EXPECT_EQ(std::vector<Kind>({Kind::Lnp1, Kind::Log, Kind::None, Kind::None}), kinds);
  EXPECT_EQ("The following output transformations are selected: [lnp1, lnp1, none, none]", log.lines.back());

  // A column of zeros inside finite limits: not constant by the range test, logit by the
  // limits, then none through its zero threshold.
  const Sample zeros = with({[](const double*) { return 0.0; }});
  EXPECT_EQ(std::vector<Kind>({Kind::None}),
            OutputTransformer::select({Kind::Auto}, zeros, nullptr, limitsOptions("-1", "1"), nullptr, nullptr));
  // Both limits finite and no polynomial form: logit.
  const Sample curved = with({[](const double* x) { return std::exp(0.3 * x[0]) + std::sin(x[1]); }});
  EXPECT_EQ(std::vector<Kind>({Kind::Logit}),
            OutputTransformer::select({Kind::Auto}, curved, nullptr, limitsOptions("-10", "1e9"), nullptr, nullptr));
  // All inputs constant: whatever is still undecided becomes none.
  Sample flat = curved;
  flat.inputs = linalg::Matrix(n, 2, 1.5);
  EXPECT_EQ(std::vector<Kind>({Kind::None}),
            OutputTransformer::select({Kind::Auto}, flat, nullptr, limitsOptions("-10", "1e9"), nullptr, nullptr));
}

TEST(TransformationSelection, WeightedFitsUseTheWeightedSums) {
  const int64_t n = 120;
  Sample s = sampleOf(n, 2, {[](int64_t, const double* x) { return 3 * x[0] - x[1] + 2; }});
  std::vector<bool> flags = {false};
  // Unit weights agree with no weights.
  s.supplementary.weights = linalg::Vector(n, 1.0);
  markPolynomialOutputs(s, flags, {});
  EXPECT_TRUE(flags[0]);
  // Points of weight zero do not count: an output linear on the others is reproduced.
  for (int64_t r = 0; r < n; r += 10) {
    s.outputs(r, 0) += 50.0;
    s.supplementary.weights[r] = 0.0;
  }
  for (int64_t r = 1; r < n; r += 10) s.supplementary.weights[r] = 3.0;
  flags = {false};
  markPolynomialOutputs(s, flags, {});
  EXPECT_TRUE(flags[0]);
  // The same outliers with unit weights spoil both fits.
  s.supplementary.weights = linalg::Vector();
  flags = {false};
  markPolynomialOutputs(s, flags, {});
  EXPECT_FALSE(flags[0]);
}

TEST(TransformationSelection, ChunksOfParallelLoops) {
  EXPECT_EQ(0, parallelChunkSize(0, 5, 32));
  // Few items: one chunk.
  EXPECT_EQ(10, parallelChunkSize(10, 0, 32));
  // Without a cost the unit is 8: 1000 items into 32 chunks of ceil(1000 / 32) = 32.
  EXPECT_EQ(32, parallelChunkSize(1000, 0, 32));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
