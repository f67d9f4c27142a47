// The sample utilities of the trainers: ambiguous points, the pivoted copy, the diagonal
// regularization and the dataset checks with their texts; stacking, the constant model,
// and the reuse of an initial model (compatibility, stacking, weights as noise).

#include "tarn/gp/training/GPUtilities.h"

#include "linalg/Exceptions.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/BasicSigmoidsCollection.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
namespace ex = ::qv::toolbox::exception;
using testing::makeCalculator;
using testing::ModelRecipe;

// Runs f and returns the message attached to a WrongArgumentException. A normal return yields the
// marker text "no exception", so a check that did not fire shows up as a readable mismatch. An
// exception that is not a WrongArgumentException passes through and fails the test.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "no exception";
}

// Builds an n x 1 matrix: n points in rows with a single coordinate, the layout the tests pass
// with a transposed flag of false.
Matrix column(std::initializer_list<double> v) {
  Matrix m(static_cast<int64_t>(v.size()), 1);
  int64_t i = 0;
  for (double x : v) m(i++, 0) = x;
  return m;
}

// Points 0 and 2 share the input 0 while their outputs are 0 and 1, which makes them the
// contradictory pair for tiny input tolerances.
TEST(GPUtilities, AmbiguousPoints) {
  const Matrix x = column({0.0, 1.0, 0.0}), y = column({0.0, 5.0, 1.0});
  struct Case {
    double xTolerance, yTolerance;
    bool want;
  };
  // Both comparisons are strict. The coincident pair has input distance 0 and output distance 1: 0
  // < 1e-12 and 1 > 0.5 is ambiguous, 1 > 1.0 is not, and 0 < 0.0 fails, so a zero input tolerance
  // finds nothing. With tolerances 2 and 4, points 0 and 1 decide: input distance 1 < 2, output
  // distance 5 > 4.
  const Case cases[] = {{1e-12, 0.5, true}, {1e-12, 1.0, false}, {0.0, 0.5, false}, {2.0, 4.0, true}};
  for (const auto& c : cases) EXPECT_EQ(hasAmbiguousPoints(x, false, c.xTolerance, y, false, c.yTolerance), c.want);
  // Points in columns.
  Matrix xt(1, 3), yt(1, 3);
  for (int64_t i = 0; i < 3; ++i) {
    xt(0, i) = x(i, 0);
    yt(0, i) = y(i, 0);
  }
  // The same three points must give the same answer when the flags say that points lie in columns;
  // read as rows, each matrix would be one point with three coordinates and no pair to compare.
  EXPECT_TRUE(hasAmbiguousPoints(xt, true, 1e-12, yt, true, 0.5));
  // Either tolerance is refused with the same text, which quotes the bad value: here the input
  // tolerance is negative, below the output tolerance is NaN.
  EXPECT_EQ(messageOf([&] { hasAmbiguousPoints(x, false, -1, y, false, 1); }), "Invalid distance value: -1");
  EXPECT_EQ(messageOf([&] { hasAmbiguousPoints(x, false, 1, y, false, std::nan("")); }), "Invalid distance value: nan");
  // Both tolerances are valid here, so the exception comes from the point counts, 3 inputs against
  // 2 outputs.
  EXPECT_EQ(messageOf([&] {
              hasAmbiguousPoints(x, false, 1, column({1, 2}), false, 1);
            }),
            "The number of vectors in the input dataset 3 doesn't match number of vectors in the output dataset 2");
}

TEST(GPUtilities, PivotedCopyAndRegularization) {
  // Each element encodes its own place as 10 * row + column, so a copied value tells where it came
  // from: 21 is row 2, column 1.
  Matrix source(3, 2);
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j < 2; ++j) source(i, j) = static_cast<double>(10 * i + j);
  // The pivot has fewer entries than the source has points: target row 0 takes source row 2 and
  // target row 1 takes source row 0, while source row 1 is left out.
  linalg::IndexVector pivot(2);
  pivot[0] = 2;
  pivot[1] = 0;
  Matrix target(2, 2), targetT(2, 2);
  copyPivotedSample(source, false, target, false, pivot);
  EXPECT_EQ(target(0, 1), 21);
  EXPECT_EQ(target(1, 0), 0);
  // With a transposed target a point becomes a column, so coordinate 1 of the first copied point
  // (21) moves from element (0, 1) to element (1, 0).
  copyPivotedSample(source, false, targetT, true, pivot);
  EXPECT_EQ(targetT(1, 0), 21);
  // Copying no points is valid: an empty pivot with a default-constructed target must pass the
  // checks without an exception.
  Matrix empty;
  copyPivotedSample(source, false, empty, false, linalg::IndexVector());
  // Three target rows against two pivot entries: the target must have exactly one point per pivot
  // entry, since a spare row would keep its old contents.
  Matrix tooMany(3, 2);
  EXPECT_THROW(copyPivotedSample(source, false, tooMany, false, pivot), linalg::UnconformedDimensions);
  // Every pivot entry is checked against the source, not only their count.
  pivot[1] = 3;
  // The source has rows 0 to 2, so 3 is the first index past the end; the negative index below
  // covers the other side of the range.
  EXPECT_THROW(copyPivotedSample(source, false, target, false, pivot), linalg::IndexOutOfBounds);
  pivot[1] = -1;
  EXPECT_THROW(copyPivotedSample(source, false, target, false, pivot), linalg::IndexOutOfBounds);

  // Starting from all ones, a factor of -1 turns the diagonal to 0 and must leave the other
  // elements at 1. A negative factor is accepted; only NaN is refused.
  Matrix m(2, 2, 1.0);
  regularizeMatrix(m, -1.0);
  EXPECT_EQ(m(0, 0), 0.0);
  EXPECT_EQ(m(0, 1), 1.0);
  // A matrix that is not square is refused by a different exception type than a bad factor, hence
  // EXPECT_THROW here and messageOf below.
  Matrix wide(2, 3);
  EXPECT_THROW(regularizeMatrix(wide, 1.0), linalg::UnconformedDimensions);
  EXPECT_EQ(messageOf([&] { regularizeMatrix(m, std::nan("")); }), "Invalid regularization factor: nan");
}

