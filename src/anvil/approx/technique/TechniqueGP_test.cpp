// Training through the GP technique's frame: output transformation and encoded
// categorical inputs wrapped around the model, componentwise and dependent outputs, the
// dry run, and the technique's options after a training that threw. The trainings run on
// the worker pool.

#include "anvil/approx/technique/TechniqueGP.h"

#include "anvil/approx/technique/TechniqueHDAGP.h"
#include "anvil/approx/technique/TechniqueSelector.h"

#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace ex = qv::toolbox::exception;
using linalg::Matrix;
using model::Sample;
using model::SomeFunction;
namespace opt = qv::toolbox::options;
using opt::OptionsMap;
using opt::OptionValue;

OptionValue S(const char* s) { return OptionValue(std::string(s)); }

Sample makeSample(int64_t n, int64_t outputs, bool categorical = false) {
  Sample s;
  s.inputs = Matrix(n, 2);
  s.outputs = Matrix(n, outputs);
  for (int64_t i = 0; i < n; ++i) {
    const double a = categorical ? static_cast<double>(i % 3) : std::fmod(0.5 + i * 0.6180339887498949, 1.0);
    const double b = std::fmod(0.5 + i * 0.7548776662466927, 1.0);
    s.inputs(i, 0) = a;
    s.inputs(i, 1) = b;
    s.outputs(i, 0) = 10 * std::exp(a + b) + (categorical ? 5 * a : 0.0);
    if (outputs > 1) s.outputs(i, 1) = a * b - 2;
  }
  return s;
}

std::vector<double> evaluate(const SomeFunction& model, const Matrix& X, int64_t i) {
  std::vector<double> f(static_cast<size_t>(model.sizeF()));
  model.calc(X.rowPtr(i), 1, f.data(), 1, nullptr, 0, model::GradientOutputOrder{});
  return f;
}

std::unique_ptr<SomeFunction> trainWith(const OptionsMap& options, const Sample& sample, OptionsMap& info) {
  TechniqueGP technique(nullptr, nullptr);
  technique.setOptions(options);
  return std::unique_ptr<SomeFunction>(technique.train(nullptr, sample, info));
}

TEST(TechniqueGPTrainTest, TransformedOutputsComeBackInTheCallersUnits) {
  const Sample sample = makeSample(20, 1);
  OptionsMap info;
  const auto model = trainWith(
      {{"QXApprox/OutputTransformation", S("lnp1")}, {"QXApprox/ExactFitRequired", OptionValue(true)}}, sample, info);
  ASSERT_TRUE(model);
  // Interpolation in the transformed space, mapped back: outputs of 10 to 75, their
  // logarithms 2.4 to 4.3.
  for (int64_t i = 0; i < sample.inputs.rows; ++i)
    EXPECT_NEAR(evaluate(*model, sample.inputs, i)[0], sample.outputs(i, 0), 1e-4 * std::fabs(sample.outputs(i, 0)));
  // The GP inside was trained on log(1 + y).
  std::vector<model::GPComponent> parts;
  ASSERT_TRUE(model::collectGPComponents(model.get(), parts));
  ASSERT_EQ(parts.size(), 1u);
  const Sample inner = parts[0].gp->trainingSampleData();
  ASSERT_EQ(inner.outputs.rows, 20);
  for (int64_t i = 0; i < 20; ++i) EXPECT_NEAR(inner.outputs(i, 0), std::log1p(sample.outputs(i, 0)), 1e-12);
  EXPECT_EQ(info.at("QXApprox/ExactFitRequired"), OptionValue(true));
  EXPECT_EQ(info.at("QXApprox/AccuracyEvaluation"), OptionValue(false));
  EXPECT_EQ(info.count("QXApprox/DependentOutputs"), 1u);
}

