// Training through the GP technique's frame: output transformation and encoded
// categorical inputs wrapped around the model, componentwise and dependent outputs, the
// dry run, and the technique's options after a training that threw. The trainings run on
// the worker pool.

#include "anvil/approx/technique/TechniqueGP.h"

#include "anvil/approx/technique/TechniqueSelector.h"

#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