TEST(GPUtilities, DatasetChecks) {
  toolbox::options::OptionsMap options;
  // Points 0 and 1 share the input 0 but have outputs 0 and 1, so this one sample serves both as
  // acceptable without exact fit and as ambiguous with it.
  const Matrix x = column({0.0, 0.0, 1.0}), y = column({0.0, 1.0, 2.0});
  checkDataset(x, y, options);  // coincident inputs pass without exact fit
  EXPECT_EQ(messageOf([&] {
              checkDataset(x, column({1, 2}), options);
            }),
            "The number of vectors in the input dataset 3 doesn't match number of vectors in the output dataset 2");
  // The counts agree at 1 and 1, so the count comparison passes and the minimum size is what
  // refuses the sample. Two points, tried next, are the smallest size accepted.
  EXPECT_EQ(messageOf([&] { checkDataset(column({1}), column({2}), options); }),
            "The number of vectors (1) in the dataset given is too small");
  checkDataset(column({1, 2}), column({2, 3}), options);
  // An exact fit cannot pass through two different outputs at one input, so the sample accepted at
  // the top of this test is now refused.
  options[training_options::ExactFitMode.name()] = std::string("true");
  EXPECT_EQ(messageOf([&] { checkDataset(x, y, options); }), "Train dataset contains ambiguous points");
  // Distinct inputs still pass in exact-fit mode, which shows that the mode itself does not refuse
  // a sample.
  checkDataset(column({0.0, 1.0}), column({0.0, 1.0}), options);
}

TEST(GPUtilities, NormalizerAndConstantOutputs) {
  // Column 0 runs 0, 1, 2 and column 1 is constantly 5. The normalizer therefore has size 2 but
  // uses only 1 column. Column 0 has mean 1 and squared deviations 1 + 0 + 1 = 2, so its deviation
  // is sqrt(2 / 2) = 1; a divisor of 3 would give about 0.82.
  Matrix data(3, 2);
  for (int64_t i = 0; i < 3; ++i) {
    data(i, 0) = static_cast<double>(i);
    data(i, 1) = 5.0;
  }
  auto N = createDataNormalizer(nullptr, data, false, linalg::Vector());
  ASSERT_EQ(N->size(), 2);
  EXPECT_EQ(N->usedSize(), 1);
  EXPECT_DOUBLE_EQ(N->mean()[0], 1.0);
  EXPECT_DOUBLE_EQ(N->deviation()[0], 1.0);  // divisor n - 1
  Matrix transposed(2, 3);
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j < 2; ++j) transposed(j, i) = data(i, j);
  // Points now lie in columns, so entry 1 of the mean belongs to matrix row 1, the constant 5.
  // Averaging over the wrong direction would give a mean of three entries instead of two.
  EXPECT_DOUBLE_EQ(createDataNormalizer(nullptr, transposed, true, linalg::Vector())->mean()[1], 5.0);
  // A normalizer passed in comes back as the same object, whatever the data are; the comparison is
  // between pointers, not contents.
  EXPECT_EQ(createDataNormalizer(N, transposed, true, linalg::Vector()), N);

  model::testing::RecordingLog log;
  toolbox::options::OptionsMap options;
  // The normalizer already has a constant output here, but without the error-predictor option
  // there are no accuracy estimates to miss, so nothing is logged.
  warnConstantOutputs(options, *N, &log);
  EXPECT_TRUE(log.lines.empty());
  options[training_options::ErrorPredictors.name()] = std::string("true");
  warnConstantOutputs(options, *N, &log);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "Some output columns are constant. Approximation accuracy wouldn't be evaluated for these columns");
  EXPECT_EQ(log.levels[0], vex::qx::ILog::Warn);
  // Only the varying column is kept, so the normalizer uses all of its outputs and the log stays
  // at the one line written before.
  warnConstantOutputs(options, *createDataNormalizer(nullptr, data.subarray(0, 2, 0, 0), false, linalg::Vector()),
                      &log);
  EXPECT_EQ(log.lines.size(), 1u);
  // Option and constant output would both call for the warning here, so this call reaches the
  // point of logging and must cope with a null log.
  warnConstantOutputs(options, *N, nullptr);
}

// Builds a sample from nested lists: the outer index is the point, the inner one the coordinate.
// Both lists need at least one row, because the widths come from the first row, and later rows
// must not be longer than it. The point counts of x and y are not compared, and no supplementary
// data are set.
Sample sampleOf(const std::vector<std::vector<double>>& x, const std::vector<std::vector<double>>& y) {
  Sample s;
  s.inputs = Matrix(static_cast<int64_t>(x.size()), static_cast<int64_t>(x.front().size()));
  s.outputs = Matrix(static_cast<int64_t>(y.size()), static_cast<int64_t>(y.front().size()));
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < x[i].size(); ++j) s.inputs(static_cast<int64_t>(i), static_cast<int64_t>(j)) = x[i][j];
  for (std::size_t i = 0; i < y.size(); ++i)
    for (std::size_t j = 0; j < y[i].size(); ++j) s.outputs(static_cast<int64_t>(i), static_cast<int64_t>(j)) = y[i][j];
  return s;
}

