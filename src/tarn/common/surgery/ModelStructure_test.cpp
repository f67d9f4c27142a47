// Class-training status in an options map, the registration of its two options, and the
// walk of the leaf-model query through layers and composites.

#include "tarn/common/surgery/ModelStructure.h"

#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/surgery/SurgeryTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/Registry.h"

#include <gtest/gtest.h>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
namespace opt = ::qv::toolbox::options;

TEST(ModelStructure, ClassTrainingOptionsAreRegisteredWithEmptyDefaults) {
  const auto registry = opt::Registry::instance();
  // The list pointer is the option object itself, so the search further down compares addresses:
  // the registry must hold this very object, not just one of the same name.
  for (const opt::OptionBase* option :
       std::vector<const opt::OptionBase*>{&classTrainingVariablesOption(), &classTrainingSignatureOption()}) {
    SCOPED_TRACE(option->name());
    // An empty list as default is what lets a map without these keys count as holding no class
    // status.
    EXPECT_EQ(opt::valueToString(option->defaultValue()), "[]");
    const auto found = registry->find(option->name());
    EXPECT_NE(std::find(found.begin(), found.end(), option), found.end());
  }
  // These names are the keys under which the status sits in an options map, so a changed spelling
  // would lose the status in maps already written.
  EXPECT_EQ(classTrainingVariablesOption().name(), "//CategoriaModelTraining/CategoricalVariables");
  EXPECT_EQ(classTrainingSignatureOption().name(), "//CategoriaModelTraining/Signatures");
}

TEST(ModelStructure, ClassTrainingStatusIsRecordedOnce) {
  opt::OptionsMap options;
  // Both vectors start filled and with sizes other than the expected ones, so the zero sizes below
  // show that a negative answer also resizes them.
  linalg::IndexVector variables(4, 9);
  linalg::Vector signature(3, 9.0);
  EXPECT_FALSE(getDiscreteClassTrainingStatus(options, &variables, &signature));
  EXPECT_EQ(variables.size, 0);
  EXPECT_EQ(signature.size, 0);
  EXPECT_FALSE(getDiscreteClassTrainingStatus(options, nullptr, nullptr));

  setDiscreteClassTrainingStatus(options, indices({3, 1}), vec({0.5, -2}));
  // The key is looked up in lower case although the option's name has capitals, and the order 3, 1
  // is kept rather than sorted.
  EXPECT_EQ(opt::valueToString(options.at("//categoriamodeltraining/categoricalvariables")), "[3,1]");
  ASSERT_TRUE(getDiscreteClassTrainingStatus(options, &variables, &signature));
  ASSERT_EQ(variables.size, 2);
  EXPECT_EQ(variables[0], 3);
  EXPECT_EQ(variables[1], 1);
  EXPECT_EQ(values(signature), std::vector<double>({0.5, -2}));

  // The snapshot proves the refused call wrote nothing: indices [0] or value [1] left behind would
  // make the maps differ.
  const opt::OptionsMap before = options;
  EXPECT_EQ(messageOf([&] { setDiscreteClassTrainingStatus(options, indices({0}), vec({1})); }),
            "Recursive training with respect to categorical variables detected!");
  EXPECT_EQ(options, before);

  // Keys are matched without regard to case; an empty list records nothing.
  opt::OptionsMap other;
  // Only the variables are recorded here, as text and without signature values; with a null
  // signature argument that is enough for a positive answer.
  other["//CATEGORIAMODELTRAINING/categoricalVariables"] = std::string("[2]");
  EXPECT_TRUE(getDiscreteClassTrainingStatus(other, &variables, nullptr));
  EXPECT_EQ(variables.size, 1);
  EXPECT_EQ(variables[0], 2);
  // This key differs from the earlier one only in case, so it overwrites the same entry. The list
  // is then empty, and the next call records its class without raising the recursion error.
  other["//CategoriaModelTraining/CategoricalVariables"] = std::string("[]");
  setDiscreteClassTrainingStatus(other, indices({1}), vec({4}));
  EXPECT_TRUE(getDiscreteClassTrainingStatus(other, &variables, &signature));
  EXPECT_EQ(values(signature), std::vector<double>({4}));
}

