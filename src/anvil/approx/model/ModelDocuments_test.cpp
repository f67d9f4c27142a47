// The JSON documents and the parameters manager of a model handle on small models made
// here: every variable kind, the training-details rules (counts, statistics groups,
// submodels), the failures of numbers JSON cannot hold, and the managers' names, values
// and life across a replaced function.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/QXErrorDescriptionImpl.h"
#include "tarn/model/ModelParameters.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using qv::k4core::linalg::IndexVector;
using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
using qv::k4core::model::SomeFunction;
using Causality = SomeFunction::VariableCausality;
using Variability = SomeFunction::VariableVariability;

// Copies a list into a Vector of the same length; an empty list gives a Vector of size 0, which
// variable() uses by default.
Vector values(std::vector<double> v) {
  Vector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

// Kind and values are stored as given, without a check that they fit together. The tests rely on
// this to build a Constant with no value or with several.
SomeFunction::VariableInfo variable(Causality c, int64_t index, Variability kind, std::vector<double> v = {}) {
  SomeFunction::VariableInfo info;
  info.causality = c;
  info.variability = kind;
  info.index = index;
  info.values = values(std::move(v));
  return info;
}

// A function with the given variables that publishes the parameters "/b" and "/a".
class VariablesFunction : public SomeFunction, public qv::k4core::model::SomeFunctionParameters {
 public:
  explicit VariablesFunction(std::vector<VariableInfo> inputs, std::vector<VariableInfo> outputs)
      : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}
  // at() throws std::out_of_range for an index outside the list, so a document writer that runs
  // past sizeX() or sizeF() would be noticed.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    return causality == VariableCausality::Input ? inputs_.at(static_cast<std::size_t>(index))
                                                 : outputs_.at(static_cast<std::size_t>(index));
  }
  int64_t sizeX() const override { return static_cast<int64_t>(inputs_.size()); }
  int64_t sizeF() const override { return static_cast<int64_t>(outputs_.size()); }
  // Writes zeros at the stride incF and leaves the gradient alone; the documents depend on the
  // variables, not on computed values. A null f is accepted.
  bool calc(const double*, int64_t, double* f, int64_t incF, double*, int64_t,
            qv::k4core::model::GradientOutputOrder) const override {
    if (f)
      for (int64_t i = 0; i < sizeF(); ++i) f[i * incF] = 0.0;
    return true;
  }
  void save(vex::qx::IFile*) const override { QV_THROW(qv::toolbox::exception::NotImplementedException()); }
  // The copy holds its own variable lists, and the caller has to delete it.
  SomeFunction* clone() const override { return new VariablesFunction(*this); }
  std::string writeHRF(qv::k4core::model::HRFWriter&) const override { return std::string(); }

  // Inserted out of order on purpose of the check below: std::set sorts them, so a reader meets
  // "/a", "/b", "/bad".
  void listParameters(std::set<std::string>& names) const override {
    names.insert("/b");
    names.insert("/a");
    names.insert("/bad");
  }
  // The same matrix for every name. Each element tells its position, row 1 and column 2 being 12,
  // so a swapped index or a wrong stride shows up in the copied values.
  Matrix getParameterValue(const char*) const override {
    Matrix m(2, 3);
    for (int64_t i = 0; i < 2; ++i)
      for (int64_t j = 0; j < 3; ++j) m(i, j) = static_cast<double>(10 * i + j);
    return m;
  }
  // The bytes 0xFF 0xFE are not valid UTF-8, which gives the manager a description it cannot put
  // into JSON as text.
  std::string getParameterDescription(const char* name) const override {
    return std::string(name) == "/bad" ? std::string("\xff\xfe") : std::string("about ") + name;
  }

 private:
  std::vector<VariableInfo> inputs_, outputs_;
};

// Builds a function whose variables are all continuous, for tests where only their number matters.
// It is a new object, which the tests hand to setFunction.
VariablesFunction* continuous(int64_t inputs, int64_t outputs) {
  std::vector<SomeFunction::VariableInfo> in, out;
  for (int64_t i = 0; i < inputs; ++i) in.push_back(variable(Causality::Input, i, Variability::Continuous));
  for (int64_t i = 0; i < outputs; ++i) out.push_back(variable(Causality::Output, i, Variability::Continuous));
  return new VariablesFunction(in, out);
}