linalg::Vector vec(std::initializer_list<double> v) {
  linalg::Vector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (double x : v) r[i++] = x;
  return r;
}

// The first sample carries only weights and the second only noise variances, so that stacking has
// to fill the gap on both sides.
TEST(GPUtilities, StackingSamples) {
  Sample a = sampleOf({{1}, {2}, {3}}, {{10}, {20}, {30}});
  a.supplementary.weights = vec({1, 2, 3});
  Sample b = sampleOf({{4}, {5}}, {{40}, {50}});
  b.supplementary.outputNoiseVariance = column({0.5, 0.25});
  const Sample empty;

  // A null filter keeps all points: rows 0 to 2 come from a, rows 3 and 4 from b.
  const Sample both = stackSamples(a, b, nullptr);
  ASSERT_EQ(5, both.inputs.rows);
  EXPECT_EQ(4.0, both.inputs(3, 0));
  EXPECT_EQ(30.0, both.outputs(2, 0));
  // Weights of a, NaN for b; noise NaN for a, b's own.
  EXPECT_EQ(3.0, both.supplementary.weights[2]);
  EXPECT_TRUE(std::isnan(both.supplementary.weights[3]));
  EXPECT_TRUE(std::isnan(both.supplementary.outputNoiseVariance(0, 0)));
  EXPECT_EQ(0.25, both.supplementary.outputNoiseVariance(4, 0));

  // An empty sample has no widths that could agree with the other one's, so the width checks must
  // not refuse it on either side.
  EXPECT_EQ(2, stackSamples(empty, b, nullptr).inputs.rows);
  EXPECT_EQ(3, stackSamples(a, empty, nullptr).inputs.rows);
  // The filter applies to the first sample alone: refusing everything still leaves the two points
  // of b, and accepting everything gives 3 + 2 = 5.
  EXPECT_EQ(2, stackSamples(a, b, [](int64_t) { return false; }).inputs.rows);
  EXPECT_EQ(5, stackSamples(a, b, [](int64_t) { return true; }).inputs.rows);
  // The filter receives the row number in the first sample. Dropping row 1 moves the point 3 from
  // row 2 to row 1, and its weight 3 must move with it.
  const Sample odd = stackSamples(a, b, [](int64_t i) { return i != 1; });
  ASSERT_EQ(4, odd.inputs.rows);
  EXPECT_EQ(3.0, odd.inputs(1, 0));
  EXPECT_EQ(3.0, odd.supplementary.weights[1]);
  // A filter over a sample stacked onto nothing keeps the first sample's widths.
  const Sample alone = stackSamples(a, empty, [](int64_t i) { return i == 2; });
  ASSERT_EQ(1, alone.inputs.rows);
  EXPECT_EQ(30.0, alone.outputs(0, 0));

  Sample wide = sampleOf({{4}}, {{1, 2}});
  EXPECT_EQ("Cannot stack samples with the different dimensionality of the output part: 1 != 2",
            messageOf([&] { stackSamples(a, wide, nullptr); }));
  // The weight vector has one entry for two points, which makes the second sample inconsistent in
  // itself, although its widths agree with those of a.
  Sample broken = b;
  broken.supplementary.weights = vec({1});
  EXPECT_EQ("Invalid dataset is given.", messageOf([&] { stackSamples(a, broken, nullptr); }));
  // The output widths agree at 1, so the inputs, 2 columns against 1, are what is refused, and by
  // the matrix library's exception type.
  Sample otherInputs = sampleOf({{4, 4}}, {{1}});
  EXPECT_THROW(stackSamples(a, otherInputs, nullptr), linalg::UnconformedDimensions);
}

TEST(GPUtilities, ConstantModelAndTheConstantTest) {
  // The first output has the mean (1 + 2 + 3 + 6) / 4 = 3, the second is constantly 5.
  Sample s = sampleOf({{0, 1}, {1, 0}, {2, 2}, {3, 1}}, {{1, 5}, {2, 5}, {3, 5}, {6, 5}});
  toolbox::options::OptionsMap options;
  std::unique_ptr<SomeFunction> plain(createConstantModel(s, options, 0));
  const auto& c = dynamic_cast<const HDA2::ConstantFunction&>(*plain);
  EXPECT_EQ(2, c.sizeX());
  EXPECT_EQ(3.0, c.constants()[0]);
  EXPECT_EQ(5.0, c.constants()[1]);
  // Without the error-predictor option the deviations stay empty, which is how the model says that
  // it has no accuracy estimate.
  EXPECT_EQ(0, c.deviations().size);
  EXPECT_EQ(HDA2::ConstantFunction::Smoothable, c.smoothingMode());
  EXPECT_EQ(4, c.sample().inputs.rows);
  EXPECT_TRUE(isConstantModel(*plain));

  // The option is stored as a bool here and as text in other tests; both forms must be read alike.
  options[training_options::ErrorPredictors.name()] = true;
  s.supplementary.weights = vec({1, 1, 1, 3});
  std::unique_ptr<SomeFunction> estimated(createConstantModel(s, options, 0));
  const auto& e = dynamic_cast<const HDA2::ConstantFunction&>(*estimated);
  // Weighted mean (1 + 2 + 3 + 18) / 6 = 4; the constant output has no estimate.
  EXPECT_DOUBLE_EQ(4.0, e.constants()[0]);
  ASSERT_EQ(2, e.deviations().size);
  EXPECT_GT(e.deviations()[0], 0.0);
  EXPECT_TRUE(std::isnan(e.deviations()[1]));

  // Points in columns: the model keeps no sample; the given mean replaces the data's.
  Sample columns;
  // With points in columns the 2 x 4 matrix is four points of two inputs, so sizeX must be the row
  // count. The outputs average 2, which lets the 7 below prove that the option's mean wins.
  columns.inputs = Matrix(2, 4, 0.0);
  columns.outputs = Matrix(1, 4, 2.0);
  options["/GP/YMeanValue"] = std::string("[7]");
  std::unique_ptr<SomeFunction> byColumns(createConstantModel(columns, options, 1));
  const auto& k = dynamic_cast<const HDA2::ConstantFunction&>(*byColumns);
  EXPECT_EQ(2, k.sizeX());
  EXPECT_EQ(7.0, k.constants()[0]);
  EXPECT_EQ(0, k.sample().inputs.rows);

  // A GP whose outputs are all constant is a constant model; a trained one is not.
  ModelRecipe recipe;
  std::shared_ptr<GPCalculator> calculator = makeCalculator(recipe);
  std::unique_ptr<SomeFunction> gp(GPFunction::create(calculator, false));
  EXPECT_FALSE(isConstantModel(*gp));
  // With a deviation of 0 the normalizer drops the recipe's only output, so the GP keeps none and
  // counts as constant.
  recipe.outputDeviation = {0.0};
  std::unique_ptr<SomeFunction> flat(GPFunction::create(makeCalculator(recipe), false));
  EXPECT_TRUE(isConstantModel(*flat));
}

