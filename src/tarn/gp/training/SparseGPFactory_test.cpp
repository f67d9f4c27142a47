// The sparse factory: a trained sparse model over Kennard-Stone base points that predicts
// the function, the seed it reports, the options it turns off, the base-point order and
// its tuning away from constant columns, the noise of the extra points, and the refusals.

#include "tarn/gp/training/SparseGPFactory.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/common/training/SubsampleSelection.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace go = gp_options;
using linalg::IndexVector;
using linalg::Matrix;
using toolbox::options::OptionsMap;

// Varies with both inputs, and the product term ties them together, so neither input column nor
// the output is constant over a random sample. The values carry no noise.
double smooth(double x, double y) { return std::sin(2.0 * x) + 0.5 * std::cos(3.0 * y) + x * y; }

// The generator is seeded by the caller, so equal arguments give equal points within a build. Each
// row draws x and then y in separate statements, which fixes the draw order; a longer sample with
// the same seed starts with the same rows.
Sample smoothSample(int64_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Sample s;
  s.inputs = Matrix(n, 2);
  s.outputs = Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    s.inputs(i, 0) = u(g);
    s.inputs(i, 1) = u(g);
    s.outputs(i, 0) = smooth(s.inputs(i, 0), s.inputs(i, 1));
  }
  return s;
}

// The seed option is left out on purpose, so tests that need another seed must add it. Error
// predictors are switched on because the first test asks the trained model for one.
OptionsMap basePoints(int count) {
  OptionsMap o;
  o[go::NumberOfBasePoints.name()] = count;
  o[training_options::ErrorPredictors.name()] = true;
  return o;
}

TEST(SparseGPFactory, TrainsASparseModelOverTheBasePoints) {
  const Sample sample = smoothSample(300, 3);
  const OptionsMap options = basePoints(60);
  OptionsMap effective;
  std::unique_ptr<SomeFunction> model(SparseGPFactory::create(sample, options, nullptr, effective));
  const auto* gp = dynamic_cast<const GPFunction*>(model.get());
  ASSERT_NE(gp, nullptr);
  // The calculator stays owned by the model function; this pointer is only borrowed and is valid
  // while the model lives.
  const auto* sparse = dynamic_cast<const SparseGPCalculator*>(gp->calculator().get());
  ASSERT_NE(sparse, nullptr);
  // 300 points split into 60 base and 240 extra ones. Points are kept one per row, but training
  // values one per column, hence rows here and cols for the values.
  EXPECT_EQ(sparse->trainPoints.rows, 60);
  EXPECT_EQ(sparse->extraPoints.rows, 240);
  EXPECT_EQ(sparse->extraTrainingValues.cols, 240);
  // Exact equality is meant: the noise level is taken over from the base model together with the
  // other covariance parameters, not estimated again.
  EXPECT_EQ(sparse->basePointsLogNoiseSigma, sparse->covarianceParameters.logNoiseStd);
  EXPECT_TRUE(gp->hasErrorPredictor());
  // The default seed is reported as it is: nothing written.
  EXPECT_TRUE(effective.empty());
  // Held-out points: the error stays far below the spread of the function.
  const Sample test = smoothSample(200, 99);
  double squares = 0.0;
  for (int64_t i = 0; i < test.inputs.rows; ++i) {
    double f = 0.0;
    ASSERT_TRUE(model->calc(test.inputs.rowPtr(i), 1, &f, 1, nullptr, 0, GradientFMajor));
    squares += (f - test.outputs(i, 0)) * (f - test.outputs(i, 0));
  }
  // A root mean square error: over 200 points the squared errors may sum to less than 200 * 0.02 *
  // 0.02 = 0.08.
  EXPECT_LT(std::sqrt(squares / static_cast<double>(test.inputs.rows)), 0.02);

  // A zero seed draws one of 31 bits and reports it.
  OptionsMap drawn = options;
  drawn[go::SparseSeedValue.name()] = 0;
  OptionsMap reported;
  // The model is freed at once, as only the reported options matter here.
  std::unique_ptr<SomeFunction>(SparseGPFactory::create(sample, drawn, nullptr, reported));
  // The key must be checked before its value: reading an absent option yields its default, here a
  // positive seed, so the next check alone would pass even if nothing had been reported.
  ASSERT_EQ(reported.count(go::SparseSeedValue.name()), 1u);
  EXPECT_GT(go::SparseSeedValue.readAndValidate(reported), 0);
}