TEST(ModelStructure, LeafQueryWalksLayersAndComposites) {
  EXPECT_FALSE(hasXGBoostFunction(nullptr));
  const Shared leaf = part<0>();
  // The nesting grows step by step: a leaf, an input limit around it, a clipping around that, then
  // a concatenation of the clipped model with the bare leaf.
  const Shared limited(LimitedInputFunction::create(
      leaf, LimitedInputFunction::And,
      {std::shared_ptr<model_domain::InputLimit>(model_domain::InputLimit::createBox(vec({0, 0}), vec({1, 1})))},
      indices({0}), linalg::IndexVector()));
  const Shared clipped(ClippedOutputFunction::create(limited, vec({0}), vec({1})));
  // No model class here accepts NaN inputs, so every leaf answers false.
  EXPECT_FALSE(hasXGBoostFunction(clipped.get()));
  const Shared joined(HDA2::ConcatenatedFunction::create({clipped, leaf}));
  EXPECT_FALSE(hasXGBoostFunction(joined.get()));
}

TEST(ModelStructure, EncodingCompatibilityIsAskedOfTheLeaves) {
  // Builds a map with just the encoding request. Its key is spelled in another case than the
  // option's name, so every request made through it relies on the case-blind lookup too.
  const auto ask = [](const char* groups) {
    opt::OptionsMap m;
    m["//encoding/INPUTSENCODING"] = std::string(groups);
    return m;
  };
  const opt::OptionsMap none;
  const Shared plain = part<0>();
  const Shared limited(LimitedInputFunction::create(
      plain, LimitedInputFunction::And,
      {std::shared_ptr<model_domain::InputLimit>(model_domain::InputLimit::createBox(vec({0, 0}), vec({1, 1})))},
      indices({0}), linalg::IndexVector()));
  const Shared clippedLimited(ClippedOutputFunction::create(limited, vec({0}), vec({1})));
  // The wrapper ends the walk: it is asked itself, and its inner model is not.
  const Shared wrapper = encoded(encodedPart());
  const Shared clippedWrapper(ClippedOutputFunction::create(wrapper, vec({0}), vec({1})));

  // A null model is compatible even with a real request, whereas the leaf query above answers
  // false for null.
  EXPECT_TRUE(isCompatibleInputsEncoding(nullptr, ask("[[0, \"dummy\"]]")));
  for (const Shared& m : {plain, clippedLimited, wrapper}) EXPECT_TRUE(isCompatibleInputsEncoding(m.get(), none));
  // A model without encoding cannot take a requested dummy code, however deep it sits.
  EXPECT_FALSE(isCompatibleInputsEncoding(plain.get(), ask("[[0, \"dummy\"]]")));
  EXPECT_FALSE(isCompatibleInputsEncoding(clippedLimited.get(), ask("[[0, \"dummy\"]]")));
  // The same model that refuses "dummy" takes "auto", so the requested code decides, not the mere
  // presence of a request.
  EXPECT_TRUE(isCompatibleInputsEncoding(clippedLimited.get(), ask("[[0, \"auto\"]]")));
  const Shared joined(HDA2::ConcatenatedFunction::create({clippedLimited, plain}));
  EXPECT_FALSE(isCompatibleInputsEncoding(joined.get(), ask("[[0, \"dummy\"]]")));
  // The encoded model answers by its own sets.
  EXPECT_TRUE(isCompatibleInputsEncoding(clippedWrapper.get(), ask("[[0, \"dummy\"]]")));
  // Same input, other code: the wrapper beneath the clipping accepts "dummy" but not "binary", so
  // the answer depends on the code and not only on the input index.
  EXPECT_FALSE(isCompatibleInputsEncoding(clippedWrapper.get(), ask("[[0, \"binary\"]]")));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