TEST(GPUtilities, WeightsBecomeNoiseVariances) {
  ModelRecipe recipe;
  std::shared_ptr<GPCalculator> c = makeCalculator(recipe);
  // Both parameters are logarithms, so 0 gives a signal variance and a noise variance of 1 each,
  // and the expected values below can be read directly as multiples of them.
  c->covarianceParameters.logCovarianceMagnitude = vec({0.0});
  c->covarianceParameters.logNoiseStd = 0.0;
  SupplementaryData data;
  data.weights = vec({1, 1, 1});
  // Equal weights carry no information about relative noise: the call returns false, yet it still
  // removes them and creates no noise matrix.
  EXPECT_FALSE(weightsToNoiseVariance(*c, false, data));
  EXPECT_EQ(0, data.weights.size);
  EXPECT_EQ(0, data.outputNoiseVariance.rows);
  // Median 2: P = 1, Q = 0.
  data.weights = vec({1, 2, 3});
  ASSERT_TRUE(weightsToNoiseVariance(*c, false, data));
  EXPECT_EQ(0, data.weights.size);
  ASSERT_EQ(3, data.outputNoiseVariance.rows);
  // The weight 2 is the median and gets the noise variance 1. That already equals the whole signal
  // variance, the upper limit, so the lower weight 1 gets 1 as well, and the largest weight 3 gets
  // 0.
  EXPECT_EQ(1.0, data.outputNoiseVariance(0, 0));
  EXPECT_EQ(1.0, data.outputNoiseVariance(1, 0));
  EXPECT_EQ(0.0, data.outputNoiseVariance(2, 0));
  // Denormalized through the model: times the output deviation squared (3^2).
  std::unique_ptr<SomeFunction> model(GPFunction::create(c, false));
  // The weights must be set again before each call, because a conversion consumes them.
  data.weights = vec({1, 2, 3});
  ASSERT_TRUE(weightsToNoiseVariance(*model, data));
  EXPECT_DOUBLE_EQ(9.0, data.outputNoiseVariance(0, 0));
  // The median at the largest weight: no base noise, the signal variance below it.
  data.weights = vec({0, 2, 2});
  ASSERT_TRUE(weightsToNoiseVariance(*c, false, data));
  EXPECT_EQ(1.0, data.outputNoiseVariance(0, 0));
  EXPECT_EQ(0.0, data.outputNoiseVariance(1, 0));
  // Any other model leaves the data as they are.
  std::unique_ptr<SomeFunction> constant(
      HDA2::ConstantFunction::create(2, vec({1}), HDA2::ConstantFunction::NotSmoothable, {}, {}));
  data.weights = vec({1, 2});
  // A false result has two forms: here the weights survive, while for equal weights on a GP
  // calculator they are gone. A caller that needs the weights afterwards cannot tell this from the
  // return value alone.
  EXPECT_FALSE(weightsToNoiseVariance(*constant, data));
  EXPECT_EQ(2, data.weights.size);
}

TEST(GPUtilities, WeightsEstimationOptions) {
  namespace go = gp_options;
  toolbox::options::OptionsMap options, estimation;
  // The seed has no part in the estimation settings; it stands for the options that must be
  // carried over unchanged.
  options["/GP/Seed"] = 7;
  // The result is true because the estimating GP runs at another acceleration than requested, so
  // it cannot double as the final model.
  EXPECT_TRUE(makeWeightsEstimationOptions(options, estimation));  // acceleration 1 raised to 3
  EXPECT_EQ(3, go::Acceleration.readAndValidate(estimation));
  EXPECT_FALSE(training_options::ErrorPredictors.readAndValidate(estimation));
  EXPECT_TRUE(go::InduceFinalLOOCVTest.readAndValidate(estimation));
  EXPECT_FALSE(training_options::ExactFitMode.readAndValidate(estimation));
  EXPECT_EQ(1u, estimation.count("/GP/Seed"));
  // Acceleration 4 is already above 3 and is kept. With no error predictors or exact fit requested
  // either, the estimating GP matches the request and may become the final model.
  options[go::Acceleration.name()] = 4;
  EXPECT_FALSE(makeWeightsEstimationOptions(options, estimation));
  EXPECT_EQ(4, go::Acceleration.readAndValidate(estimation));
  // Error predictors are wanted in the final model but switched off in the estimating one, so the
  // answer turns to true again although the acceleration still matches.
  options[training_options::ErrorPredictors.name()] = true;
  EXPECT_TRUE(makeWeightsEstimationOptions(options, estimation));
  EXPECT_FALSE(training_options::ErrorPredictors.readAndValidate(estimation));
}