TEST(SparseGPFactory, OptionsTheSparseModelCannotHonourAreTurnedOff) {
  struct Case {
    const char* name;
    // A case sets only the options it is about. An unset trend reads back as Auto, which is why
    // the exact-fit rows expect Auto while the rows that lose a trend expect None.
    OptionsMap given;
    bool exactFit;
    go::GPTrendType trend;
    std::vector<std::string> warnings;
  };
  // Both texts are compared whole with the logged lines, so a change of wording in the factory has
  // to be repeated here.
  const std::string interpolation = "The sparse GP model doesn't support interpolation";
  const std::string trends = "The sparse GP model doesn't support neither HDA nor linear trends";
  const Case cases[] = {
      {"exact fit", {{training_options::ExactFitMode.name(), true}}, false, go::GPTrendType::Auto, {interpolation}},
      {"nothing to change", {{training_options::ExactFitMode.name(), false}}, false, go::GPTrendType::Auto, {}},
      {"linear trend", {{go::Trend.name(), std::string("Linear")}}, false, go::GPTrendType::None, {trends}},
      {"automatic trend with the approximator", {{go::UseHDA.name(), true}}, false, go::GPTrendType::None, {trends}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, because adjustOptions edits the map in place and the cases are const.
    OptionsMap o = c.given;
    // Declared before the callback, which is given its address and must not outlive it.
    model::testing::RecordingLog log;
    SparseGPFactory::adjustOptions(o, std::make_shared<ProgressCallback>(&log, nullptr));
    EXPECT_EQ(training_options::ExactFitMode.readAndValidate(o), c.exactFit);
    EXPECT_EQ(go::Trend.readAndValidate(o), c.trend);
    // Compares number, order and text of the warnings; an empty list demands that nothing is
    // logged.
    EXPECT_EQ(log.lines, c.warnings);
  }
}

TEST(SparseGPFactory, BasePointsComeFirstInAscendingOrder) {
  const Sample sample = smoothSample(40, 5);
  const OptionsMap options = basePoints(12);
  const SplittedDataset dataset;
  SparseGPFactory factory(options, nullptr, dataset);
  SparseGPFactory::LearningSample learning;
  learning.inputs = sample.inputs;
  learning.outputs = sample.outputs;
  const int64_t w = factory.selectBasePoints(learning);
  // The bounds of subarray are inclusive, so 0 to 39 covers all 40 rows; each matrix is a single
  // input column, and together they hand the selection both inputs.
  const Matrix first = sample.inputs.subarray(0, 39, 0, 0), last = sample.inputs.subarray(0, 39, 1, 1);
  std::vector<int64_t> chosen;
  const IndexVector selected = selectSubsampleKennardStone(12, first, last);
  for (int64_t i = 0; i < selected.size; ++i) chosen.push_back(selected[i]);
  // The factory keeps its base points in ascending sample order, whatever order the selection
  // returns them in. The binary search below also needs sorted data.
  std::sort(chosen.begin(), chosen.end());
  ASSERT_EQ(w, static_cast<int64_t>(chosen.size()));
  // Builds the whole expected pivot: chosen indices ascending, then the rest ascending. With 5
  // points and 3 and 1 chosen, it would be 1, 3, 0, 2, 4.
  std::vector<int64_t> expected = chosen;
  for (int64_t i = 0; i < 40; ++i)
    if (!std::binary_search(chosen.begin(), chosen.end(), i)) expected.push_back(i);
  std::vector<int64_t> got(factory.pivot.data, factory.pivot.data + factory.pivot.size);
  EXPECT_EQ(got, expected);
  // The options name no seed, so this is the default of the seed option.
  EXPECT_EQ(factory.seed, 15313u);
  // The base set of a smooth sample has no constant column: the tuning keeps the order.
  factory.prepareForTrain(learning);
  std::vector<int64_t> tuned(factory.pivot.data, factory.pivot.data + factory.pivot.size);
  EXPECT_EQ(tuned, expected);
  // Row p of the base points must be sample row expected[p] after normalization. The comparison
  // can be exact because the factory's own normalizer is applied to the same raw row.
  for (int64_t p = 0; p < w; ++p) {
    double z[2];
    factory.inputNormalizer->apply(sample.inputs.rowPtr(expected[static_cast<std::size_t>(p)]), 1, z, 1);
    EXPECT_EQ(factory.trainPoints(p, 1), z[1]);
  }
}

// A factory whose base and extra points are the given normalized rows (one output).
struct Tuning {
  // Member order matters: the factory keeps pointers to the options and the dataset, so both must
  // be built before it and destroyed after it. The count of 2 need not match the rows a case sets,
  // since setPoints replaces the matrices directly.
  OptionsMap options = basePoints(2);
  SplittedDataset dataset;
  SparseGPFactory factory{options, nullptr, dataset};
};

// Puts the factory in the state the tuning works on, without running prepareForTrain. The base
// must hold at least one row, as its first row gives the width, and no row may be shorter than
// that.
void setPoints(SparseGPFactory& f, const std::vector<std::vector<double>>& base,
               const std::vector<std::vector<double>>& extra) {
  const int64_t w = static_cast<int64_t>(base.size()), r = static_cast<int64_t>(extra.size());
  const int64_t d = static_cast<int64_t>(base[0].size());
  f.trainPoints = Matrix(w, d);
  f.extraPoints = r > 0 ? Matrix(r, d) : Matrix();
  for (int64_t p = 0; p < w; ++p)
    for (int64_t j = 0; j < d; ++j) f.trainPoints(p, j) = base[p][j];
  for (int64_t p = 0; p < r; ++p)
    for (int64_t j = 0; j < d; ++j) f.extraPoints(p, j) = extra[p][j];
  f.trainValues = Matrix(1, w);
  f.extraTrainingValues = r > 0 ? Matrix(1, r) : Matrix();
  // Each output value equals the point's starting index: with two base and two extra points, the
  // base gets 0 and 1, the extras 2 and 3. A value thus shows which point a column belongs to
  // after exchanges.
  for (int64_t p = 0; p < w; ++p) f.trainValues(0, p) = static_cast<double>(p);
  for (int64_t p = 0; p < r; ++p) f.extraTrainingValues(0, p) = static_cast<double>(w + p);
  f.pivot = IndexVector(w + r);
  for (int64_t i = 0; i < w + r; ++i) f.pivot[i] = i;
}

TEST(SparseGPFactory, TuningExchangesBasePointsAwayFromConstantColumns) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> base, extra;
    // Expected order after tuning. In the two-level case index 4 is the second extra row, the
    // first with level 1 in input 0, so positions 0 and 4 trade places. In the last case 0 trades
    // with 2, which frees input 0, then 1 with 3, which frees input 1.
    std::vector<int64_t> pivot;
  };
  const Case cases[] = {
      {"no constant column: nothing moves", {{0, 1}, {1, 0}, {0.5, 0.5}}, {{0.2, 0.7}}, {0, 1, 2, 3}},
      // Every base point on level 0 of input 0: the first base point goes for the first
      // extra point of the other level.
      {"a two-level input", {{0, 0.1}, {0, 0.9}, {0, 0.5}}, {{0, 0.3}, {1, 0.4}, {1, 0.6}}, {4, 1, 2, 3, 0, 5}},
      // Two constant inputs fixed by two exchanges, the last with the only candidate left:
      // the base set is accepted, as no constant input remains.
      {"the last exchange removes the last constant input", {{0, 0}, {0, 0}}, {{1, 0}, {0, 1}}, {2, 3, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tuning t;
    setPoints(t.factory, c.base, c.extra);
    // Output values tell the points apart and are never constant.
    EXPECT_NO_THROW(t.factory.validateAndTunePivoting());
    std::vector<int64_t> got(t.factory.pivot.data, t.factory.pivot.data + t.factory.pivot.size);
    EXPECT_EQ(got, c.pivot);
    // The pivot alone could be right while the data stayed behind; this checks that the outputs
    // moved together with it.
    for (std::size_t p = 0; p < c.base.size(); ++p)
      EXPECT_EQ(t.factory.trainValues(0, static_cast<int64_t>(p)), static_cast<double>(got[p]));
  }
}

TEST(SparseGPFactory, ConstantInputsNoExchangeRemovesRefuseTheBaseSet) {
  // The only candidate would fix input 0 but make input 1 constant: no exchange is made.
  Tuning t;
  // Input 0 is 0 in the whole base. Putting the extra row in the first position would give rows
  // (1,1), (0,1), (0,1), where input 1 is 1 throughout.
  setPoints(t.factory, {{0, 0}, {0, 1}, {0, 1}}, {{1, 1}});
  try {
    t.factory.validateAndTunePivoting();
    ADD_FAILURE();
  } catch (const ex::WrongOptionException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e),
              "The number of base points for Sparse GP technique is too small.");
  }
  // Without extra points no pass runs, whatever the base set holds.
  Tuning none;
  // Input 0 is constant here too, yet nothing may be thrown, because there is no point to exchange
  // with.
  setPoints(none.factory, {{0, 0}, {0, 1}}, {});
  EXPECT_NO_THROW(none.factory.validateAndTunePivoting());
}