TEST(TechniqueGPTrainTest, EncodedCategoricalInputsTakeRawInputs) {
  const Sample sample = makeSample(24, 1, true);
  OptionsMap info;
  const auto model = trainWith({{"QXApprox/CategoricalVariables", S("[0]")},
                                {"//Encoding/InputsEncoding", S("[[0,\"dummy\"]]")},
                                {"QXApprox/ExactFitRequired", OptionValue(true)}},
                               sample, info);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->sizeX(), 2);
  for (int64_t i = 0; i < sample.inputs.rows; ++i)
    EXPECT_NEAR(evaluate(*model, sample.inputs, i)[0], sample.outputs(i, 0), 1e-4 * std::fabs(sample.outputs(i, 0)));
  EXPECT_EQ(opt::valueToString(info.at("QXApprox/CategoricalVariables")), "[0]");
  // The GP itself sees the codes: two dummy columns and the continuous input.
  std::vector<model::GPComponent> parts;
  ASSERT_TRUE(model::collectGPComponents(model.get(), parts));
  EXPECT_EQ(parts[0].gp->inputNormalizer->size(), 3);
}

TEST(TechniqueGPTrainTest, ComponentwiseAndDependentOutputs) {
  const Sample sample = makeSample(24, 2);
  OptionsMap componentwiseInfo;
  // The prescribed output means reach each output's GP as their k-th element.
  const auto componentwise = trainWith({{"QXApprox/GPMeanValue", S("[100,-50]")}}, sample, componentwiseInfo);
  ASSERT_TRUE(componentwise);
  std::vector<model::GPComponent> parts;
  ASSERT_TRUE(model::collectGPComponents(componentwise.get(), parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].gp->outputNormalizer->mean()[0], 100.0);
  EXPECT_EQ(parts[1].gp->outputNormalizer->mean()[0], -50.0);
  EXPECT_EQ(componentwiseInfo.count("QXApprox/Seed"), 1u);

  OptionsMap dependentInfo;
  const auto dependent = trainWith({{"QXApprox/DependentOutputs", OptionValue(true)}}, sample, dependentInfo);
  ASSERT_TRUE(dependent);
  EXPECT_EQ(dependent->sizeF(), 2);
  std::vector<model::GPComponent> joint;
  ASSERT_TRUE(model::collectGPComponents(dependent.get(), joint));
  EXPECT_EQ(joint.size(), 1u);
}

TEST(TechniqueGPTrainTest, DryRunIsTheConstantOfTheFirstPoints) {
  for (const int64_t n : {10, 100}) {
    const Sample sample = makeSample(n, 1);
    double mean = 0;
    const int64_t used = std::min<int64_t>(n, 32);
    for (int64_t i = 0; i < used; ++i) mean += sample.outputs(i, 0);
    mean /= static_cast<double>(used);
    // A dry run never trains the HDA trend.
    OptionsMap info;
    const auto model = trainWith({{"/QXApprox/DryRun", OptionValue(true)}, {"/GP/Trend", S("HDA")}}, sample, info);
    ASSERT_TRUE(model);
    EXPECT_NEAR(evaluate(*model, sample.inputs, 0)[0], mean, 1e-12 * std::fabs(mean)) << n;
  }
}