TEST(GPUtilities, InitialModelCompatibility) {
  namespace go = gp_options;
  using T = go::GPTrendType;
  // The recipe grows between the calls: first no trend, then constant and linear terms, then
  // squared terms on top. The three calculators thus cover the trend types that "Auto" has to
  // recognize.
  ModelRecipe recipe;
  recipe.power = 1.5;
  std::shared_ptr<GPCalculator> plain = makeCalculator(recipe);
  recipe.trendKinds = LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms;
  std::shared_ptr<GPCalculator> linear = makeCalculator(recipe);
  recipe.trendKinds |= LinearTrendFunction::kSquaredTerms;
  std::shared_ptr<GPCalculator> quadratic = makeCalculator(recipe);
  toolbox::options::OptionsMap options;
  EXPECT_EQ(T::None, resolveTrendType(options, nullptr));
  EXPECT_EQ(T::None, resolveTrendType(options, plain.get()));
  EXPECT_EQ(T::Linear, resolveTrendType(options, linear.get()));
  EXPECT_EQ(T::PureQuadratic, resolveTrendType(options, quadratic.get()));
  // While the trend is left to "Auto", switching HDA on decides for the HDA trend even though the
  // calculator has none.
  options[go::UseHDA.name()] = true;
  EXPECT_EQ(T::HDA, resolveTrendType(options, plain.get()));
  options.clear();
  // A trend named in the options wins over what the calculator holds, here linear against pure
  // quadratic.
  options[go::Trend.name()] = std::string("Linear");
  EXPECT_EQ(T::Linear, resolveTrendType(options, quadratic.get()));

  const auto check = [](const toolbox::options::OptionsMap& o, const GPCalculator& c,
                        toolbox::options::OptionsMap& fixed) { return checkInitialModelCompatibility(o, c, fixed); };
  toolbox::options::OptionsMap fixed;
  options.clear();
  // With no options set nothing can conflict, and the initial model fills in its own trend and
  // power. Reading them with std::get also fixes the stored types: text for the trend, a double
  // for the power.
  EXPECT_TRUE(check(options, *quadratic, fixed).empty());
  EXPECT_EQ("PureQuadratic", std::get<std::string>(fixed[go::Trend.name()]));
  EXPECT_EQ(1.5, std::get<double>(fixed[go::CovariancePower.name()]));
  EXPECT_EQ(0u, fixed.count(go::Type.name()));  // "Wlp" given by default

  // A null power leaves that option unset, a non-empty outputwise list makes the initial model a
  // smoothed one, and reasons holds the complete expected list, so an extra reason fails the case
  // too.
  const struct {
    const char* type;
    const char* power;
    std::vector<double> outputwise;
    std::vector<std::string> reasons;
  } cases[] = {
      {"Periodic",
       nullptr,
       {},
       {"the initial model uses Wlp covariance function, Periodic covariance function requested;"}},
      {"Mahalanobis",
       nullptr,
       {},
       {"the initial model uses Wlp covariance function, Mahalanobis covariance function requested;"}},
      {"Variational", nullptr, {}, {"Variational covariance function is not supported;"}},
      {"Wlp",
       "1.25",
       {},
       {"the initial model uses Wlp covariance function with the different p-norm parameter: 1.5 != 1.25;"}},
      {"Wlp", "1.5", {0.5}, {"the initial GP model is smoothed;"}},
      {"Auto", nullptr, {}, {}},
  };
  // Options and fixed options are cleared for each case, otherwise a power or type from an earlier
  // one would still be in force.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ModelRecipe r;
    r.power = 1.5;
    r.outputwise = c.outputwise;
    options.clear();
    fixed.clear();
    options[go::Type.name()] = std::string(c.type);
    if (c.power) options[go::CovariancePower.name()] = std::string(c.power);
    EXPECT_EQ(c.reasons, check(options, *makeCalculator(r), fixed));
    // Unlike the unset type above, an explicit "Auto" has to be settled, so the initial model's
    // type is written to the fixed options.
    if (std::string(c.type) == "Auto") {
      EXPECT_EQ("Wlp", std::get<std::string>(fixed[go::Type.name()]));
    }
  }

  // An initial model whose outputs are all constant needs nothing.
  recipe = ModelRecipe();
  recipe.outputDeviation = {0.0};
  options.clear();
  // For a model with a varying output this request is refused, as in the first case of the table;
  // here it is ignored and no option is settled.
  options[go::Type.name()] = std::string("Periodic");
  fixed.clear();
  EXPECT_TRUE(check(options, *makeCalculator(recipe), fixed).empty());
  EXPECT_TRUE(fixed.empty());
}