TEST(SparseGPFactory, NoiseOfTheExtraPointsFollowsTheBasePoints) {
  const Sample sample = smoothSample(60, 7);
  const OptionsMap options = basePoints(20);
  Matrix noise(60, 1);
  // The variances cycle through 1e-4, 2e-4 and 3e-4, so neighbouring points differ and a mix-up in
  // their order shows.
  for (int64_t i = 0; i < 60; ++i) noise(i, 0) = 1e-4 * static_cast<double>(1 + i % 3);
  std::unique_ptr<SparseGPFactory> f(
      SparseGPFactory::train(sample.inputs, nullptr, sample.outputs, nullptr, noise, options, nullptr));
  ASSERT_EQ(f->extraKnownNoiseVariances.rows, 1);
  ASSERT_EQ(f->extraKnownNoiseVariances.cols, 40);
  ASSERT_EQ(f->knownNoiseVariance.cols, 20);
  // Outputs are divided by the deviation, so their variances are divided by its square: with a
  // deviation of 0.5, a variance of 2e-4 becomes 8e-4.
  const double deviation = f->outputNormalizer->deviation()[0];
  for (int64_t j = 0; j < 40; ++j)
    EXPECT_DOUBLE_EQ(f->extraKnownNoiseVariances(0, j), noise(f->pivot[20 + j], 0) / (deviation * deviation));
  for (int64_t j = 0; j < 20; ++j)
    EXPECT_DOUBLE_EQ(f->knownNoiseVariance(0, j), noise(f->pivot[j], 0) / (deviation * deviation));

  // Noise given at extra points only: the base model has none, and neither has the model.
  const IndexVector base =
      selectSubsampleKennardStone(20, sample.inputs.subarray(0, 59, 0, 0), sample.inputs.subarray(0, 59, 1, 1));
  Matrix partial(60, 1, 1e-4);
  // NaN marks a point without given noise. The set is recomputed with the same selection the
  // factory uses, so the gaps fall on the base points as long as the tuning exchanges none.
  for (int64_t i = 0; i < base.size; ++i) partial(base[i], 0) = std::nan("");
  std::unique_ptr<SparseGPFactory> g(
      SparseGPFactory::train(sample.inputs, nullptr, sample.outputs, nullptr, partial, options, nullptr));
  EXPECT_EQ(g->knownNoiseVariance.rows, 0);
  EXPECT_EQ(g->extraKnownNoiseVariances.rows, 0);
}