TEST(TechniqueGPTrainTest, OptionsAreRestoredAfterAThrow) {
  const Sample sample = makeSample(12, 1);
  struct Case {
    OptionsMap options;
    bool notImplemented;
  };
  const Case cases[] = {
      {{{"QXApprox/GPLearningMode", S("Robust")}, {"QXApprox/ExactFitRequired", OptionValue(true)}}, false},
  };
  for (const Case& c : cases) {
    TechniqueGP technique(nullptr, nullptr);
    technique.setOptions(c.options);
    const OptionsMap given = technique.options;
    OptionsMap info;
    bool thrown = false, notImplemented = false;
    try {
      technique.train(nullptr, sample, info);
    } catch (const ex::NotImplementedException&) {
      thrown = notImplemented = true;
    } catch (const ex::Exception&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(notImplemented, c.notImplemented);
    EXPECT_EQ(technique.options, given);
    EXPECT_EQ(technique.translationCount(), 0);
  }
}

TEST(TechniqueGPTrainTest, ABuildFromSelectionToModel) {
  const Sample raw = makeSample(30, 1);
  model::SupplementaryData weights;
  weights.weights = linalg::Vector(30, 1.0);
  for (int64_t i = 0; i < 30; i += 4) weights.weights[i] = 3.0;
  const SampleData data =
      SampleData::create(raw.inputs, raw.outputs, weights, DuplicatePointsFilteringMode::ForceWeights);
  std::unique_ptr<QXApproxTechniqueSelectorImpl> selector(QXApproxTechniqueSelectorImpl::create(data, nullptr, {}));
  const Options::Technique technique = selector->selectTechnique(nullptr);
  ASSERT_EQ(technique, Options::Technique::GP);
  std::unique_ptr<model::BasicTrainDriver> driver(selector->createTrainDriver(technique, nullptr, nullptr));
  auto& incremental = dynamic_cast<model::IncrementalTrainingDriver&>(*driver);
  OptionsMap info;
  std::unique_ptr<SomeFunction> model(incremental.train(nullptr, data.sample(), info));
  ASSERT_TRUE(model);
  EXPECT_EQ(info.at("/QXApprox/SupplementaryDataUsed"), S("PointsWeight"));
  EXPECT_NEAR(evaluate(*model, raw.inputs, 5)[0], raw.outputs(5, 0), 0.05 * raw.outputs(5, 0));
}

TEST(TechniqueGPTrainTest, InitialModels) {
  const Sample first = makeSample(16, 1);
  OptionsMap info;
  const auto plain = trainWith({}, first, info);
  ASSERT_TRUE(plain);
  Sample fresh = makeSample(24, 1);
  fresh.inputs = fresh.inputs.subarray(16, 23, 0, 1);
  fresh.outputs = fresh.outputs.subarray(16, 23, 0, 0);

  TechniqueGP technique(nullptr, nullptr);
  technique.setOptions({});
  std::string reason;
  EXPECT_TRUE(technique.checkInitialModel(plain.get(), fresh, reason)) << reason;
  EXPECT_EQ(technique.translationCount(), 0);
  OptionsMap more;
  std::unique_ptr<SomeFunction> updated(technique.train(plain.get(), fresh, more));
  ASSERT_TRUE(updated);
  std::vector<model::GPComponent> parts;
  ASSERT_TRUE(model::collectGPComponents(updated.get(), parts));
  EXPECT_EQ(parts[0].gp->trainingSampleData().inputs.rows, 24);

  EXPECT_EQ(technique.options, OptionsMap());
}

// The rows of the sample that pass the test, in their order.
Sample rowsWhere(const Sample& s, const std::function<bool(int64_t)>& keep) {
  std::vector<int64_t> rows;
  for (int64_t i = 0; i < s.inputs.rows; ++i)
    if (keep(i)) rows.push_back(i);
  Sample part;
  part.inputs = Matrix(static_cast<int64_t>(rows.size()), s.inputs.cols);
  part.outputs = Matrix(static_cast<int64_t>(rows.size()), s.outputs.cols);
  for (size_t k = 0; k < rows.size(); ++k) {
    for (int64_t j = 0; j < s.inputs.cols; ++j) part.inputs(static_cast<int64_t>(k), j) = s.inputs(rows[k], j);
    for (int64_t j = 0; j < s.outputs.cols; ++j) part.outputs(static_cast<int64_t>(k), j) = s.outputs(rows[k], j);
  }
  return part;
}

TEST(TechniqueGPTrainTest, AnUpdateWhoseCategoricalInputGainsACategoryTrainsOnTheMergedSample) {
  // The initial model knows levels 0 and 1 of input 0; the update brings level 2 and two
  // points the initial model was trained on.
  const Sample all = makeSample(36, 1, true);
  const Sample first = rowsWhere(all, [&](int64_t i) { return all.inputs(i, 0) < 2; });
  const Sample fresh = rowsWhere(all, [&](int64_t i) { return all.inputs(i, 0) == 2 || i < 2; });
  const OptionsMap options{{"QXApprox/CategoricalVariables", S("[0]")},
                           {"//Encoding/InputsEncoding", S("[[0,\"dummy\"]]")},
                           {"QXApprox/ExactFitRequired", OptionValue(true)}};
  OptionsMap info;
  const auto initial = trainWith(options, first, info);
  ASSERT_TRUE(initial);

  for (const auto technique : {Options::Technique::GP, Options::Technique::HDAGP}) {
    SCOPED_TRACE(techniqueName(technique));
    model::testing::LockedLog log;
    std::unique_ptr<TechniqueGP> gp(technique == Options::Technique::GP ? new TechniqueGP(&log, nullptr)
                                                                        : new TechniqueHDAGP(&log, nullptr));
    OptionsMap own = options;
    if (technique == Options::Technique::HDAGP) {
      // HDAGP fits no sample exactly; a small trend.
      own.erase("QXApprox/ExactFitRequired");
      own["QXApprox/HDAPMax"] = S("8");
      own["QXApprox/HDAMultiMax"] = S("1");
      own["QXApprox/HDAPhaseCount"] = S("1");
    }
    gp->setOptions(own);
    std::string reason = "unset";
    EXPECT_TRUE(gp->checkInitialModel(initial.get(), fresh, reason));
    EXPECT_EQ(reason, "");
    OptionsMap more;
    std::unique_ptr<SomeFunction> updated(gp->train(initial.get(), fresh, more));
    ASSERT_TRUE(updated);
    const std::string warning = "Updating the initial model with the " + techniqueName(technique) +
                                " method can be inefficient because categorical inputs introduce new categories.";
    bool warned = false;
    for (size_t k = 0; k < log.lines.size(); ++k)
      warned = warned || (log.lines[k] == warning && log.levels[k] == vex::qx::ILog::Warn);
    EXPECT_TRUE(warned);
    // The kept points join the new ones, the two repeated points once: every point of
    // both samples (for GP the two dummy columns of three levels and the continuous input).
    std::vector<model::GPComponent> parts;
    ASSERT_TRUE(model::collectGPComponents(updated.get(), parts));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].gp->trainingSampleData().inputs.rows, 36);
    if (technique == Options::Technique::GP) {
      EXPECT_EQ(parts[0].gp->inputNormalizer->size(), 3);
      for (int64_t i = 0; i < all.inputs.rows; ++i)
        EXPECT_NEAR(evaluate(*updated, all.inputs, i)[0], all.outputs(i, 0), 1e-4 * std::fabs(all.outputs(i, 0)));
    }
    EXPECT_EQ(gp->options, own);
  }
}