// The text of a protocol-A function, or the failure's code and message.
struct Answer {
  short result = 0;
  std::string text;
  // Stays 0, with an empty message, when the call leaves no error description.
  short code = 0;
  std::string message;
  // What the last call left in the size argument, so a test can see whether a failure changed it.
  std::size_t size = 0;
};

// Goes through the buffer protocol in two steps: a null buffer first asks for the size, then a
// buffer of exactly that size is filled. For the text {} the first call reports 3, the second
// fills three bytes, and the Answer keeps two characters. A nonzero initialSize makes the first
// call claim a capacity it has no buffer for.
template <class F>
Answer call(F&& f, std::size_t initialSize = 0) {
  Answer a;
  QXErrorDescriptionImpl* error = nullptr;
  std::size_t size = initialSize;
  a.result = f(nullptr, &size, &error);
  // A failed first call skips the second, so its error and size are the ones reported.
  if (a.result && size > 0) {
    std::vector<char> buffer(size);
    a.result = f(buffer.data(), &size, &error);
    // One less than the size, which counts the terminating zero.
    a.text.assign(buffer.data(), size - 1);
  }
  // Code and message are copied out before the description is freed, so an Answer owns nothing
  // that a test must release.
  if (error) {
    a.code = error->code;
    a.message = error->message;
    delete error;
  }
  a.size = size;
  return a;
}

Answer variablesInfo(const QXApproxModelImpl& m) {
  return call(
      [&](char* b, std::size_t* s, QXErrorDescriptionImpl** e) { return QXApproxModelVariablesInfo(&m, b, s, e); });
}
Answer trainingDetails(const QXApproxModelImpl& m) {
  return call(
      [&](char* b, std::size_t* s, QXErrorDescriptionImpl** e) { return QXApproxModelTrainingDetails(&m, b, s, e); });
}
Answer trainingDomains(QXApproxModelImpl& m) {
  return call(
      [&](char* b, std::size_t* s, QXErrorDescriptionImpl** e) { return QXApproxModelTrainingDomains(&m, b, s, e); });
}

TEST(ModelDocuments, VariablesOfEveryKind) {
  QXApproxModelImpl model;
  // No function has been set yet, so the object has no members.
  EXPECT_EQ("{}", variablesInfo(model).text);
  // Inputs 0 to 2 share the kind Constant and differ only in having one, no or three values, which
  // yields three different labels. Input 5 carries 9, a number that matches no known kind. Output
  // 1 repeats the case of several values on the output side, where the label changes.
  model.setFunction(new VariablesFunction({variable(Causality::Input, 0, Variability::Constant, {0.0}),
                                           variable(Causality::Input, 1, Variability::Constant, {}),
                                           variable(Causality::Input, 2, Variability::Constant, {1.0, 2.0, 3.5}),
                                           variable(Causality::Input, 3, Variability::Continuous),
                                           variable(Causality::Input, 4, Variability::Set, {0.1, 0.2}),
                                           variable(Causality::Input, 5, static_cast<Variability>(9))},
                                          {variable(Causality::Output, 0, Variability::Constant, {2.5}),
                                           variable(Causality::Output, 1, Variability::Constant, {-1.0, 1e300}),
                                           variable(Causality::Output, 2, Variability::Enumeration, {1.0, 2.0}),
                                           variable(Causality::Output, 3, Variability::Neglected)}),
                    nullptr, true);
  // Whole numbers keep a decimal point (0.0, -1.0) while 1e300 stays in exponent form. The unknown
  // kind shows as an empty object and is not dropped, so the other variables keep their positions.
  EXPECT_EQ(
      "{\"Input Variables\":[{\"variability\":\"constant\",\"value\":0.0},{\"variability\":\"neglected\"},"
      "{\"variability\":\"set\",\"enumerators\":[1.0,2.0,3.5]},{\"variability\":\"continuous\"},"
      "{\"variability\":\"set\",\"enumerators\":[0.1,0.2]},{}],"
      "\"Output Variables\":[{\"variability\":\"constant\",\"value\":2.5},"
      "{\"variability\":\"piecewise constant\",\"enumerators\":[-1.0,1e300]},"
      "{\"variability\":\"enumeration\",\"enumerators\":[1.0,2.0]},{\"variability\":\"neglected\"}]}",
      variablesInfo(model).text);
}

