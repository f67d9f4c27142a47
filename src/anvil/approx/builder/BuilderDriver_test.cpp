// The checks of a build's options and sample, the readers of the caller's arrays and of the
// internal-validation settings, and the accuracy of a model on its training samples.

#include "anvil/approx/builder/BuilderReaders.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "tarn/cv/CrossValidationTestModels.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using opt::OptionsMap;
using opt::OptionValue;

// Runs the callable and returns the text of the std::exception it throws, or "no failure" when it
// returns normally. One string comparison thus checks both the outcome and the exact message, and
// a table can mix accepted and rejected cases. An exception not derived from std::exception is not
// caught here.
template <class F>
std::string failure(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

SampleData makeSample(int64_t n, int64_t inputs, int64_t outputs) {
  Matrix x(n, inputs), y(n, outputs);
  for (int64_t i = 0; i < n; ++i) {
    // Inputs are multiples of 1/16 in [0, 1], which a double holds exactly. Since 17 is prime, up
    // to 17 points have distinct values in the first column: point 6 gives 18 % 17 = 1, hence
    // 1/16.
    for (int64_t j = 0; j < inputs; ++j) x(i, j) = static_cast<double>((i * (j + 3)) % 17) / 16.0;
    for (int64_t k = 0; k < outputs; ++k) y(i, k) = x(i, 0) + k;
  }
  return SampleData(x, y, model::SupplementaryData(), 0);
}

TEST(BuilderValidateOptions, NamesValuesAndSample) {
  const SampleData sample = makeSample(8, 2, 2);
  struct Case {
    OptionsMap options;
    std::string failure;
  };
  // An unknown name passes only with a leading slash, so the empty name fails like any other
  // unknown one. The sample has two inputs and two outputs, so a one-element mean vector does not
  // fit, while an empty vector is accepted. The upper bound 8 in the range message is the number
  // of points. The last two rows hold the same subset count of 1, and only the running-session
  // option makes it acceptable.
  const std::vector<Case> cases = {
      {{{"/Some/Internal", OptionValue(1)}}, "no failure"},
      {{{"Some/Internal", OptionValue(1)}}, "Unknown option is specified: 'Some/Internal'!"},
      {{{"", OptionValue(1)}}, "Unknown option is specified: ''!"},
      {{{"QXApprox/GPMeanValue", OptionValue(std::string("[]"))}}, "no failure"},
      {{{"QXApprox/GPMeanValue", OptionValue(std::string("[1]"))}},
       "Unconformed value dimension in option 'QXApprox/GPMeanValue'"},
      {{{"QXApprox/InternalValidation", OptionValue(true)}, {"QXApprox/IVSubsetCount", OptionValue(1u)}},
       "Invalid option value: QXApprox/IVSubsetCount=1 not in [2, 8] range"},
      {{{"QXApprox/InternalValidation", OptionValue(true)},
        {"QXApprox/IVSubsetCount", OptionValue(1u)},
        {"//IterativeIV/SessionIsRunning", OptionValue(true)}},
       "no failure"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure([&] { QXApproxBuilderDriverImpl::validateOptions(c.options, sample); }), c.failure);

  // 1e-310 is finite but below the smallest normal double, about 2.2e-308, so it must be refused
  // just like NaN and infinity. The bad entries sit in the middle of the inputs and in the last
  // row of the outputs, so a scan that stops early would miss them.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e-310}) {
    SampleData inputs = makeSample(8, 2, 1);
    // The clone gives the sample its own storage before the entry is overwritten.
    inputs.inputs = inputs.inputs.clone();
    inputs.inputs(3, 1) = bad;
    EXPECT_EQ(failure([&] { QXApproxBuilderDriverImpl::validateOptions({}, inputs); }),
              "Incorrect (NaN or Inf or denormalized zero) value is found in the training sample inputs!");
    SampleData outputs = makeSample(8, 2, 1);
    outputs.outputs = outputs.outputs.clone();
    outputs.outputs(7, 0) = bad;
    EXPECT_THROW(QXApproxBuilderDriverImpl::validateOptions({}, outputs), ex::NanInfDataException);
  }
  // Zeros of either sign are not denormalized numbers and must pass, although the failure message
  // speaks of a "denormalized zero".
  SampleData zeros = makeSample(8, 2, 1);
  zeros.inputs = zeros.inputs.clone();
  zeros.inputs(0, 0) = -0.0;
  zeros.inputs(1, 0) = 0.0;
  EXPECT_NO_THROW(QXApproxBuilderDriverImpl::validateOptions({}, zeros));
  // A sample without any data is accepted here, so this check does not enforce a minimum number of
  // points.
  EXPECT_NO_THROW(QXApproxBuilderDriverImpl::validateOptions({}, SampleData()));
}

TEST(BuilderReaders, SparseMatrix) {
  double data[20];
  for (int i = 0; i < 20; ++i) data[i] = i;
  // Column stride 1 lets the reader return a view on the caller's array. With row stride 5, entry
  // (2, 1) is data[2 * 5 + 1] = data[11].
  const Matrix view = qx::readSparseMatrix(3, 2, data, 5, 1, "X", false);
  EXPECT_EQ(view.data, data);
  EXPECT_EQ(view(2, 1), data[11]);
  const Matrix copy = qx::readSparseMatrix(3, 2, data, 5, 1, "X", true);
  EXPECT_NE(copy.data, data);
  // The copy is packed: its leading dimension is the column count 2, not the caller's stride 5,
  // while the values stay the same.
  EXPECT_EQ(copy.ld, 2);
  EXPECT_EQ(copy(2, 1), 11.0);
  // Here the columns lie 3 apart, so the entries of a row are not contiguous and a copy is made
  // even with the flag off. Entry (2, 1) is data[2 * 1 + 1 * 3] = data[5].
  const Matrix columns = qx::readSparseMatrix(3, 2, data, 1, 3, "X", false);
  EXPECT_NE(columns.data, data);
  EXPECT_EQ(columns(2, 1), data[5]);
  // A null pointer is fine when there are no rows, because the empty case is decided before the
  // pointer is checked.
  EXPECT_EQ(qx::readSparseMatrix(0, 2, nullptr, 0, 0, "X", false).rows, 0);
  EXPECT_EQ(failure([] { qx::readSparseMatrix(5, 2, nullptr, 2, 1, "Y", false); }),
            "NULL pointer to the 5-by-2 dimensional Y matrix data is given.");
}

TEST(BuilderReaders, InternalValidationSettings) {
  struct Case {
    uint64_t n;
    OptionsMap options;
    uint64_t subsets, sessions;
  };
  // With 100 points and no options there are 10 subsets of 10 points; the target of 11 validated
  // points needs ceil(11 / 10) = 2 sessions. A subset size of 30 gives (100 + 15) / 30 = 3
  // subsets, and one session of about 34 points already covers the target. Five points give five
  // subsets of one point and a session for each. An empty sample still reports 1 and 1.
  const std::vector<Case> cases = {
      {100, {}, 10, 2},
      {5, {}, 5, 5},
      {1, {{"QXApprox/IVSubsetCount", OptionValue(1u)}}, 1, 1},
      {100, {{"QXApprox/IVSubsetSize", OptionValue(30u)}}, 3, 1},
      {0, {}, 1, 1},
      {100, {{"QXApprox/IVTrainingCount", OptionValue(4u)}}, 10, 4},
  };
  for (const Case& c : cases) {
    const qx::IVCommonOptions iv = qx::readIVOptions(c.n, c.options, option::IVSubsetCount, option::IVSubsetSize,
                                                     option::IVTrainingCount, option::IVSavePredictions);
    EXPECT_EQ(iv.subsetCount, c.subsets) << c.n;
    EXPECT_EQ(iv.trainingCount, c.sessions) << c.n;
    EXPECT_TRUE(iv.savePredictions);
  }
  auto read = [](uint64_t n, const OptionsMap& map) {
    return failure([&] {
      qx::readIVOptions(n, map, option::IVSubsetCount, option::IVSubsetSize, option::IVTrainingCount,
                        option::IVSavePredictions);
    });
  };
  // The lower bound of 2 applies as soon as there are two points, whereas the table above accepts
  // one subset for a single point.
  EXPECT_EQ(read(2, {{"QXApprox/IVSubsetCount", OptionValue(1u)}}),
            "Invalid option value: QXApprox/IVSubsetCount=1 not in [2, 2] range");
  EXPECT_EQ(read(100, {{"QXApprox/IVSubsetCount", OptionValue(3u)}, {"QXApprox/IVSubsetSize", OptionValue(4u)}}),
            "Options QXApprox/IVSubsetCount and QXApprox/IVSubsetSize are mutually exclusive. Current options values "
            "are QXApprox/IVSubsetCount=3, QXApprox/IVSubsetSize=4.");
  EXPECT_FALSE(qx::readIVOptions(10, {{"QXApprox/IVSavePredictions", OptionValue(false)}}, option::IVSubsetCount,
                                 option::IVSubsetSize, option::IVTrainingCount, option::IVSavePredictions)
                   .savePredictions);
}

// Points whose outputs exceed the affine model by 0.001 times their global number.
SampleData residualSample(int64_t n, int64_t first, bool weights) {
  // The input restarts at 0 in each sample, while the residual follows first + i. A maximum taken
  // over several samples therefore tells which point was the last one counted.
  Matrix x(n, 1), y(n, 1);
  model::SupplementaryData s;
  for (int64_t i = 0; i < n; ++i) {
    x(i, 0) = static_cast<double>(i);
    y(i, 0) = x(i, 0) + 0.001 * static_cast<double>(first + i);
  }
  // All weights are 1.0, so what matters to the test is that weights are present, not their
  // values.
  if (weights) s.weights = linalg::Vector(n, 1.0);
  SampleData d;
  d.inputs = x;
  d.outputs = y;
  d.supplementaryData = s;
  return d;
}

// Returns the first component of the named statistic, or -1.0 if the list lacks it. The errors and
// counts looked up here cannot be negative, so a missing entry cannot pass for a real one.
// std::get throws if the entry holds something other than a vector.
double entry(const model::ValidationResult& list, const std::string& name) {
  for (const auto& e : list)
    if (e.first == name) return std::get<linalg::Vector>(e.second)[0];
  return -1.0;
}

TEST(BuilderTrainingAccuracy, ExclusionsWeightsAndSubsets) {
  const model::testing::AffineModel affine(1, 1);
  // The same object serves every call below. The two checks for an empty result must come first,
  // before a later call fills it, and the later checks also show that old values are replaced.
  ModelInfo info;
  // No model, a composite build: nothing.
  QXApproxBuilderDriverImpl::calculateApproximationErrors(nullptr, {residualSample(5, 0, false)}, {}, info, nullptr);
  EXPECT_TRUE(info.trainingAccuracy.empty());
  QXApproxBuilderDriverImpl::calculateApproximationErrors(
      &affine, {residualSample(5, 0, false)}, {{"//Service/BuildingCompositeModel", OptionValue(true)}}, info, nullptr);
  EXPECT_TRUE(info.trainingAccuracy.empty());
  // Weights on some samples only.
  EXPECT_EQ(failure([&] {
              QXApproxBuilderDriverImpl::calculateApproximationErrors(
                  &affine, {residualSample(5, 0, true), residualSample(4, 5, false)}, {}, info, nullptr);
            }),
            "Either all or none samples should have points weight information.");
  // A NaN input of the second sample, ignored: that point alone is left out.
  SampleData second = residualSample(4, 5, false);
  second.inputs = second.inputs.clone();
  // This is point 5 + 3 = 8 in global numbering, the one with the largest residual. Without it 8
  // of the 9 points remain, and the maximum falls from 0.008 to 0.007.
  second.inputs(3, 0) = std::nan("");
  QXApproxBuilderDriverImpl::calculateApproximationErrors(
      &affine, {residualSample(5, 0, false), second}, {{"QXApprox/InputNanMode", OptionValue(std::string("ignore"))}},
      info, nullptr);
  EXPECT_EQ(info.trainingAccuracyPoints, 8);
  EXPECT_NEAR(entry(info.trainingAccuracy, "Componentwise:Max"), 0.007, 1e-12);
  EXPECT_EQ(entry(info.trainingAccuracy, "Componentwise:Count"), 8.0);
  // Every point excluded: the statistics of an empty sample and no point used.
  SampleData allNaN = residualSample(3, 0, false);
  allNaN.outputs = allNaN.outputs.clone();
  for (int64_t i = 0; i < 3; ++i) allNaN.outputs(i, 0) = std::nan("");
  QXApproxBuilderDriverImpl::calculateApproximationErrors(
      &affine, {allNaN}, {{"QXApprox/OutputNanMode", OptionValue(std::string("ignore"))}}, info, nullptr);
  // The count was 8 after the previous call, so 0 shows that it is reset even when no point is
  // left to evaluate.
  EXPECT_EQ(info.trainingAccuracyPoints, 0);
  EXPECT_EQ(entry(info.trainingAccuracy, "Componentwise:Count"), 0.0);
  // An empty list of samples.
  QXApproxBuilderDriverImpl::calculateApproximationErrors(&affine, {}, {}, info, nullptr);
  EXPECT_EQ(info.trainingAccuracyPoints, 0);

  // A subset of 100 of 150 points, drawn by the shuffle of the seed; the largest residual
  // belongs to the largest point number chosen.
  int messages = 0;
  const OptionsMap subset = {{"QXApprox/TrainingAccuracySubsetSize", OptionValue(100u)},
                             {"QXApprox/Seed", OptionValue(77u)}};
  QXApproxBuilderDriverImpl::calculateApproximationErrors(
      &affine, {residualSample(150, 0, false)}, subset, info, [&messages](const std::string& text) {
        ++messages;
        EXPECT_NE(text.find("subset of 100 points"), std::string::npos);
      });
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(info.trainingAccuracyPoints, 100);
  std::vector<int64_t> order(150);
  for (int64_t i = 0; i < 150; ++i) order[static_cast<std::size_t>(i)] = i;
  std::mt19937 generator(77u);
  // Repeats the draw expected of the driver, so the range of i, the use of one generator value per
  // step and the rounding must all match it. The 32-bit value divided by 2^32 lies in [0, 1), so
  // the partner index is below i: u = 0.5 at i = 149 gives floor(74.5) = 74.
  for (int64_t i = 149; i >= 2; --i) {
    const double u = static_cast<double>(generator()) / 4294967296.0;
    std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(std::floor(i * u))]);
  }
  // The first 100 places of the shuffled order are the chosen points. Residuals grow with the
  // point number, so the maximum error identifies the largest number drawn.
  const int64_t largest = *std::max_element(order.begin(), order.begin() + 100);
  EXPECT_NEAR(entry(info.trainingAccuracy, "Componentwise:Max"), 0.001 * static_cast<double>(largest), 1e-12);
  // No subset when the bound is 0 or not below the count.
  messages = 0;
  auto count = [&](const SampleData& s, unsigned int bound) {
    QXApproxBuilderDriverImpl::calculateApproximationErrors(
        &affine, {s}, {{"QXApprox/TrainingAccuracySubsetSize", OptionValue(bound)}}, info,
        [&messages](const std::string&) { ++messages; });
    return info.trainingAccuracyPoints;
  };
  // A bound of 0 means no limit, and a bound equal to the count leaves nothing to cut. In both
  // cases all 150 points are used and the callback stays silent.
  EXPECT_EQ(count(residualSample(150, 0, false), 0u), 150);
  EXPECT_EQ(count(residualSample(150, 0, false), 150u), 150);
  EXPECT_EQ(messages, 0);
}