// Samples an initial model keeps, handed out in order.
class KeptSamples : public model::TrainingSampleExtractor {
 public:
  explicit KeptSamples(std::vector<Sample> samples) : samples_(std::move(samples)) {}
  uint64_t trainingSamplesCount() const override { return samples_.size(); }
  uint32_t trainingSampleFlags() const override { return 0; }
  Sample trainingSampleData(uint64_t index) const override { return samples_.at(index); }

 private:
  std::vector<Sample> samples_;
};

Sample rowsSample(const std::vector<std::vector<double>>& rows) {
  Sample s;
  s.inputs = Matrix(static_cast<int64_t>(rows.size()), 3);
  s.outputs = Matrix(static_cast<int64_t>(rows.size()), 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    for (int64_t j = 0; j < 3; ++j) s.inputs(static_cast<int64_t>(i), j) = rows[i][static_cast<size_t>(j)];
    s.outputs(static_cast<int64_t>(i), 0) = rows[i][3];
  }
  return s;
}

// The outputs of the sample, which tell its rows apart here.
std::vector<double> outputsOf(const Sample& s) {
  std::vector<double> out;
  for (int64_t i = 0; i < s.outputs.rows; ++i) out.push_back(s.outputs(i, 0));
  return out;
}

TEST(MergeInitialModelSampleTest, KeptPointsNewToTheSampleComeFirst) {
  // Input 0 categorical with levels 0, 1 and 2 (dummy codes, tolerance 2^-50), input 1 in
  // [0.25, 0.75] (tolerance 0.75 * 2^-50) and input 2 up to 1000 (1000 * 2^-50, about
  // 8.9e-13); the output numbers the rows.
  const double e = std::ldexp(1.0, -50);
  const Sample fresh = rowsSample({{0, 0.5, 700, 1},
                                   {1, 0.25, 100, 2},
                                   {2, 0.75, 1000, 3},
                                   {2, 0.5, 700 + std::ldexp(1.0, -41), 4},
                                   {1, 0.5, 300, 5},
                                   {2, 0.5 + 2 * e, 700, 6}});
  opt::OptionsMap options{{"//Encoding/InputsEncoding", S("[[0,\"dummy\"]]")}};
  std::unique_ptr<model::InputsEncoder> encoder(
      model::InputsEncoder::create(fresh, nullptr, options, nullptr, nullptr, false));
  ASSERT_TRUE(encoder->isEncoded());
  const Sample encoded = encoder->encodedSample();

  const Sample kept = rowsSample({
      {0, 0.5, 700, 11},              // the same as row 1: not new
      {1, 0.25 + e / 8, 100, 12},     // within the smallest tolerance of row 2: not new
      {2, 0.75, 1000 - 400 * e, 13},  // within input 2's tolerance of row 3: not new
      {2, 0.5, 700, 14},              // nearest is row 6, off by 2^-49 in input 1: new,
                                      // although row 4 matches it within every tolerance
      {1, 0.5, 300.001, 15},          // no row within the tolerances' norm: new
      {3, 0.5, 300, 16},              // a category the encoding does not know: new
  });
  const Sample again = rowsSample({{0, 0.5, 700, 21}, {0, 0.5, 300.001, 22}});
  // The second kept sample meets the new sample alone, not the first kept one's points.
  const Sample second = rowsSample({{1, 0.5, 300.001, 31}, {0, 0.5, 700, 32}});
  KeptSamples keeper({kept, again, second});
  const Sample merged = mergeInitialModelSample(keeper, encoded, *encoder);
  EXPECT_EQ(outputsOf(merged), (std::vector<double>{31, 22, 14, 15, 16, 1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(merged.inputs.cols, encoded.inputs.cols);
  // The kept points are encoded: row 14 has the codes of level 2, an unknown level NaN codes.
  const Matrix raw14 = rowsSample({{2, 0.5, 700, 0}}).inputs;
  Matrix codes;
  ASSERT_TRUE(encoder->encodeInputs(raw14, codes));
  for (int64_t j = 0; j < codes.cols; ++j) EXPECT_EQ(merged.inputs(2, j), codes(0, j)) << j;
  EXPECT_TRUE(std::isnan(merged.inputs(4, 0)));
  for (int64_t i = 5; i < 11; ++i)
    for (int64_t j = 0; j < encoded.inputs.cols; ++j) EXPECT_EQ(merged.inputs(i, j), encoded.inputs(i - 5, j));

  // Without an encoding, the sample as it was.
  std::unique_ptr<model::InputsEncoder> plain(
      model::InputsEncoder::create(fresh, nullptr, opt::OptionsMap(), nullptr, nullptr, false));
  ASSERT_FALSE(plain->isEncoded());
  EXPECT_EQ(outputsOf(mergeInitialModelSample(keeper, fresh, *plain)), outputsOf(fresh));
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