// One NaN or infinity has to fail the whole document, and the caller's size must stay as it was.
// Each document is tried with such a number in one of its members.
TEST(ModelDocuments, NumbersJsonCannotHoldFailWithoutTouchingTheSize) {
  QXApproxModelImpl model;
  model.setFunction(new VariablesFunction({variable(Causality::Input, 0, Variability::Constant, {std::nan("")})},
                                          {variable(Causality::Output, 0, Variability::Continuous)}),
                    nullptr, true);
  // The starting size of 42 serves as a marker: it must come back unchanged, because the text
  // fails before the copy-out step that would store a size.
  const Answer a = call(
      [&](char* b, std::size_t* s, QXErrorDescriptionImpl** e) { return QXApproxModelVariablesInfo(&model, b, s, e); },
      42);
  EXPECT_EQ(0, a.result);
  EXPECT_EQ(5, a.code);
  EXPECT_EQ("Internal error.", a.message);
  EXPECT_EQ(42u, a.size);
  QXErrorDescriptionImpl* error = nullptr;
  // The allocator variant reports the same failure with code 10, where the buffer variant gives 5.
  EXPECT_EQ(0, QXApproxModelVariablesInfo2(
                   &model, [](std::size_t n) { return std::malloc(n); }, &error));
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(10, error->code);
  delete error;

  // The training details begin with the same variables, so the NaN fails them too although no
  // technique is set.
  const Answer details = trainingDetails(model);
  EXPECT_EQ(0, details.result);
  EXPECT_EQ(5, details.code);

  // This model has no function, so the infinity in the domain is the only possible cause of the
  // failure. The code is again 5, but with a message of its own.
  QXApproxModelImpl withDomain;
  TrainingDomain domain;
  domain[TrainingNoiseStatistics] =
      std::make_shared<const ValidationValues>(ValidationValues{{"Max", std::numeric_limits<double>::infinity()}});
  withDomain.trainingDomains.push_back(domain);
  const Answer domains = trainingDomains(withDomain);
  EXPECT_EQ(0, domains.result);
  EXPECT_EQ(5, domains.code);
  EXPECT_EQ("Failed to write JSON data", domains.message);
}