TEST(GPUtilities, StackingWithAnInitialSampleDropsCoincidingPoints) {
  ModelRecipe recipe;
  std::shared_ptr<GPCalculator> c = makeCalculator(recipe);
  const Sample initial = sampleOf({{0, 0}, {1, -1}, {0.5, 0.25}}, {{1}, {2}, {3}});
  const Sample fresh = sampleOf({{1, -1}, {2, 2}}, {{5}, {6}});
  // The second initial point equals the first fresh one and is dropped, so 2 + 2 = 4 points
  // remain. Row 1 is then the third initial point, and row 2 is the fresh (1, -1) with output 5 in
  // place of the old 2. The tolerance 2^-50 is four times the double epsilon, leaving room for
  // rounding only.
  const Sample stacked = stackWithInitialSample(*c, initial, fresh, 0x1p-50);
  ASSERT_EQ(4, stacked.inputs.rows);
  EXPECT_EQ(0.5, stacked.inputs(1, 0));
  EXPECT_EQ(5.0, stacked.outputs(2, 0));
  // No point coincides, so all 3 + 1 = 4 remain.
  const Sample apart = sampleOf({{3, 3}}, {{7}});
  EXPECT_EQ(4, stackWithInitialSample(*c, initial, apart, 0x1p-50).inputs.rows);
  EXPECT_EQ(2, stackWithInitialSample(*c, Sample(), fresh, 0x1p-50).inputs.rows);
  EXPECT_EQ(3, stackWithInitialSample(*c, initial, Sample(), 0x1p-50).inputs.rows);
}