TEST(SparseGPFactory, Refusals) {
  const OptionsMap options = basePoints(20);
  OptionsMap effective;
  Sample one = smoothSample(1, 1);
  // One point: the constant model of the sample, as the plain GP gives.
  std::unique_ptr<SomeFunction> constant(SparseGPFactory::create(one, options, nullptr, effective));
  ASSERT_TRUE(constant);
  EXPECT_TRUE(isConstantModel(*constant));
  try {
    SparseGPFactory::train(one.inputs, nullptr, one.outputs, nullptr, Matrix(), options, nullptr);
    ADD_FAILURE();
  } catch (const ex::GeneralAlgorithmError& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e),
              "Train dataset contains one point only. Constant model will be created and approximation accuracy "
              "wouldn't be evaluated");
  }
  const Sample sample = smoothSample(30, 2);
  // 30 input rows against 29 output rows: the mismatch must be refused.
  EXPECT_THROW(SparseGPFactory::create(Sample{sample.inputs, Matrix(29, 1), {}}, options, nullptr, effective),
               ex::WrongArgumentException);
  const SplittedDataset dataset;
  SparseGPFactory factory(options, nullptr, dataset);
  SparseGPFactory::LearningSample learning;
  learning.inputs = sample.inputs;
  learning.outputs = sample.outputs;
  // The noise matrix itself has a fitting shape, so the refusal can only come from the flag set
  // next.
  learning.outputNoiseVariance = Matrix(30, 1, 0.01);
  learning.noiseVarianceNormalized = true;
  try {
    factory.prepareForTrain(learning);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e),
              "SparseGP can't use already normalized output noise variance matrix");
  }
  // The 30-row noise and its normalized flag are still set, so the expected message also pins the
  // order of the checks: the number of points is tested before the noise.
  learning.inputs = Matrix(1, 2, 0.5);
  learning.outputs = Matrix(1, 1, 0.5);
  try {
    factory.prepareForTrain(learning);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), "The number of vectors (1) in the dataset given is too small");
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
