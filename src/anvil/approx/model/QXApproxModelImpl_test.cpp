/*
 * Exercises the approximation model object through its public operations with small fake
 * functions, so that expected numbers can be worked out by hand. Most cases build a model, install
 * a function that the model then owns, and read back features, values or stored results. Several
 * checks compare pointers rather than contents, because sharing between a model, its clone and a
 * caller's data is part of what is promised. Further cases cover the helpers around the model:
 * repair of information texts, training domains read from nested texts, the metainfo listing and
 * two internal options.
 */
#include "anvil/approx/model/ModelInfoText.h"
#include "anvil/approx/model/ModelOptions.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cmath>
#include <memory>
#include <string>
#include <variant>

namespace {

using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
using qv::k4core::model::SomeFunction;
using namespace qv::k4core::model::testing;
namespace ex = qv::toolbox::exception;

// Turns a failure into its text so that a refusal can be compared in one expression. A call that
// returns normally gives "no failure", which then shows up as the mismatch. Exceptions not derived
// from std::exception pass through and fail the test by themselves.
template <class F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// Compared with the std::string from messageOf, so the text counts and not the address.
// Evaluation, getSizeP and the categorical size queries share this wording, while getSizeX fails
// with another one.
const char* const kModelAbsent = "Failed to evaluate model because the required \"model\" section is absent.";

Vector vec(std::initializer_list<double> values) {
  Vector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

// An object without a function must answer no to each feature value from 0 to 5 and have no
// parameters manager at all. This differs from a model whose function was removed, which still has
// a manager, but one that names no function.
TEST(ApproxModelObject, FeaturesFollowTheInterfacesOfTheInstalledFunction) {
  QXApproxModelImpl empty;
  for (int f = 0; f <= 5; ++f) EXPECT_FALSE(empty.hasFeature(f)) << f;
  EXPECT_EQ(0u, empty.availableSaveSections());
  EXPECT_EQ(nullptr, empty.getParametersHandle());

  struct Case {
    unsigned caps;
    std::set<ModelFeature> features;
  };
  // Each capability adds one feature to FeatureEvaluation, which is present even with no
  // capability bits. FeatureSmoothed is in none of the sets: a function that can be smoothed is
  // not thereby reported as smoothed.
  const Case cases[] = {
      {0, {FeatureEvaluation}},
      {kErrors, {FeatureAccuracyEvaluation, FeatureEvaluation}},
      {kSmooth, {FeatureStaticSmoothing, FeatureEvaluation}},
      {kProbabilities, {FeatureEvaluation, FeatureProbabilities}},
      {kDissolve, {FeatureEvaluation, FeatureOutputsRearrangement}},
  };
  for (const Case& c : cases) {
    QXApproxModelImpl model;
    model.setFunction(makeFakeModel(c.caps, {2.0, 3.0}), nullptr, false);
    ASSERT_TRUE(model.generalInfo);
    EXPECT_EQ(3u, model.getSizeX());
    EXPECT_EQ(2u, model.getSizeF());
    EXPECT_EQ(c.features, model.generalInfo->features) << c.caps;
    // The error predictor pointer must be set exactly when the function estimates errors, since it
    // has to follow the installed function.
    EXPECT_EQ((c.caps & kErrors) != 0, model.errorPredictor != nullptr);
    EXPECT_EQ(model.function.get(), model.getParametersHandle()->function);
  }
}

TEST(ApproxModelObject, SetFunctionHandsBackOrResets) {
  QXApproxModelImpl model;
  model.setFunction(makeFakeModel(kErrors, {2.0, 3.0}), nullptr, false);
  // The temporary list is destroyed at the end of this statement. That is enough because
  // setValidationResults stores a copy of the list and does not keep the pointer.
  model.setValidationResults(InternalValidation,
                             std::make_unique<ValidationValues>(1, qv::k4core::model::ValidationEntry{"x", 1.0}).get(),
                             false);
  model.trainingDetails.technique = "GP";
  auto* oldCell = model.getParametersHandle();
  // The shared pointer keeps the old manager alive for the checks below, whatever the model does
  // with its own reference.
  const auto keptCell = model.parametersHandle;

  SomeFunction* previous = nullptr;
  // Passing previous moves ownership of the old function to the caller, so it must be put in an
  // owner at once or it would leak. With reset false the validation results and the technique
  // outlive the exchange, though they were recorded with the earlier function.
  model.setFunction(makeFakeModel(0, {1.0, 1.0}), &previous, false);
  std::unique_ptr<SomeFunction> owned(previous);
  ASSERT_TRUE(owned);
  EXPECT_EQ(3, owned->sizeX());  // still alive, in the caller's hands
  EXPECT_EQ(1u, model.validationResults.size());
  EXPECT_EQ("GP", model.trainingDetails.technique);
  EXPECT_FALSE(model.hasFeature(FeatureAccuracyEvaluation));
  EXPECT_EQ(nullptr, model.errorPredictor);
  // The cell handed out before no longer names a function.
  EXPECT_EQ(oldCell, keptCell.get());
  EXPECT_EQ(nullptr, keptCell->function);

  // Removing the function with reset also clears the results and puts the training details back to
  // their defaults, where -1 stands for a number of points that is not known. generalInfo goes
  // away with the function, as it is built from it.
  model.setFunction(nullptr, nullptr, true);
  EXPECT_FALSE(model.function);
  EXPECT_FALSE(model.generalInfo);
  EXPECT_TRUE(model.validationResults.empty());
  EXPECT_EQ("", model.trainingDetails.technique);
  EXPECT_EQ(-1, model.trainingDetails.samplePointsNumber);
  ASSERT_NE(nullptr, model.getParametersHandle());
  EXPECT_EQ(nullptr, model.getParametersHandle()->function);
}

TEST(ApproxModelObject, DetachedValidationResultsOwnTheirNumbers) {
  for (const bool detach : {false, true}) {
    QXApproxModelImpl model;
    Matrix m(2, 3, 1.0);
    ValidationValues list{{"M", m}, {"d", 2.0}};
    model.setValidationResults(TrainingSetAccuracy, &list, detach);
    m(1, 2) = 9.0;
    const Matrix& stored = std::get<Matrix>(model.validationResults.at(TrainingSetAccuracy)->at(0).second);
    EXPECT_EQ(detach ? 1.0 : 9.0, stored(1, 2));
    if (detach) {
      // The detached matrix has three columns but an even leading dimension, so code that walks
      // its data must step by ld and not by cols.
      EXPECT_EQ(0, stored.ld % 2);
    }
  }
  QXApproxModelImpl model;
  model.setValidationResults(5, nullptr, false);  // nothing to remove
  EXPECT_TRUE(model.validationResults.empty());
}

TEST(ApproxModelObject, EvaluationForwardsAndRefusesWhatTheModelLacks) {
  QXApproxModelImpl model;
  const double x[3] = {1.0, 2.0, 3.0};
  double out[6] = {0};
  EXPECT_EQ(kModelAbsent, messageOf([&] { model.calcF(x, 1, out, 1); }));
  EXPECT_EQ(kModelAbsent, messageOf([&] { model.getSizeP(0); }));
  EXPECT_EQ("The feature is not available because model data is damaged or required model section was not loaded.",
            messageOf([&] { model.getSizeX(); }));
  EXPECT_FALSE(model.isBlackboxBasedFunction());

  model.setFunction(makeFakeModel(0, {2.0, 3.0}), nullptr, false);
  // The output stride of 2 puts the second value at out[2] and leaves out[1] alone.
  model.calcF(x, 1, out, 2);
  EXPECT_EQ(2.0 * 1 + 2, out[0]);
  EXPECT_EQ(1.0 * 2 + 3 + 3, out[2]);
  // The capability comes before the pointers for accuracy, after them for probabilities.
  EXPECT_EQ("The model does not support accuracy evaluation.", messageOf([&] { model.calcAE(nullptr, 1, out, 1); }));
  EXPECT_EQ("NULL pointer is given.", messageOf([&] { model.calcP(nullptr, 1, out, 1); }));
  EXPECT_EQ("The model does not support probability estimation", messageOf([&] { model.calcP(x, 1, out, 1); }));
  EXPECT_EQ("The model output 0 does not support probability estimation",
            messageOf([&] { model.calcP(0, x, 1, out, 1); }));
  // With a function installed, an output without probabilities has size 0 and is no failure,
  // unlike the same query on the empty model above.
  EXPECT_EQ(0u, model.getSizeP(0));
  // The model's own function serves as the outside function here. The call is refused because the
  // installed function does not take one.
  EXPECT_EQ("It is not blackbox function", messageOf([&] { model.calcF(model.function.get(), x, 1, out, 1); }));

  // Gradient layouts: order 1 transposes order 0; any other order is 0.
  double g0[6], g1[6], g7[6];
  // The leading dimension depends on the layout: 3 inputs per row for order 0, 2 outputs per row
  // for order 1. For example the derivative of output 1 by input 0 is at g0[1 * 3 + 0] = g0[3] and
  // at g1[0 * 2 + 1] = g1[1]. Order 7 falls back to the layout of order 0, so it needs 3 as well.
  model.calcGrad(x, 1, g0, 3, 0);
  model.calcGrad(x, 1, g1, 2, 1);
  model.calcGrad(x, 1, g7, 3, 7);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(g0[i * 3 + j], g1[j * 2 + i]);
      EXPECT_EQ(g0[i * 3 + j], g7[i * 3 + j]);
    }
  EXPECT_EQ(2.0, g0[0]);
  EXPECT_EQ(2.0, g0[3]);  // d f1 / d x0 = x1

  QXApproxModelImpl rich;
  rich.setFunction(makeFakeModel(kErrors | kProbabilities, {2.0, 3.0}), nullptr, false);
  rich.calcAE(x, 1, out, 1);
  EXPECT_EQ(0.5, out[0]);
  EXPECT_EQ(1.0, out[1]);
  EXPECT_EQ(3u, rich.getSizeP(1));
  rich.calcP(1, x, 1, out, 1);
  EXPECT_DOUBLE_EQ(0.3, out[2]);
}

TEST(ApproxModelObject, CategoricalSizesCountTheLevels) {
  // Describes input 1 as an enumeration of four levels and all other variables as constants, so
  // the sizes must come out as 0, 4, 0 for the inputs and 0 for the output. Constants have no
  // levels and count as 0. The calculation writes no results, which is enough because the test
  // never evaluates it.
  class Categorical : public SomeFunction {
   public:
    VariableInfo variableInfo(VariableCausality c, int64_t i) const override {
      if (c == VariableCausality::Input && i == 1) return VariableInfo::enumeration(c, i, vec({1, 2, 3, 4}));
      return VariableInfo::constant(c, i, 0.0);
    }
    int64_t sizeX() const override { return 3; }
    int64_t sizeF() const override { return 1; }
    bool calc(const double*, int64_t, double*, int64_t, double*, int64_t,
              qv::k4core::model::GradientOutputOrder) const override {
      return true;
    }
    void save(vex::qx::IFile*) const override {}
    SomeFunction* clone() const override { return new Categorical; }
    std::string writeHRF(qv::k4core::model::HRFWriter&) const override { return {}; }
  } f;
  const auto in = QXApproxModelImpl::getCategoricalInputSizes(&f);
  ASSERT_EQ(3, in.size);
  EXPECT_EQ(0, in[0]);
  EXPECT_EQ(4, in[1]);
  EXPECT_EQ(0, in[2]);
  EXPECT_EQ(0, QXApproxModelImpl::getCategoricalOutputSizes(&f)[0]);
  EXPECT_EQ(kModelAbsent, messageOf([] { QXApproxModelImpl::getCategoricalInputSizes(nullptr); }));
}

// The clone needs its own function, and its manager and error predictor must belong to that
// function and not to the source's. The general information, comment and validation lists may be
// the same objects, because they are replaced and not edited.
TEST(ApproxModelObject, CloneIsIndependentAndSharesWhatIsNeverEdited) {
  auto source = std::make_unique<QXApproxModelImpl>();
  source->setFunction(makeFakeModel(kErrors, {2.0, 3.0}), nullptr, false);
  source->comment = std::make_shared<const std::string>("c");
  source->info = "{}";
  source->buildLog.pending.push_back({"built", 2});
  ValidationValues list{{"v", 1.0}};
  source->setValidationResults(TrainingInputStatistics, &list, false);

  std::unique_ptr<QXApproxModelImpl> copy(source->clone());
  EXPECT_NE(source->function.get(), copy->function.get());
  EXPECT_EQ(copy->function.get(), copy->getParametersHandle()->function);
  EXPECT_EQ(source->generalInfo, copy->generalInfo);
  EXPECT_EQ(source->comment, copy->comment);
  EXPECT_EQ(source->validationResults.at(2), copy->validationResults.at(2));
  EXPECT_EQ("{}", copy->info);
  EXPECT_EQ(source->buildLog.text(), copy->buildLog.text());
  ASSERT_NE(nullptr, copy->errorPredictor);

  const double x[3] = {1.0, 2.0, 3.0};
  double a[2], b[2];
  source->calcF(x, 1, a, 1);
  // Destroying the source before the copy is evaluated shows that nothing in the copy points into
  // it. The values in a were taken beforehand for comparison. The estimates overwrite b, so the
  // values are calculated once more before they are compared.
  source.reset();
  copy->calcF(x, 1, b, 1);
  copy->calcAE(x, 1, b, 1);
  EXPECT_EQ(0.5, b[0]);
  copy->calcF(x, 1, b, 1);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
}

TEST(ApproxModelObject, QueriesOfSectionsAndDomains) {
  QXApproxModelImpl model;
  model.comment = std::make_shared<const std::string>("c");
  model.info = "{}";
  // 0x12 is the information text (0x2) plus the comment (0x10). The model bit is missing as there
  // is no function.
  EXPECT_EQ(0x12u, model.availableSaveSections());
  // A model without recorded domains and statistics still gives one domain, an empty one, because
  // the domain of the current training is added at the end.
  ASSERT_EQ(1u, model.getTrainingDomains().size());
  EXPECT_TRUE(model.getTrainingDomains().back().empty());

  model.setFunction(makeFakeModel(0, {2.0, 3.0}), nullptr, false);
  ValidationValues list{{"v", 1.0}};
  model.setValidationResults(InternalValidation, &list, false);
  model.setValidationResults(TrainingOutputStatistics, &list, false);
  model.trainingDetails.trainingDataset.inputs = Matrix(2, 3, 0.0);
  model.trainingDomains.push_back({{TrainingInputStatistics, model.validationResults.at(0)}});
  // 0x3B is 0x1 + 0x2 + 0x8 + 0x10 + 0x20: model, information, internal validation, comment and
  // training sample. The build log (0x4) and the annotations (0x40) were not set and stay out.
  EXPECT_EQ(0x3Bu, model.availableSaveSections());
  const auto domains = model.getTrainingDomains();
  ASSERT_EQ(2u, domains.size());
  EXPECT_EQ(1u, domains[0].count(TrainingInputStatistics));
  // The recorded domain comes first and the current one last. The current one takes the output
  // statistics but leaves out the internal validation result, hence one entry although two kinds
  // are stored.
  ASSERT_EQ(1u, domains[1].size());
  EXPECT_EQ(model.validationResults.at(3), domains[1].at(TrainingOutputStatistics));
}

// Completion of the coefficient of determination from a stored relative RMS error.
TEST(ApproxModelObject, LoadedResultsGainRSquaredFromRelativeRms) {
  const std::string rrms = "Componentwise:RRMS", r2 = "Componentwise:R^2";
  // Loads one list into a fresh model and returns what was stored. The completion follows R^2 = 1
  // - RRMS^2, so 0.1 gives 0.99 and 0.5 gives 0.75, with mean 0.87. Four entries are added: the
  // componentwise one and the mean, RMS and maximum over it.
  const auto completed = [](ValidationValues list) {
    QXApproxModelImpl model;
    model.storeLoadedValidationResults(0, std::make_unique<ValidationValues>(std::move(list)));
    return *model.validationResults.at(0);
  };
  {
    const ValidationValues out = completed({{"x", 1.0}, {rrms, vec({0.1, 0.5})}});
    ASSERT_EQ(6u, out.size());
    EXPECT_EQ(r2, out[2].first);
    const Vector& v = std::get<Vector>(out[2].second);
    EXPECT_DOUBLE_EQ(0.99, v[0]);
    EXPECT_DOUBLE_EQ(0.75, v[1]);
    EXPECT_EQ("Aggregate:Mean R^2", out[3].first);
    EXPECT_DOUBLE_EQ(0.87, std::get<double>(out[3].second));
    EXPECT_EQ("Aggregate:RMS R^2", out[4].first);
    EXPECT_DOUBLE_EQ(std::sqrt((0.99 * 0.99 + 0.75 * 0.75) / 2), std::get<double>(out[4].second));
    EXPECT_EQ("Aggregate:Max R^2", out[5].first);
    EXPECT_DOUBLE_EQ(0.99, std::get<double>(out[5].second));
  }
  {
    const ValidationValues out = completed({{rrms, 0.2}});
    ASSERT_EQ(5u, out.size());
    EXPECT_DOUBLE_EQ(0.96, std::get<double>(out[1].second));
    EXPECT_DOUBLE_EQ(0.96, std::get<double>(out[2].second));
    EXPECT_DOUBLE_EQ(0.96, std::get<double>(out[4].second));
  }
  {
    // A mean over all six elements would be (1 + 5 * 0.75) / 6, about 0.79, while the first row
    // alone gives about 0.83, so the expected value tells the two apart.
    Matrix m(2, 3, 0.5);
    m(0, 0) = 0.0;
    const ValidationValues out = completed({{rrms, m}});
    ASSERT_EQ(5u, out.size());
    const Matrix& d = std::get<Matrix>(out[1].second);
    EXPECT_EQ(2, d.rows);
    EXPECT_EQ(3, d.cols);
    EXPECT_EQ(0.75, d(1, 1));
    EXPECT_EQ(0.5, m(1, 1));  // the stored RRMS is unchanged
    // Aggregated over the first row only: 1, 0.75, 0.75.
    EXPECT_DOUBLE_EQ((1.0 + 0.75 + 0.75) / 3, std::get<double>(out[2].second));
    EXPECT_EQ(1.0, std::get<double>(out[4].second));
  }
  // Unchanged: an R^2 anywhere, or no RRMS.
  EXPECT_EQ(2u, completed({{rrms, 0.2}, {r2, 0.5}}).size());
  EXPECT_EQ(1u, completed({{"Componentwise:RMS", 0.2}}).size());

  QXApproxModelImpl model;
  // An empty list can be stored and then removed by null. Removing a kind that is not there, as
  // with 5, does nothing.
  model.storeLoadedValidationResults(4, std::make_unique<ValidationValues>());
  model.storeLoadedValidationResults(4, nullptr);
  model.storeLoadedValidationResults(5, nullptr);
  EXPECT_TRUE(model.validationResults.empty());
}

TEST(ModelInfoText, NormaliserRepairsPythonStyleTexts) {
  struct Case {
    std::string in, out;
  };
  // A text that cannot be repaired is emptied and reported as false, while an empty input stays
  // empty and counts as a success. An apostrophe inside a double-quoted string is kept, and a
  // keyword counts only as a whole word, so Truex is refused. The 300 nested brackets are
  // well-formed, so it is their depth that is refused.
  const Case cases[] = {
      {"", ""},
      {"{\"a\": 1}", "{\"a\": 1}"},
      {"{'a': True}", "{\"a\": true}"},
      {"{'a': [False, None , inf, nan]}", "{\"a\": [false, null , Inf, NaN]}"},
      {"{\"it's\": 'x'}", "{\"it's\": \"x\"}"},
      {"{'a': Truex}", ""},
      {"{'a: 1}", ""},
      {"{\"a\": bogus}", ""},
      {std::string(300, '[') + std::string(300, ']'), ""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(!c.out.empty() || c.in.empty(), qv::k4core::qxapprox::normalizeModelInfo(text)) << c.in;
    EXPECT_EQ(c.out, text) << c.in;
  }
  // A million quotes is repaired (or refused) in one pass.
  std::string quotes(1000000, '\'');
  quotes = "[" + quotes + "]";
  qv::k4core::qxapprox::normalizeModelInfo(quotes);
  EXPECT_TRUE(quotes.empty());
}

// Builds the information text of one training stage. An empty argument leaves its member out, and
// the comma is written only when both are present. Passing the result of another call as initial
// nests an earlier stage inside this one.
std::string stage(const std::string& statistics, const std::string& initial) {
  std::string builder;
  if (!statistics.empty()) builder += "\"Training Dataset\": {\"Sample Statistics\": " + statistics + "}";
  if (!initial.empty()) builder += std::string(builder.empty() ? "" : ", ") + "\"Initial Model\": " + initial;
  return "{\"ModelInfo\": {\"Builder\": {" + builder + "}}}";
}

// Statistics of the outermost stage give no domain, since those belong to the model itself;
// domains come from the initial models below it. Arrays become vectors, single numbers become
// doubles, and a group with an unknown name such as "Foo" is skipped.
TEST(TrainingDomains, RebuiltFromNestedInitialModels) {
  const auto domains = QXApproxModelImpl::readTrainingDomainsFromModelInfo;
  EXPECT_TRUE(domains("").empty());
  EXPECT_TRUE(domains("{oops").empty());
  EXPECT_TRUE(domains(stage("{\"Input\": {\"Min\": 1}}", "")).empty());

  const std::string inner = stage("{\"Output\": {\"Max\": 7}}", "");
  const std::string direct = stage("{\"Input\": {\"Min\": [1, 2.5], \"Count\": 3}, \"Foo\": {\"x\": 1}}", inner);
  const auto one = domains(stage("", stage("{\"Input\": {\"Min\": [1, 2.5], \"Count\": 3}, \"Foo\": {}}", "")));
  ASSERT_EQ(1u, one.size());
  ASSERT_EQ(1u, one[0].size());
  const ValidationValues& input = *one[0].at(TrainingInputStatistics);
  ASSERT_EQ(2u, input.size());
  const Vector& min = std::get<Vector>(input[0].second);
  EXPECT_EQ(1.0, min[0]);
  EXPECT_EQ(2.5, min[1]);
  EXPECT_EQ(3.0, std::get<double>(input[1].second));

  const auto two = domains(stage("", direct));
  ASSERT_EQ(2u, two.size());
  EXPECT_EQ(1u, two[0].count(TrainingOutputStatistics));  // the earlier stage first
  // An initial model whose "Input" group is empty still yields a domain, whereas one with no
  // statistics at all is left out.
  EXPECT_EQ(1u, two[1].count(TrainingInputStatistics));
  // The earlier stage without statistics gives only the direct one.
  EXPECT_EQ(1u, domains(stage("", stage("{\"Input\": {}}", stage("", "")))).size());
}

}  // namespace

namespace {

TEST(ApproxModelObject, MetainfoListing) {
  rapidjson::Document d;
  // The members are listed with name first, then unit, then the rest, whatever their order in the
  // source. With an indent of 4 the name is padded to 24, so the colons stay in one column. The
  // number 5 has no members and gets its heading alone.
  d.Parse("[{\"unit\": \"m\", \"name\": \"x1\", \"range\": [0, 1]}, 5]");
  EXPECT_EQ(
      "  Input # 0\n"
      "    name                    : x1\n"
      "    unit                    : m\n"
      "    range                   : [0,1]\n"
      "  Input # 1\n",
      QXApproxModelImpl::formatMetainfoListing(d, "Input", "    "));
  // A nested object is written as JSON on its line and is not expanded. A member with an empty
  // name gives its value with no padding or colon.
  d.Parse("{\"a\": {\"b\": true}, \"\": 2}");
  EXPECT_EQ("a                           : {\"b\":true}\n2\n", QXApproxModelImpl::formatMetainfoListing(d, "x", ""));
  d.Parse("\"plain\"");
  EXPECT_EQ("\"plain\"\n", QXApproxModelImpl::formatMetainfoListing(d, "x", ""));
}

// The vector is stored without copying its numbers, as the equal data pointers show, so a later
// write through rms would change the stored statistic. An empty list removes the kind and leaves
// no empty entry behind.
TEST(ApproxModelObject, ValidationStatisticsAreStoredUnderTheirShortNames) {
  namespace st = qv::k4core::statistics;
  QXApproxModelImpl model;
  const Vector rms = vec({1, 2});
  qv::k4core::qxapprox::setValidationStatistics(&model, TrainingOutputStatistics,
                                                {{st::RMS, rms}, {st::Max, vec({3})}});
  const ValidationValues& stored = *model.validationResults.at(TrainingOutputStatistics);
  ASSERT_EQ(2u, stored.size());
  EXPECT_EQ("RMS", stored[0].first);
  EXPECT_EQ(rms.data, std::get<Vector>(stored[0].second).data);  // shared
  EXPECT_EQ("Max", stored[1].first);
  qv::k4core::qxapprox::setValidationStatistics(&model, TrainingOutputStatistics, {});
  EXPECT_TRUE(model.validationResults.empty());
}

}  // namespace

namespace {

// Reading an option that was not set must give its default, false for the flag and an empty text
// for the details, so callers need no check for presence.
TEST(ApproxModelObject, InternalOptionsAreRegistered) {
  const auto registry = qv::toolbox::options::Registry::instance();
  for (const char* name : {"//QX/ExternalTrainDriverIsWorking", "/QX/ExternalTrainDriverModelDetails"})
    EXPECT_EQ(1u, registry->find(name).size()) << name;
  qv::toolbox::options::OptionsMap options;
  EXPECT_FALSE(qv::k4core::qxapprox::ExternalTrainDriverIsWorking.readAndValidate(options));
  options["//QX/ExternalTrainDriverIsWorking"] = true;
  EXPECT_TRUE(qv::k4core::qxapprox::ExternalTrainDriverIsWorking.readAndValidate(options));
  EXPECT_EQ("", qv::k4core::qxapprox::ExternalTrainDriverModelDetails.readAndValidate(options));
}

}  // namespace