TEST(GPUtilities, RegressorsOfAModelBecomeATrend) {
  using namespace HDA2;
  // The collections take input 1 first and input 0 second, so the ascending order expected after
  // joining cannot come from plain appending.
  linalg::IndexVector first(1), second(1);
  first[0] = 1;
  second[0] = 0;
  const auto linearA = std::make_shared<LinearFunctionsCollection>(2, first);
  const auto linearB = std::make_shared<LinearFunctionsCollection>(2, second);
  Matrix w(2, 2);
  w(0, 0) = 0.5;
  w(0, 1) = -1;
  w(1, 0) = 2;
  w(1, 1) = 0.25;
  const auto sigmoids = std::make_shared<BasicSigmoidsCollection>(w, vec({0.1, -0.2}));
  const std::shared_ptr<SomeFunction> layerA(BasicApproximator::create(linearA, Matrix(1, 1, 2.0), vec({1}), {}));
  const std::shared_ptr<SomeFunction> layerS(BasicApproximator::create(sigmoids, Matrix(1, 2, 1.0), vec({0}), {}));
  const std::shared_ptr<SomeFunction> layerB(BasicApproximator::create(linearB, Matrix(1, 1, 3.0), vec({0}), {}));
  // The sigmoid layer sits between the two linear ones, so the result shows whether regressors are
  // grouped by kind rather than kept in order of appearance.
  const std::shared_ptr<SomeFunction> sum(WeightedAccumulator::create({layerA, layerS, layerB}, vec({1, 1, 1}), true));
  const std::shared_ptr<MinmaxDataNormalizer> in(createIdentityMinmaxNormalizer(2));
  const std::shared_ptr<MinmaxDataNormalizer> out(createIdentityMinmaxNormalizer(1));
  std::unique_ptr<SomeFunction> normalized(MinmaxApplicator::create(sum, in, out));

  // Sigmoids first, then the linear functions joined in ascending input order.
  std::unique_ptr<SomeFunction> trend(extractLinearFunctionsCollection(*normalized));
  const auto* applicator = dynamic_cast<const MinmaxApplicator*>(trend.get());
  ASSERT_TRUE(applicator);
  // The trend must share the model's own input normalizer object, not one rebuilt with equal
  // values.
  EXPECT_EQ(in, applicator->inputNormalizer());
  const auto* parts = dynamic_cast<const ConcatenatedFunction*>(applicator->innerFunction().get());
  ASSERT_TRUE(parts);
  ASSERT_EQ(2u, parts->components().size());
  EXPECT_TRUE(dynamic_cast<const BasicSigmoidsCollection*>(parts->components()[0].get()));
  const auto* joined = dynamic_cast<const LinearFunctionsCollection*>(parts->components()[1].get());
  ASSERT_TRUE(joined);
  ASSERT_EQ(2, joined->inputIndices().size);
  EXPECT_EQ(0, joined->inputIndices()[0]);
  EXPECT_EQ(1, joined->inputIndices()[1]);
  // Two sigmoids and two linear functions make four outputs. The output weights of the layers are
  // not part of the trend, whereas the model itself has one output.
  EXPECT_EQ(4, trend->sizeF());

  // One collection without normalization: a copy of it.
  std::unique_ptr<SomeFunction> single(extractLinearFunctionsCollection(*layerA));
  ASSERT_TRUE(dynamic_cast<const LinearFunctionsCollection*>(single.get()));
  // The caller deletes the result while linearA is owned by a shared pointer, so returning the
  // original would free it twice.
  EXPECT_NE(single.get(), linearA.get());
  // A constant function holds no regressors; a GP model is of no supported kind.
  std::unique_ptr<SomeFunction> constant(
      ConstantFunction::create(2, vec({1}), ConstantFunction::NotSmoothable, {}, {}));
  EXPECT_EQ(nullptr, extractLinearFunctionsCollection(*constant));
  std::unique_ptr<SomeFunction> gp(GPFunction::create(makeCalculator(ModelRecipe()), false));
  try {
    // The delete matters only if the call returns instead of throwing; the result is then released
    // before the failure is recorded.
    delete extractLinearFunctionsCollection(*gp);
    ADD_FAILURE() << "a GP model has no regressors to take";
  } catch (const ex::NotImplementedException& e) {
    EXPECT_EQ("Unsupported type of the GP regressors function is detected.", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

// A calculator of two outputs whose trend is an HDA regressor set (two linear functions and
// two sigmoids under min-max normalization), refitted over it.
std::shared_ptr<GPCalculator> calculatorWithHDATrend(uint64_t seed) {
  using namespace HDA2;
  ModelRecipe recipe;
  // Fourteen points against five unknowns per output, four regressor weights and a bias, leave the
  // least-squares problem overdetermined.
  recipe.points = 14;
  // Means and deviations differ between the outputs and from 0 and 1, so a mistake in scaling an
  // output back cannot go unnoticed.
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  recipe.seed = seed;
  const std::shared_ptr<GPCalculator> c = makeCalculator(recipe);
  linalg::IndexVector both(2);
  both[0] = 0;
  both[1] = 1;
  Matrix w(2, 2);
  w(0, 0) = 0.5;
  w(0, 1) = -1;
  w(1, 0) = 2;
  w(1, 1) = 0.25;
  const ConcatenatedFunction::Components parts{std::make_shared<BasicSigmoidsCollection>(w, vec({0.1, -0.2})),
                                               std::make_shared<LinearFunctionsCollection>(2, both)};
  const std::shared_ptr<SomeFunction> regressors(ConcatenatedFunction::create(parts));
  // The calculator was made without this trend, so the order matters: the trend and its covariance
  // parameters are set first, then its values at the training points are computed, and the
  // posterior weights come last. The normalizer sizes are the 2 inputs and the 2 + 2 regressors.
  c->trendFunction.reset(
      MinmaxApplicator::create(regressors, std::shared_ptr<MinmaxDataNormalizer>(createIdentityMinmaxNormalizer(2)),
                               std::shared_ptr<MinmaxDataNormalizer>(createIdentityMinmaxNormalizer(4))));
  c->covarianceParameters.logTrendMagnitude = vec({-0.7, -0.5});
  c->trendCovarianceScale = 0.25;
  c->calculateTrainTrendRegressors(c->trainTrendRegressors);
  c->calculatePosteriorAlpha();
  return c;
}

// The least-squares fit of the outputs on the trend's values and a bias, by Gaussian
// elimination of the normal equations in long double: row k holds output k's weights, then
// its bias.
std::vector<std::vector<long double>> directFit(const SomeFunction& trend, const Sample& sample) {
  const int64_t n = sample.inputs.rows, p = trend.sizeF(), m = sample.outputs.cols, q = p + 1;
  // The matrix starts filled with ones and only the first p columns are overwritten, so the last
  // column remains the constant regressor whose weight is the bias.
  std::vector<std::vector<long double>> R(static_cast<size_t>(n), std::vector<long double>(static_cast<size_t>(q), 1));
  std::vector<double> f(static_cast<size_t>(p));
  for (int64_t i = 0; i < n; ++i) {
    trend.calc(sample.inputs.rowPtr(i), 1, f.data(), 1, nullptr, 0, GradientOutputOrder{});
    for (int64_t j = 0; j < p; ++j) R[i][j] = f[j];
  }
  std::vector<std::vector<long double>> result;
  for (int64_t k = 0; k < m; ++k) {
    // The system is rebuilt for each output because the elimination destroys it. Columns 0 to q -
    // 1 hold the products of the regressors, column q their products with the output.
    std::vector<std::vector<long double>> A(static_cast<size_t>(q),
                                            std::vector<long double>(static_cast<size_t>(q + 1), 0));
    for (int64_t a = 0; a < q; ++a) {
      for (int64_t b = 0; b < q; ++b)
        for (int64_t i = 0; i < n; ++i) A[a][b] += R[i][a] * R[i][b];
      for (int64_t i = 0; i < n; ++i) A[a][q] += R[i][a] * sample.outputs(i, k);
    }
    // Gauss-Jordan elimination: the largest remaining element of the column is swapped into the
    // pivot row, then the column is cleared in the rows above as well as below. Columns left of a
    // are already zero, so the subtraction starts at a. The regressors must be linearly
    // independent over the sample, or a pivot would vanish.
    for (int64_t a = 0; a < q; ++a) {
      int64_t pivot = a;
      for (int64_t r = a + 1; r < q; ++r)
        if (std::fabs(A[r][a]) > std::fabs(A[pivot][a])) pivot = r;
      std::swap(A[a], A[pivot]);
      for (int64_t r = 0; r < q; ++r) {
        if (r == a) continue;
        const long double factor = A[r][a] / A[a][a];
        for (int64_t b = a; b <= q; ++b) A[r][b] -= factor * A[a][b];
      }
    }
    std::vector<long double> x(static_cast<size_t>(q));
    // Only the diagonal and the right-hand side remain, so each unknown is a single division and
    // no back substitution is needed.
    for (int64_t a = 0; a < q; ++a) x[a] = A[a][q] / A[a][a];
    result.push_back(x);
  }
  return result;
}

TEST(GPUtilities, TheTrendOfAGPBecomesAnHDAModelByLeastSquares) {
  const std::shared_ptr<GPCalculator> c = calculatorWithHDATrend(3);
  std::shared_ptr<SomeFunction> gp(GPFunction::create(c, false));
  std::unique_ptr<SomeFunction> hda(extractHDA(*gp));
  ASSERT_TRUE(hda);
  // The expected structure is a normalization layer around one layer of weighted regressors, with
  // the GP's covariance part gone.
  const auto* applicator = dynamic_cast<const MinmaxApplicator*>(hda.get());
  ASSERT_TRUE(applicator);
  ASSERT_TRUE(dynamic_cast<const HDA2::BasicApproximator*>(applicator->innerFunction().get()));
  ASSERT_EQ(hda->sizeX(), 2);
  ASSERT_EQ(hda->sizeF(), 2);
  const Sample sample = c->trainingSampleData();
  const auto fit = directFit(*c->trendFunction, sample);
  std::vector<double> t(4), f(2);
  for (double u : {-2.0, 0.1, 1.7})
    for (double v : {-1.5, -0.4, 0.3}) {
      const double x[2] = {u, v};
      c->trendFunction->calc(x, 1, t.data(), 1, nullptr, 0, GradientOutputOrder{});
      ASSERT_TRUE(hda->calc(x, 1, f.data(), 1, nullptr, 0, GradientOutputOrder{}));
      for (int k = 0; k < 2; ++k) {
        // Entry 4 is the bias, after the four regressor weights.
        long double expected = fit[k][4];
        for (int j = 0; j < 4; ++j) expected += fit[k][j] * t[j];
        // The pseudo-inverse and the elimination round differently, so the bound is relative, with
        // 1 added to keep it meaningful where the expected value is near 0.
        EXPECT_NEAR(f[k], static_cast<double>(expected), 1e-9 * (1 + std::fabs(static_cast<double>(expected))));
      }
    }

  // Clipping goes, an output transformation stays around the extracted trend.
  const std::shared_ptr<SomeFunction> clipped(ClippedOutputFunction::create(gp, vec({-0.5, -0.5}), vec({0.5, 0.5})));
  // Output 0 keeps the default and must pass through unchanged, so one evaluation covers both a
  // plain and a transformed output.
  OutputTransformationWrapper::Transformations kinds(2);
  kinds[1].transformation = OutputTransformation::Lnp1;
  std::unique_ptr<SomeFunction> transformed(OutputTransformationWrapper::create(clipped->clone(), kinds));
  std::unique_ptr<SomeFunction> inner(extractHDA(*transformed));
  ASSERT_TRUE(inner);
  const auto* wrapper = dynamic_cast<const OutputTransformationWrapper*>(inner.get());
  ASSERT_TRUE(wrapper);
  EXPECT_TRUE(dynamic_cast<const MinmaxApplicator*>(wrapper->innerModel().get()));
  const double x[2] = {1.7, 0.3};
  std::vector<double> plain(2);
  hda->calc(x, 1, plain.data(), 1, nullptr, 0, GradientOutputOrder{});
  inner->calc(x, 1, f.data(), 1, nullptr, 0, GradientOutputOrder{});
  EXPECT_EQ(f[0], plain[0]);
  // The wrapper undoes a signed logarithm: the value v comes back as sign(v) * (exp(|v|) - 1), so
  // the sign is kept and only the magnitude is stretched.
  EXPECT_DOUBLE_EQ(f[1], std::copysign(std::expm1(std::fabs(plain[1])), plain[1]));
  // Were both outputs zero, the two comparisons above would hold without showing anything.
  EXPECT_GT(std::fabs(f[0]) + std::fabs(f[1]), 0.0);
}

TEST(GPUtilities, ModelsWithoutAnHDAPart) {
  // A polynomial trend, no trend, a concatenation with one part that has none.
  ModelRecipe linear;
  linear.trendKinds = LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms;
  std::unique_ptr<SomeFunction> withLinear(GPFunction::create(makeCalculator(linear), false));
  EXPECT_EQ(extractHDA(*withLinear), nullptr);
  std::unique_ptr<SomeFunction> plain(GPFunction::create(makeCalculator(ModelRecipe()), false));
  EXPECT_EQ(extractHDA(*plain), nullptr);
  const std::shared_ptr<SomeFunction> a(GPFunction::create(calculatorWithHDATrend(3), false));
  const std::shared_ptr<SomeFunction> b(GPFunction::create(calculatorWithHDATrend(5), false));
  const std::shared_ptr<SomeFunction> none(GPFunction::create(makeCalculator(ModelRecipe()), false));
  // One component without an HDA part makes the whole concatenation yield null; dropping just that
  // component would change the number of outputs.
  std::unique_ptr<SomeFunction> mixed(HDA2::ConcatenatedFunction::create({a, none}));
  EXPECT_EQ(extractHDA(*mixed), nullptr);
  std::unique_ptr<SomeFunction> both(HDA2::ConcatenatedFunction::create({a, b}));
  std::unique_ptr<SomeFunction> joined(extractHDA(*both));
  ASSERT_TRUE(joined);
  // Both components convert, and their outputs are placed side by side: 2 + 2 = 4.
  EXPECT_EQ(joined->sizeF(), 4);
  // An HDA model is its own HDA part.
  const auto regressors =
      std::make_shared<HDA2::LinearFunctionsCollection>(2, linalg::IndexVector(int64_t{1}, int64_t{0}));
  std::unique_ptr<SomeFunction> model(HDA2::BasicApproximator::create(regressors, Matrix(1, 1, 2.0), vec({1}), {}));
  std::unique_ptr<SomeFunction> copy(extractHDA(*model));
  ASSERT_TRUE(dynamic_cast<const HDA2::BasicApproximator*>(copy.get()));
  EXPECT_NE(copy.get(), model.get());
  // Without training points the trend cannot be fitted.
  const std::shared_ptr<GPCalculator> empty(new GPCalculator(*calculatorWithHDATrend(3)));
  empty->trainPoints = Matrix();
  EXPECT_EQ(convertTrendToHDA(empty), nullptr);
  EXPECT_EQ(convertTrendToHDA(nullptr), nullptr);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
