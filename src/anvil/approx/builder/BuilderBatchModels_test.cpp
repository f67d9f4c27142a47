// Models the builder makes with the Gaussian-process technique evaluate batches through
// every layer between the C handle and the calculator: the values, estimates and their
// gradients of a batch (through the model function and through QXApproxModelBatchCalc)
// have the bits of the point calls on any number of workers; so do the batches of models of
// the techniques that wrap their trained models in a normalization.

#include "anvil/QXApprox.h"
#include "anvil/QXCore.h"
#include "anvil/QXOptionsManager.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/builder/ModelInfo.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace m = qv::k4core::model;
namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;

using m::testing::vec;

la::IndexVector index0() {
  la::IndexVector v(1);
  v[0] = 0;
  return v;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

m::OutputTransformationWrapper::TransformationParameters transformation(m::OutputTransformation kind) {
  m::OutputTransformationWrapper::TransformationParameters record;
  record.transformation = kind;
  if (kind == m::OutputTransformation::Log) record.bias = 1.0;
  return record;
}

// The layers of a model from the handle down to its leaves, as text.
std::string stackOf(const m::SomeFunction* f) {
  if (!f) return "null";
  const auto list = [](const std::vector<std::shared_ptr<m::SomeFunction>>& parts) {
    std::string s;
    for (const auto& c : parts) s += (s.empty() ? "" : ", ") + stackOf(c.get());
    return s;
  };
  if (const auto* c = dynamic_cast<const m::HDA2::ConcatenatedErrorPredictor*>(f))
    return "ConcatenatedErrorPredictor[" + list(c->function()->components()) + "]";
  if (const auto* c = dynamic_cast<const m::HDA2::ConcatenatedFunction*>(f))
    return "ConcatenatedFunction[" + list(c->components()) + "]";
  if (const auto* l = dynamic_cast<const m::LimitedInputFunction*>(f))
    return "LimitedInputFunction(" + stackOf(l->innerModel().get()) + ")";
  if (const auto* c = dynamic_cast<const m::ClippedOutputFunction*>(f))
    return "ClippedOutputFunction(" + stackOf(c->innerModel().get()) + ")";
  if (const auto* o = dynamic_cast<const m::OutputTransformationWrapper*>(f))
    return "OutputTransformationWrapper(" + stackOf(o->innerModel().get()) + ")";
  if (const auto* e = dynamic_cast<const m::InputsEncodingWrapper*>(f))
    return "InputsEncodingWrapper(" + stackOf(e->innerModel().get()) + ")";
  if (dynamic_cast<const m::DiscreteClassesFunction*>(f)) return "DiscreteClassesFunction";
  if (const auto* p = dynamic_cast<const m::ProjectedInputFunction*>(f))
    return "ProjectedInputFunction(" + stackOf(p->innerModel().get()) + ")";
  if (const auto* b = dynamic_cast<const m::PuncturedBallsFunction*>(f))
    return "PuncturedBallsFunction(" + stackOf(b->innerModel().get()) + ")";
  if (dynamic_cast<const m::GP::GPFunction*>(f)) return "GPFunction";
  return typeid(*f).name();
}

struct Build {
  const char* name;
  int64_t inputs;
  int64_t outputs;
  std::vector<std::pair<const char*, const char*>> options;
};

// A sample of smooth responses; a categorical input (when asked) takes the levels 0, 1, 2.
void makeSample(const Build& b, int64_t n, int categorical, std::vector<double>& x, std::vector<double>& y) {
  x.assign(static_cast<std::size_t>(n * b.inputs), 0.0);
  y.assign(static_cast<std::size_t>(n * b.outputs), 0.0);
  for (int64_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (int64_t j = 0; j < b.inputs; ++j) {
      double v = std::fmod(0.6180339887 * static_cast<double>((i + 1) * (j + 2)), 1.0);
      if (j == categorical) v = static_cast<double>(i % 3);
      x[static_cast<std::size_t>(i * b.inputs + j)] = v;
      s += std::sin(2.0 * v + static_cast<double>(j));
    }
    for (int64_t k = 0; k < b.outputs; ++k)
      y[static_cast<std::size_t>(i * b.outputs + k)] = std::exp(0.3 * s) + static_cast<double>(k) * s * s + 0.5;
  }
}

QXApproxModelImpl* build(const Build& b, int64_t n) {
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(nullptr, nullptr);
  QXOptionsManagerImpl* manager = nullptr;
  QXApproxBuilderAPIGetOptionsManager(builder, &manager);
  QXOptionsManagerSetOption(manager, "QXApprox/Technique", "GP");
  QXOptionsManagerSetOption(manager, "QXApprox/AccuracyEvaluation", "True");
  int categorical = -1;
  for (const auto& o : b.options) {
    EXPECT_EQ(1, QXOptionsManagerSetOption(manager, o.first, o.second)) << o.first;
    if (std::string(o.first) == "QXApprox/CategoricalVariables") categorical = 0;
  }
  std::vector<double> x, y;
  makeSample(b, n, categorical, x, y);
  QXErrorDescriptionImpl* error = nullptr;
  QXApproxModelImpl* model = QXApproxBuilderAPIBuild(
      builder, static_cast<uint64_t>(n), static_cast<uint64_t>(b.inputs), static_cast<uint64_t>(b.outputs), x.data(),
      static_cast<uint64_t>(b.inputs), 1, y.data(), static_cast<uint64_t>(b.outputs), 1, nullptr, 0, 0, nullptr, 0,
      nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
  if (!model) {
    char text[2048];
    size_t size = sizeof(text);
    QXErrorDescriptionGetMessage(error, text, &size);
    ADD_FAILURE() << b.name << ": " << text;
    QXErrorDescriptionFree(error);
  }
  QXApproxBuilderAPIFree(builder);
  return model;
}

// Points inside and around the training box; a categorical input (when there is one)
// takes the trained levels and a level no class has.
std::vector<double> testPoints(const Build& b, int64_t count, int64_t ld, bool categorical) {
  std::vector<double> x(static_cast<std::size_t>(count * ld), -7.0);
  for (int64_t p = 0; p < count; ++p)
    for (int64_t j = 0; j < b.inputs; ++j) {
      double v = -0.25 + 1.5 * std::fmod(0.7548776662 * static_cast<double>((p + 3) * (j + 1)), 1.0);
      if (categorical && j == 0) v = static_cast<double>(p % 4 == 3 ? 5 : p % 3);
      x[static_cast<std::size_t>(p * ld + j)] = v;
    }
  return x;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The same bits, a NaN standing for any NaN: which NaN an operation on a NaN component
// gives (its sign, its payload) follows the order in which the compiler put the operands.
bool sameBitsOrNaN(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
  return true;
}

// Every mode of QXApproxModelBatchCalc against the point functions, in a layout with
// padded rows (and, for the gradients, one the model cannot write directly).
void checkBatchModes(const Build& b, const QXApproxModelImpl* model, bool categorical) {
  const int64_t count = 301, ldX = b.inputs + 2, d = b.inputs, m = b.outputs;
  const std::vector<double> x = testPoints(b, count, ldX, categorical);
  const bool withAE = model->errorPredictor != nullptr;
  struct Mode {
    const char* name;
    bool gradient;
    bool ae;
  };
  const Mode modes[] = {{"F", false, false}, {"AE", false, true}, {"dF/dX", true, false}, {"dAE/dX", true, true}};
  for (const Mode& mode : modes) {
    if (mode.ae && !withAE) continue;
    // Values: rows of m + 1; gradients: blocks of m x d at (incF, incX) = (d, 1), (1, m)
    // and (2 d, 2), the last one through the compact blocks.
    struct Layout {
      int64_t incF, incX, ldr;
    };
    std::vector<Layout> layouts;
    if (mode.gradient)
      layouts = {{d, 1, m * d + 1}, {1, m, m * d}, {2 * d, 2, 2 * m * d}};
    else
      layouts = {{1, 0, m + 1}};
    for (const Layout& l : layouts) {
      std::vector<double> want(static_cast<std::size_t>(count * l.ldr), -3.0);
      for (int64_t p = 0; p < count; ++p) {
        const double* px = &x[static_cast<std::size_t>(p * ldX)];
        double* out = &want[static_cast<std::size_t>(p * l.ldr)];
        if (!mode.gradient) {
          ASSERT_EQ(1, mode.ae ? QXApproxModelCalcAE(model, px, 1, out, 1, nullptr)
                               : QXApproxModelCalcF(model, px, 1, out, 1, nullptr));
          continue;
        }
        std::vector<double> g(static_cast<std::size_t>(m * d));
        ASSERT_EQ(1, mode.ae ? QXApproxModelCalcAEGrad(model, px, 1, g.data(), d, GradMatrixFMajor, nullptr)
                             : QXApproxModelCalcGrad(model, px, 1, g.data(), d, GradMatrixFMajor, nullptr));
        for (int64_t i = 0; i < m; ++i)
          for (int64_t j = 0; j < d; ++j) out[i * l.incF + j * l.incX] = g[static_cast<std::size_t>(i * d + j)];
      }
      for (int threads : {1, 3, 16}) {
        par::setMaxThreads(threads);
        std::vector<double> got(want.size(), -3.0);
        QXErrorDescriptionImpl* error = nullptr;
        EXPECT_EQ(1, QXApproxModelBatchCalc(model, mode.name, static_cast<size_t>(count), x.data(),
                                            static_cast<size_t>(ldX), 1, got.data(), static_cast<size_t>(l.ldr),
                                            static_cast<size_t>(l.incF), static_cast<size_t>(l.incX), &error));
        if (error) QXErrorDescriptionFree(error);
        EXPECT_TRUE(sameBits(got, want)) << b.name << " " << mode.name << " threads " << threads << " incF " << l.incF;
      }
      par::setMaxThreads(-1);
    }
  }
}

TEST(BuilderBatchModels, BatchesHaveThePointBitsThroughEveryLayer) {
  const std::vector<Build> builds = {
      {"one output", 3, 1, {}},
      {"three outputs", 3, 3, {}},
      {"transformed", 3, 3, {{"QXApprox/OutputTransformation", "[none, lnp1, lnp1]"}}},
      {"categorical",
       3,
       2,
       {{"QXApprox/CategoricalVariables", "[0]"}, {"//Encoding/InputsEncoding", "[[0,\"dummy\"]]"}}},
      {"categorical, transformed",
       3,
       3,
       {{"QXApprox/CategoricalVariables", "[0]"},
        {"//Encoding/InputsEncoding", "[[0,\"dummy\"]]"},
        {"QXApprox/OutputTransformation", "[lnp1, none, lnp1]"}}},
      {"mean values", 3, 3, {{"QXApprox/GPMeanValue", "[1, 2, 3]"}}},
      {"sixteen outputs", 2, 16, {}},
      {"dependent", 3, 2, {{"QXApprox/DependentOutputs", "True"}}},
  };
  for (const Build& b : builds) {
    QXApproxModelImpl* model = build(b, 40);
    if (!model) continue;
    SCOPED_TRACE(std::string(b.name) + ": " + stackOf(model->function.get()));
    checkBatchModes(b, model, !b.options.empty() && std::string(b.options[0].first) == "QXApprox/CategoricalVariables");
    QXApproxModelFree(model, nullptr);
  }
}

// Models of techniques that train on normalized data (the mean-and-deviation or the min-max
// wrapper around the trained model of each output), their batches laid out one point after
// another or one component after another, with NaN components in some points, against the
// point calls bit for bit.
TEST(BuilderBatchModels, NormalizedModelsKeepThePointBitsInEitherLayout) {
  const std::vector<Build> builds = {
      {"RSM",
       3,
       2,
       {{"QXApprox/Technique", "RSM"}, {"QXApprox/RSMType", "Quadratic"}, {"QXApprox/AccuracyEvaluation", "False"}}},
      {"HDA", 3, 2, {{"QXApprox/Technique", "HDA"}, {"QXApprox/AccuracyEvaluation", "False"}}},
      {"RSM, one output",
       4,
       1,
       {{"QXApprox/Technique", "RSM"}, {"QXApprox/RSMType", "Linear"}, {"QXApprox/AccuracyEvaluation", "False"}}},
  };
  const int64_t count = 203;
  for (const Build& b : builds) {
    QXApproxModelImpl* model = build(b, 40);
    if (!model) continue;
    SCOPED_TRACE(std::string(b.name) + ": " + stackOf(model->function.get()));
    const int64_t d = b.inputs, m = b.outputs;
    const std::vector<double> points = testPoints(b, count, d, false);
    for (bool pointMajor : {true, false}) {
      // Point-major: padded rows; component-major: one padded row per component.
      const int64_t ldX = pointMajor ? d + 2 : 1, incX = pointMajor ? 1 : count + 1;
      const int64_t ldr = pointMajor ? m + 1 : 1, incF = pointMajor ? 1 : count + 1;
      std::vector<double> x(static_cast<std::size_t>(pointMajor ? count * ldX : d * incX), -7.0);
      for (int64_t p = 0; p < count; ++p)
        for (int64_t j = 0; j < d; ++j)
          x[static_cast<std::size_t>(p * ldX + j * incX)] =
              (p + j) % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : points[static_cast<std::size_t>(p * d + j)];
      const std::size_t size = static_cast<std::size_t>(pointMajor ? count * ldr : m * incF);
      std::vector<double> want(size, -3.0);
      for (int64_t p = 0; p < count; ++p)
        QXApproxModelCalcF(model, &x[static_cast<std::size_t>(p * ldX)], static_cast<size_t>(incX),
                           &want[static_cast<std::size_t>(p * ldr)], static_cast<size_t>(incF), nullptr);
      for (int threads : {1, 3}) {
        par::setMaxThreads(threads);
        std::vector<double> got(size, -3.0);
        QXErrorDescriptionImpl* error = nullptr;
        EXPECT_EQ(1, QXApproxModelBatchCalc(model, "F", static_cast<size_t>(count), x.data(), static_cast<size_t>(ldX),
                                            static_cast<size_t>(incX), got.data(), static_cast<size_t>(ldr),
                                            static_cast<size_t>(incF), 0, &error));
        if (error) QXErrorDescriptionFree(error);
        EXPECT_TRUE(sameBitsOrNaN(got, want)) << (pointMajor ? "point-major" : "component-major") << ", threads "
                                               << threads;
      }
      par::setMaxThreads(-1);
    }
    QXApproxModelFree(model, nullptr);
  }
}

// The layers that model editing puts around a trained model (an input domain, output
// bounds, models class by class of a categorical input) over Gaussian-process models.
TEST(BuilderBatchModels, EditedModelLayersKeepThePointBits) {
  const Build plain = {"plain", 3, 2, {}};
  QXApproxModelImpl* first = build(plain, 40);
  QXApproxModelImpl* second = build({"plain", 3, 2, {{"QXApprox/GPMeanValue", "[4, -1]"}}}, 30);
  ASSERT_TRUE(first && second);
  const std::shared_ptr<m::SomeFunction> a(first->function->clone()), c(second->function->clone());
  QXApproxModelFree(first, nullptr);
  QXApproxModelFree(second, nullptr);

  const m::LimitedInputFunction::Limits limits = {std::shared_ptr<m::model_domain::InputLimit>(
      m::model_domain::InputLimit::createBox(vec({0.0, -0.1, 0.0}), vec({1.0, 0.9, 0.8})))};
  const std::shared_ptr<m::SomeFunction> limited(
      m::LimitedInputFunction::create(a, m::LimitedInputFunction::And, limits, index0(), la::IndexVector()));
  // The bounds cut through the values of the test points.
  const std::shared_ptr<m::SomeFunction> clipped(
      m::ClippedOutputFunction::create(a, vec({1.2, -kInf}), vec({2.0, 4.0})));
  la::Matrix signatures(2, 1);
  signatures(0, 0) = 0.0;
  signatures(1, 0) = 1.0;
  const std::shared_ptr<m::SomeFunction> classes(
      m::DiscreteClassesFunction::create(m::DiscreteClassesFunction::AllInputs, index0(), signatures, {a, c}));
  const std::shared_ptr<m::SomeFunction> transformed(m::OutputTransformationWrapper::create(
      clipped->clone(), {transformation(m::OutputTransformation::Lnp1), transformation(m::OutputTransformation::Log)}));
  const std::shared_ptr<m::SomeFunction> stacked(
      m::LimitedInputFunction::create(transformed, m::LimitedInputFunction::And, limits, index0(), la::IndexVector()));

  // Two balls of radius 0.3 taken out of the domain.
  la::Matrix centers(2, 3, 0.4);
  centers(1, 0) = 0.9;
  const std::shared_ptr<m::SomeFunction> punctured(m::PuncturedBallsFunction::create(
      m::PuncturedBallsFunction::Punctured, a, centers, vec({0.3, 0.3}), vec({1.0, 1.0, 1.0}), la::IndexVector()));

  // Inputs mixed by a rotation and a shear.
  la::Matrix projection(3, 3, 0.0);
  projection(0, 0) = 0.8;
  projection(0, 1) = -0.6;
  projection(1, 0) = 0.6;
  projection(1, 1) = 0.8;
  projection(2, 2) = 1.0;
  projection(2, 0) = 0.25;
  const std::shared_ptr<m::SomeFunction> projected(m::ProjectedInputFunction::create(projection, a->clone(), 0.0));

  const std::vector<std::pair<const char*, std::shared_ptr<m::SomeFunction>>> layers = {
      {"limited", limited}, {"clipped", clipped},     {"classes", classes},    {"transformed", transformed},
      {"stacked", stacked}, {"punctured", punctured}, {"projected", projected}};
  for (const auto& layer : layers) {
    SCOPED_TRACE(std::string(layer.first) + ": " + stackOf(layer.second.get()));
    QXApproxModelImpl model;
    model.setFunction(layer.second->clone(), nullptr, true);
    checkBatchModes({layer.first, 3, 2, {}}, &model, layer.second == classes);
  }
}

// A model whose batches always fail, so that whoever evaluates it falls back on its point
// calls.
class PointCallsOnly : public m::SomeFunction {
 public:
  explicit PointCallsOnly(const m::SomeFunction& inner) : inner_(inner) {}
  VariableInfo variableInfo(VariableCausality c, int64_t index) const override { return inner_.variableInfo(c, index); }
  int64_t sizeX() const override { return inner_.sizeX(); }
  int64_t sizeF() const override { return inner_.sizeF(); }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* d, int64_t ld,
            m::GradientOutputOrder order) const override {
    if (trap >= 0.0 && x[0] == trap) throw std::runtime_error("no value here");
    return inner_.calc(x, incX, f, incF, d, ld, order);
  }
  bool calcBatch(int64_t, const double*, int64_t, int64_t, double*, int64_t, int64_t) const override {
    throw std::runtime_error("no batch");
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(m::HRFWriter&) const override { return {}; }
  double trap = -1.0;

 private:
  const m::SomeFunction& inner_;
};

// Every number of a validation result, for a comparison by bits.
std::vector<double> numbersOf(const m::ValidationResult& result) {
  std::vector<double> out;
  for (const auto& e : result) {
    if (const auto* v = std::get_if<la::Vector>(&e.second))
      for (int64_t k = 0; k < v->size; ++k) out.push_back((*v)[k]);
    else if (const auto* d = std::get_if<double>(&e.second))
      out.push_back(*d);
  }
  return out;
}

SampleData sampleOf(const Build& b, int64_t n, int64_t first) {
  std::vector<double> x, y;
  makeSample(b, n + first, -1, x, y);
  la::Matrix X(n, b.inputs), Y(n, b.outputs);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < b.inputs; ++j) X(i, j) = x[static_cast<std::size_t>((first + i) * b.inputs + j)];
    for (int64_t k = 0; k < b.outputs; ++k)
      Y(i, k) = y[static_cast<std::size_t>((first + i) * b.outputs + k)] + 0.01 * static_cast<double>(i % 7);
  }
  SampleData d;
  d.inputs = X;
  d.outputs = Y;
  return d;
}

// The accuracy on the training samples from batches equals that of the point calls, for one
// sample and several, all points and a subset; a point that cannot be evaluated is named.
TEST(BuilderBatchModels, TrainingAccuracyOfBatchesEqualsThatOfThePointCalls) {
  const Build b = {"three outputs", 3, 3, {}};
  QXApproxModelImpl* model = build(b, 40);
  ASSERT_TRUE(model);
  const m::SomeFunction& function = *model->function;
  const PointCallsOnly points(function);
  using Options = qv::toolbox::options::OptionsMap;
  using Value = qv::toolbox::options::OptionValue;
  const Options subset = {{"QXApprox/TrainingAccuracySubsetSize", Value(30u)}, {"QXApprox/Seed", Value(5u)}};
  const std::vector<std::vector<SampleData>> sampleLists = {{sampleOf(b, 60, 0)},
                                                            {sampleOf(b, 25, 0), sampleOf(b, 35, 25)}};
  for (const auto& samples : sampleLists)
    for (const Options& options : {Options(), subset}) {
      ModelInfo want, got;
      QXApproxBuilderDriverImpl::calculateApproximationErrors(&points, samples, options, want, nullptr);
      const std::vector<double> wanted = numbersOf(want.trainingAccuracy);
      ASSERT_FALSE(wanted.empty());
      for (int threads : {1, 3, 16}) {
        par::setMaxThreads(threads);
        QXApproxBuilderDriverImpl::calculateApproximationErrors(&function, samples, options, got, nullptr);
        const std::vector<double> numbers = numbersOf(got.trainingAccuracy);
        EXPECT_TRUE(sameBits(numbers, wanted)) << samples.size() << " samples, threads " << threads;
        EXPECT_EQ(got.trainingAccuracyPoints, want.trainingAccuracyPoints);
      }
      par::setMaxThreads(-1);
    }
  // The point that cannot be evaluated (row 7 of the one sample) is named.
  const std::vector<SampleData> one = {sampleOf(b, 20, 0)};
  PointCallsOnly trapped(function);
  trapped.trap = one[0].inputs(7, 0);
  ModelInfo info;
  try {
    QXApproxBuilderDriverImpl::calculateApproximationErrors(&trapped, one, {}, info, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to evaluate sample point #7"), std::string::npos) << e.what();
  }
  QXApproxModelFree(model, nullptr);
}

// A model loaded without the errors on its training sample computes them with the settings
// of a build without options: those the options' defaults give.
TEST(BuilderBatchModels, DefaultTrainingAccuracySettingsAreThoseOfNoOptions) {
  const TrainingAccuracySettings fromOptions = QXApproxBuilderDriverImpl::trainingAccuracySettings({}), plain;
  EXPECT_EQ(plain.skipNanInputs, fromOptions.skipNanInputs);
  EXPECT_EQ(plain.skipNanOutputs, fromOptions.skipNanOutputs);
  EXPECT_EQ(plain.subsetLimit, fromOptions.subsetLimit);
  EXPECT_EQ(plain.seed, fromOptions.seed);
  const Build b = {"three outputs", 3, 3, {}};
  QXApproxModelImpl* model = build(b, 40);
  ASSERT_TRUE(model);
  const std::vector<SampleData> samples = {sampleOf(b, 60, 0)};
  ModelInfo info;
  QXApproxBuilderDriverImpl::calculateApproximationErrors(model->function.get(), samples, {}, info, nullptr);
  const std::vector<double> wanted = numbersOf(info.trainingAccuracy);
  ASSERT_FALSE(wanted.empty());
  EXPECT_TRUE(sameBits(numbersOf(calculateTrainingAccuracy(*model->function, samples, plain)), wanted));
  QXApproxModelFree(model, nullptr);
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