// Builds the details up step by step on one model and compares the whole text after each stage, so
// an extra or misplaced member is caught as well as a missing one.
TEST(ModelDocuments, TrainingDetailsRules) {
  QXApproxModelImpl model;
  EXPECT_EQ("{}", trainingDetails(model).text);
  model.setFunction(continuous(1, 3), nullptr, true);
  // The part that stays the same in the expected texts; three outputs are used so that the
  // filled-in output list below is longer than one entry.
  const std::string variables =
      "\"Input Variables\":[{\"variability\":\"continuous\"}],\"Output Variables\":[{\"variability\":\"continuous\"},"
      "{\"variability\":\"continuous\"},{\"variability\":\"continuous\"}]";
  EXPECT_EQ("{" + variables + "}", trainingDetails(model).text);

  // A total of 0 with the other counts not recorded: no "Training Dataset".
  auto& d = model.trainingDetails;
  d.technique = "Auto";
  d.samplePointsNumber = 0;
  EXPECT_EQ("{" + variables + ",\"Technique\":\"Auto\"}", trainingDetails(model).text);
  // One recorded count is enough to open "Training Dataset"; the total of 0 stays out of it.
  d.ambiguousPoints = 2;
  // The three hints hold a double, an unsigned and a signed integer. They come out as bare
  // numbers, as values of options the registry does not know.
  d.hints = std::make_shared<qv::toolbox::options::OptionsMap>();
  (*d.hints)["Accuracy"] = 0.5;
  (*d.hints)["Count"] = 3u;
  (*d.hints)["Shift"] = -2;
  // The first submodel gets nearly everything filled in; the second gets only a technique, to show
  // what the defaults produce.
  d.submodels = std::make_shared<std::vector<QXApproxModelImpl::SubmodelTrainingDetails>>(2);
  // This reference is used again at the end of the test, so the vector must not be resized in
  // between.
  auto& first = (*d.submodels)[0];
  first.technique = "GP";
  first.duplicateSamplePoints = 1;
  // One element with the value 2, written as [2].
  first.dependentOutputs = IndexVector(1, 2);
  first.categoricalInputs = IndexVector(1, 0);
  first.categoricalSignature = values({4.0});
  first.submodelResults = std::make_shared<ValidationResults>();
  // The results are added as test output, training noise, training input, yet the text must list
  // input, noise and then test output. This proves that the order comes from the table of groups.
  // The three entries also cover a matrix, a vector and plain numbers.
  Matrix table(2, 2, 1.5);
  (*first.submodelResults)[TestOutputStatistics] =
      std::make_shared<const ValidationValues>(ValidationValues{{"Range", table}});
  (*first.submodelResults)[TrainingNoiseStatistics] =
      std::make_shared<const ValidationValues>(ValidationValues{{"Min", 0.0}, {"Max", values({1.0, 2.0})}});
  (*first.submodelResults)[TrainingInputStatistics] =
      std::make_shared<const ValidationValues>(ValidationValues{{"Mean", 1.0}});
  (*d.submodels)[1].technique = "RSM";
  // The second submodel names no outputs and gets [0,1,2] from the model's three. Its categorical
  // lists are empty but still written, while its dataset, with no counts and no statistics, is
  // left out.
  EXPECT_EQ("{" + variables +
                ",\"Technique\":\"Auto\",\"Training Dataset\":{\"Ambiguous Points Number\":2},"
                "\"Training Hints\":{\"Accuracy\":0.5,\"Count\":3,\"Shift\":-2},"
                "\"Model Decomposition\":[{\"Technique\":\"GP\",\"Training Dataset\":{\"Duplicate Points Number\":1,"
                "\"Sample Statistics\":{\"Input\":{\"Mean\":1.0},\"Output Noise Variance\":{\"Min\":0.0,\"Max\":[1.0,"
                "2.0]}},\"Test Sample Statistics\":{\"Output\":{\"Range\":[[1.5,1.5],[1.5,1.5]]}}},"
                "\"Dependent Outputs\":[2],\"Categorical Variables\":[0],\"Categorical Signature\":[4.0]},"
                "{\"Technique\":\"RSM\",\"Dependent Outputs\":[0,1,2],\"Categorical Variables\":[],"
                "\"Categorical Signature\":[]}]}",
            trainingDetails(model).text);
  // The signature is among the last members written, so a failure late in the text must still
  // reject all of it.
  first.categoricalSignature = values({std::nan("")});
  EXPECT_EQ(5, trainingDetails(model).code);
}

// Checks the order of the domains: the listed ones first, then the statistics stored on the model
// itself as one more domain.
TEST(ModelDocuments, TrainingDomainsInOrderWithTheModelsOwn) {
  QXApproxModelImpl model;
  TrainingDomain empty, noiseOnly;
  noiseOnly[TrainingNoiseStatistics] =
      std::make_shared<const ValidationValues>(ValidationValues{{"Max", values({0.5, 0.25})}});
  // A test statistic inside a training domain; its name "Ignored" must not appear in the text.
  noiseOnly[TestInputStatistics] = std::make_shared<const ValidationValues>(ValidationValues{{"Ignored", 1.0}});
  model.trainingDomains = {empty, noiseOnly};
  const ValidationValues own{{"Mean", 2.0}};
  model.setValidationResults(TrainingOutputStatistics, &own, false);
  const Answer a = trainingDomains(model);
  // The empty domain is kept as {}, so the second domain stays at index 1.
  EXPECT_EQ("[{},{\"Output Noise Variance\":{\"Max\":[0.5,0.25]}},{\"Output\":{\"Mean\":2.0}}]", a.text);
  // The reported size includes the terminating zero.
  EXPECT_EQ(a.text.size() + 1, a.size);
}

