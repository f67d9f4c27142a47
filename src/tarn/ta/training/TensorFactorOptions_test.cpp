// The internal options of tensor training: their kinds and defaults from the registry, and
// the ends of their ranges.

#include "tarn/ta/training/TensorFactorOptions.h"

#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace opt = ::qv::toolbox::options;
namespace tao = ta_options;

// True for T and for classes derived from it; a failed pointer cast gives null instead of
// throwing.
template <class T>
bool is(const opt::OptionBase* o) {
  return dynamic_cast<const T*>(o) != nullptr;
}

TEST(TensorOptions, EveryOptionHasItsKindAndDefault) {
  using Kind = std::function<bool(const opt::OptionBase*)>;
  struct Row {
    const char* name;
    Kind kind;
    // The default as the option itself prints it, compared character by character.
    std::string defaultText;
  };
  // The objective threshold is left out because two options share its name, which would break the
  // check for a single match; it is tested after the loop. The default 0.1 is printed with 17
  // significant digits, hence 0.10000000000000001.
  const Row rows[] = {
      {"/TA/TensorFactors", is<training_options::TensorFactorsOption>, "[]"},
      {"/TA/LinearityRequired", is<opt::Option<bool>>, "False"},
      {"/TA/ReductionRatio", is<opt::HalfOpenRangeOption<double>>, "1"},
      {"/TA/DontNormalizeOutput", is<opt::Option<bool>>, "False"},
      {"/TA/DryRun", is<opt::Option<bool>>, "False"},
      {"/TA/TensorDecompositionTimeout", is<opt::Option<unsigned int>>, "30"},
      {"/TA/CrossValidation/MaximalSlowDown", is<opt::Option<double>>, "5"},
      {"/TA/CrossValidation/MaximalValidationSubsetSize", is<opt::Option<unsigned int>>, "10000"},
      {"/iTA/EstimatedCartesian", is<opt::OptionEnum<tao::CartesianStructureEstimation>>, "FeasibleCartesianProduct"},
      {"/iTA/Regularization", is<opt::DiscreteTrainingAffectedVector<opt::OptionVector<double>, 1>>, "[]"},
      {"/iTA/RegularizationFactor", is<opt::HalfOpenRangeOption<double>>, "1e-10"},
      {"/iTA/GradientConvergenceThreshold", is<opt::HalfOpenRangeOption<double>>, "1e-10"},
      {"/iTA/GradientMinimumIterations", is<opt::HalfOpenRangeOption<unsigned int>>, "20"},
      {"/iTA/GradientMaximumIterations", is<opt::HalfOpenRangeOption<unsigned int>>, "0"},
      {"/iTA/GradientTimeout", is<opt::HalfOpenRangeOption<unsigned int>>, "120"},
      {"/iTA/ObjectiveConvergenceWindow", is<opt::HalfOpenRangeOption<unsigned int>>, "20"},
      {"/iTA/MaximalDictionarySize", is<opt::Option<unsigned int>>, "1000000"},
      {"/iTA/ProximityTresholdMain", is<opt::Option<double>>, "0.5"},
      {"/iTA/ProximityTresholdInner", is<opt::Option<double>>, "0.10000000000000001"},
  };
  const auto registry = opt::Registry::instance();
  // With nothing set, readValue gives each option's default.
  const opt::OptionsMap none;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<opt::OptionBase*> found = registry->find(r.name);
    // Exactly one match is required: none would make found[0] invalid, and two would mean a name
    // registered twice.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(r.kind(found[0]));
    EXPECT_EQ(found[0]->toString(found[0]->readValue(none)), r.defaultText);
  }
  // Two options share the objective threshold; the windowed test's is registered first.
  const std::vector<opt::OptionBase*> thresholds = registry->find("/iTA/ObjectiveConvergenceThreshold");
  ASSERT_EQ(thresholds.size(), 2u);
  // Addresses are compared because the two options have the same name and type, so only their
  // identity tells them apart.
  EXPECT_EQ(thresholds[0], &tao::RelativeImprovementThreshold);
  EXPECT_EQ(thresholds[1], &tao::ObjectiveConvergenceThreshold);
}

TEST(TensorOptions, RangesAndTheSharedThreshold) {
  // Stores the value under the option's own name and validates it. Each call starts from a new
  // map, so no case affects the next.
  auto read = [](const opt::OptionBase& o, opt::OptionValue v) {
    opt::OptionsMap map;
    map[o.name()] = v;
    o.validate(map);
  };
  // The lower end belongs to the range, so exactly 1 passes.
  EXPECT_NO_THROW(read(tao::ReductionRatio, opt::OptionValue(1.0)));
  EXPECT_ANY_THROW(read(tao::ReductionRatio, opt::OptionValue(0.5)));
  EXPECT_ANY_THROW(read(tao::GradientMinimumIterations, opt::OptionValue(0u)));
  // This is the upper end itself, which a half-open range excludes.
  EXPECT_ANY_THROW(read(tao::GradientTimeout, opt::OptionValue(4294967295u)));
  EXPECT_ANY_THROW(read(tao::RegularizationFactor, opt::OptionValue(-1e-3)));

  opt::OptionsMap map;
  // With an empty map the two options that share a name still give different defaults.
  EXPECT_EQ(tao::ObjectiveConvergenceThreshold.readAndValidate(map), 1e-14);
  EXPECT_EQ(tao::RelativeImprovementThreshold.readAndValidate(map), 0.01);
  // A single entry now overrides both, since each looks up the same key.
  map["/iTA/ObjectiveConvergenceThreshold"] = opt::OptionValue(0.001);
  EXPECT_EQ(tao::ObjectiveConvergenceThreshold.readAndValidate(map), 0.001);
  EXPECT_EQ(tao::RelativeImprovementThreshold.readAndValidate(map), 0.001);
  EXPECT_EQ(tao::EstimatedCartesian.readAndValidate(opt::OptionsMap()),
            tao::CartesianStructureEstimation::FeasibleCartesianProduct);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