TEST(BuilderReaders, PerOutputTransformations) {
  using T = model::OutputTransformation;
  // A single name is repeated for each output, while a bracketed list is taken entry by entry and
  // must match the output count. Without the option, the result still has one entry per output.
  const auto one = readOutputTransformations({{"QXApprox/OutputTransformation", OptionValue(std::string("lnp1"))}}, 4);
  EXPECT_EQ(one, std::vector<T>(4, T::Lnp1));
  const auto list =
      readOutputTransformations({{"QXApprox/OutputTransformation", OptionValue(std::string("[none, lnp1]"))}}, 2);
  EXPECT_EQ(list, (std::vector<T>{T::None, T::Lnp1}));
  EXPECT_EQ(readOutputTransformations({}, 3).size(), 3u);
  EXPECT_EQ(failure([] {
              readOutputTransformations(
                  {{"QXApprox/OutputTransformation", OptionValue(std::string("[none, lnp1, none]"))}}, 4);
            }),
            "Invalid \"QXApprox/OutputTransformation\"=\"[none, lnp1, none]\" vector option length: 3 (4 expected)");
}

TEST(BuilderDriver, SubsampleWithTheTechniqueOfTheFullSample) {
  QXApproxBuilderDriverImpl driver;
  driver.setOption("QXApprox/Technique", OptionValue(std::string("GP")));
  const SampleData full = makeSample(16, 2, 1);
  SampleData part;
  // The subarray bounds are inclusive: rows 0 to 11 are 12 of the 16 points, and columns 0 to 1
  // are both inputs.
  part.inputs = full.inputs.subarray(0, 11, 0, 1);
  part.outputs = full.outputs.subarray(0, 11, 0, 0);
  part.effectiveInputDimension = 2;
  part.effectiveOutputDimension = 1;
  // The builder returns a raw pointer that the caller must delete, so it goes straight into a
  // unique_ptr.
  std::unique_ptr<QXApproxModelImpl> model(driver.buildSubsample(full, part, nullptr));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->getSizeX(), 2u);
  EXPECT_TRUE(model->info.empty());
  // With the arguments swapped, the part has 16 points and the full sample only 12, which must be
  // refused.
  EXPECT_THROW(driver.buildSubsample(part, full, nullptr), ex::WrongArgumentException);
}

// Technique names are matched without regard to case, as "tgp" shows. An unknown name raises an
// exception instead of counting as not tensored.
TEST(BuilderDriver, TensoredTechniques) {
  EXPECT_TRUE(QXApproxBuilderDriverImpl::tensoredTechnique("TA"));
  EXPECT_TRUE(QXApproxBuilderDriverImpl::tensoredTechnique("tgp"));
  EXPECT_FALSE(QXApproxBuilderDriverImpl::tensoredTechnique("GP"));
  EXPECT_EQ(failure([] { QXApproxBuilderDriverImpl::tensoredTechnique("XYZ"); }), "Invalid technique name: XYZ");
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