TEST(ParametersManager, NamesValuesDescriptionsAndLife) {
  QXApproxModelImpl model;
  model.setFunction(continuous(1, 1), nullptr, true);
  QXParametersManagerImpl* manager = nullptr;
  QXErrorDescriptionImpl* error = nullptr;
  ASSERT_EQ(1, QXApproxModelGetParameters(&model, &manager, &error));
  ASSERT_NE(nullptr, manager);

  // A null buffer asks for the count and the length only; the length then sizes the buffer.
  uint64_t count = 0, length = 0;
  ASSERT_EQ(1, QXParametersManagerGetParametersNames(manager, &count, nullptr, &length));
  EXPECT_EQ(3u, count);
  std::vector<char> names(length);
  // Three bytes are too few for the list. The call still returns 1 but copies nothing, which the
  // 'x' placed in the buffer shows.
  uint64_t small = 3;
  names[0] = 'x';
  ASSERT_EQ(1, QXParametersManagerGetParametersNames(manager, nullptr, names.data(), &small));
  EXPECT_EQ('x', names[0]);
  // The length is 12: "/a" and "/b" take 3 bytes each with their zeros, "/bad" takes 5, and one
  // more zero ends the list.
  ASSERT_EQ(1, QXParametersManagerGetParametersNames(manager, nullptr, names.data(), &length));
  // The list text (each name and a zero) and the terminating zero.
  EXPECT_EQ(std::string("/a\0/b\0/bad\0\0", 12), std::string(names.data(), length));

  char info[128];
  // The length is both input and output, so it is set back to the capacity before each call.
  length = sizeof info;
  ASSERT_EQ(1, QXParametersManagerGetParameterInfo(manager, "/a", info, &length));
  EXPECT_STREQ("{\"ParameterDescription\":{\"Name\":\"/a\",\"Description\":\"about /a\"}}", info);
  length = sizeof info;
  ASSERT_EQ(1, QXParametersManagerGetParameterInfo(manager, "/bad", info, &length));
  // A description that is not valid text becomes null, and the call still succeeds.
  EXPECT_STREQ("{\"ParameterDescription\":{\"Name\":\"/bad\",\"Description\":null}}", info);

  uint64_t rows = 0, cols = 0;
  // Without an output array the call only reports the dimensions, and the stride of 0 does no
  // harm.
  ASSERT_EQ(1, QXParametersManagerGetParameter(manager, "/a", &rows, &cols, 0, nullptr));
  EXPECT_EQ(2u, rows);
  EXPECT_EQ(3u, cols);
  std::vector<double> out(9, -1.0);
  // With a stride of 5, row 0 lands at 0 to 2 and row 1 at 5 to 7. Positions 3, 4 and 8 must keep
  // their -1, so the gap between rows and the space after the last one are not written.
  ASSERT_EQ(1, QXParametersManagerGetParameter(manager, "/a", &rows, &cols, 5, out.data()));
  EXPECT_EQ((std::vector<double>{0, 1, 2, -1, -1, 10, 11, 12, -1}), out);
  // A stride of 2 is less than the 3 columns, so the rows would overlap and the call is refused.
  EXPECT_EQ(0, QXParametersManagerGetParameter(manager, "/a", &rows, &cols, 2, out.data()));

  // A replaced function: the old manager stays valid and answers as for no function.
  model.setFunction(continuous(1, 1), nullptr, true);
  ASSERT_EQ(1, QXParametersManagerGetParametersNames(manager, &count, nullptr, &length));
  EXPECT_EQ(0u, count);
  // An empty list still takes two bytes, not the single one that counting names plus an end mark
  // would suggest.
  EXPECT_EQ(2u, length);
  ASSERT_EQ(1, QXParametersManagerGetParameter(manager, "/a", &rows, &cols, 0, nullptr));
  EXPECT_EQ(0u, rows);
  length = sizeof info;
  ASSERT_EQ(1, QXParametersManagerGetParameterInfo(manager, "/a", info, &length));
  // The description is missing altogether here, in contrast to the null given for an unreadable
  // one.
  EXPECT_STREQ("{\"ParameterDescription\":{\"Name\":\"/a\"}}", info);
  QXParametersManagerImpl* current = nullptr;
  ASSERT_EQ(1, QXApproxModelGetParameters(&model, &current, &error));
  // The old manager has just answered and still exists, so a different pointer means a separate
  // manager for the new function.
  EXPECT_NE(manager, current);
}

}  // namespace
