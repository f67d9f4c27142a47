/*
 * Pins down the option objects of the approximation tool: which names exist, what each reads as
 * when unset, which values it admits and how values are converted. The name tables drive lookups
 * in the registry that the library fills while it loads, so no test sets anything up first. Values
 * are then tried along two paths, either as an options map given to the registry or to one option
 * object, or as text through an options manager. Each test builds its own maps and managers, so
 * the registry is the only state the tests share and their order does not matter.
 */
#include "anvil/approx/options/Options.h"

#include <gtest/gtest.h>

#include <set>

#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace option = qv::k4core::qxapprox::option;
using S = std::string;

// Every name the tool registers.
const char* const kPublicNames[] = {"Accelerator",
                                    "AccuracyEvaluation",
                                    "CategoricalOutputs",
                                    "CategoricalVariables",
                                    "Componentwise",
                                    "DependentOutputs",
                                    "Deterministic",
                                    "EnableTensorFeature",
                                    "ExactFitRequired",
                                    "GBRTColsampleRatio",
                                    "GBRTMaxDepth",
                                    "GBRTMinChildWeight",
                                    "GBRTMinLossReduction",
                                    "GBRTNumberOfTrees",
                                    "GBRTShrinkage",
                                    "GBRTSubsampleRatio",
                                    "GPInteractionCardinality",
                                    "GPLearningMode",
                                    "GPLinearTrend",
                                    "GPMeanValue",
                                    "GPPower",
                                    "GPTrendType",
                                    "GPType",
                                    "HDAFDGauss",
                                    "HDAFDLinear",
                                    "HDAFDSigmoid",
                                    "HDAHessianReduction",
                                    "HDAMultiMax",
                                    "HDAMultiMin",
                                    "HDAPMax",
                                    "HDAPMin",
                                    "HDAPhaseCount",
                                    "Heteroscedastic",
                                    "IVDeterministic",
                                    "IVSavePredictions",
                                    "IVSeed",
                                    "IVSubsetCount",
                                    "IVSubsetSize",
                                    "IVTrainingCount",
                                    "InputDomainType",
                                    "InputNanMode",
                                    "InputsTolerance",
                                    "InternalValidation",
                                    "LinearityRequired",
                                    "LogLevel",
                                    "MaxAxisRotations",
                                    "MaxExpectedMemory",
                                    "MaxParallel",
                                    "MoACovarianceType",
                                    "MoANumberOfClusters",
                                    "MoAPointsAssignment",
                                    "MoAPointsAssignmentConfidence",
                                    "MoATechnique",
                                    "MoATypeOfWeights",
                                    "MoAWeightsConfidence",
                                    "OutputNanMode",
                                    "OutputTransformation",
                                    "PartialDependentOutputs/RRMSThreshold",
                                    "RSMCategoricalVariables",
                                    "RSMElasticNet/L1_ratio",
                                    "RSMFeatureSelection",
                                    "RSMMapping",
                                    "RSMStepwiseFit/inmodel",
                                    "RSMStepwiseFit/penter",
                                    "RSMStepwiseFit/premove",
                                    "RSMType",
                                    "SGPNumberOfBasePoints",
                                    "SPLTContinuity",
                                    "Seed",
                                    "StoreTrainingSample",
                                    "SubmodelTraining",
                                    "TADiscreteVariables",
                                    "TALinearBSPLExtrapolation",
                                    "TALinearBSPLExtrapolationRange",
                                    "TAModelReductionRatio",
                                    "TAReducedBSPLModel",
                                    "Technique",
                                    "TensorFactors",
                                    "TrainingAccuracySubsetSize"};

// Names are given here without their prefix; the registry test puts "/QXApprox/" in front of each.
// The manager does not list these names, so a new hidden option has to be entered here by hand and
// the totals in that test raised with it.
const char* const kHiddenNames[] = {"HDABigSamplesThreshold",
                                    "AcceptableRRMSError",
                                    "MaxSampleSizeForGP",
                                    "MinSampleSizeForHDA",
                                    "MaxSampleSizeForHDAGP",
                                    "MaxSampleSizeForSGP",
                                    "RSMElasticNet/MaxIterations",
                                    "RSMElasticNet/SubsetCount",
                                    "RSMElasticNet/AlphaGridSize",
                                    "RSMSmoothingRequired",
                                    "MoAClusteringThreshold",
                                    "MoALowFidelityModel",
                                    "MoAPostfilterStatistics",
                                    "GBRTNumberOfClasses",
                                    "GBRTObjective",
                                    "PLAFurthestSite",
                                    "PLAQhullOptions",
                                    "AdaptiveAccelerator",
                                    "DryRun",
                                    "MaxNestedParallel",
                                    "ParallelizationPenalty",
                                    "TimeLimit",
                                    "MinimumWorkingInterval",
                                    "StoreLogIntoModel",
                                    "DependentOutputsSearchGroups",
                                    "PartialDependentOutputs/ConstraintConvergenceRRMSThreshold",
                                    "PartialDependentOutputs/Mapping",
                                    "RotatedAxisModelsAggregation",
                                    "SmartSelection/BruteforceGP"};

// These are full names, because the part after "//" is not the same for all of them: some continue
// with "QXApprox/", others with "Service/", "ComponentwiseTraining/" or "TrainTestSplit/". The
// registry test therefore looks them up as they stand.
const char* const kServiceNames[] = {"//QXApprox/CategoricalVariablesMap",
                                     "//QXApprox/CategoricalOutputsMap",
                                     "//QXApprox/MoAClustersModel",
                                     "//QXApprox/OutputTransformationPrior",
                                     "//ComponentwiseTraining/ActiveOutput",
                                     "//Service/BuildingCompositeModel",
                                     "//Service/PartialLinearOutputs",
                                     "//Service/SmartSelection",
                                     "//Service/IndividualTimeLimit",
                                     "//Service/MissingValueMarker",
                                     "//Service/DuplicatePointsFilteringMode",
                                     "//Service/CartesianStructureEstimation",
                                     "//Service/CartesianStructure",
                                     "//TrainTestSplit/Method",
                                     "//TrainTestSplit/MinFactorSize",
                                     "//TrainTestSplit/Adaptive/MaxSampleSize",
                                     "//TrainTestSplit/Adaptive/MaxFrontCurvature",
                                     "//TrainTestSplit/Adaptive/TrainNeighborsRatio"};

// Looks up every name of the three tables, collecting the names and the objects found, and then
// compares both totals. Adding or removing an option means changing its table and the totals
// together: 79 public, 29 hidden and 18 service names make 126, and the alias makes 127.
TEST(ApproximationOptionsTest, RegistryHoldsEveryNameOfTheTool) {
  const auto registry = opt::Registry::instance();
  // A set of addresses, so an object reached through two names counts once. This is what lets the
  // object total show that the alias leads to an existing object and does not add one.
  std::set<const opt::OptionBase*> objects;
  std::set<S> names;
  // Requires exactly the given number of objects under a name and records them. Each object must
  // also report that name as its own; the alias is left out of that comparison because its object
  // answers with the public name.
  const auto expect = [&](const S& name, size_t count) {
    const auto found = registry->find(name);
    // A failed ASSERT leaves only this lambda, not the test. The remaining names are still
    // checked, but the failed one is not recorded, so the totals further down fail as well.
    ASSERT_EQ(found.size(), count) << name;
    for (const opt::OptionBase* o : found) {
      objects.insert(o);
      if (name != "/QXApprox/PartialDependentOutputs/RRMSThreshold") {
        EXPECT_EQ(o->name(), name);
      }
    }
    names.insert(name);
  };
  for (const char* n : kPublicNames) expect(S("QXApprox/") + n, 1);
  for (const char* n : kHiddenNames) expect(S("/QXApprox/") + n, 1);
  // Two objects share this one name, one holding seconds as a double and one as an unsigned whole
  // number, so the lookup must return both. Every other service name has a single object.
  for (const char* n : kServiceNames) expect(n, S(n) == "//Service/IndividualTimeLimit" ? 2 : 1);
  expect("/QXApprox/PartialDependentOutputs/RRMSThreshold", 1);  // the one alias
  // Comparing addresses proves that the alias leads to the very object declared in the header, not
  // to a second one with the same settings.
  EXPECT_EQ(registry->find("/QXApprox/PartialDependentOutputs/RRMSThreshold").front(),
            &option::PartialDependentOutputs_RRMSThreshold);
  EXPECT_EQ(names.size(), 127u);  // 126 names of option objects and the alias
  // The same figure as for the names, reached differently: 126 option names give 127 objects
  // because the individual time limit has two, while the alias adds a name but no object.
  EXPECT_EQ(objects.size(), 127u);

  // The tool's manager lists exactly the public names; no name carries a tilde.
  QXOptionsManagerImpl manager("QXApprox/");
  const auto listed = manager.getOptionsNames();
  // Stops the test if the size differs. Together with the membership check below, an equal size
  // means the listing holds the public names and nothing else, so an option that becomes public by
  // mistake is caught here.
  ASSERT_EQ(listed.size(), 79u);
  // Binary search needs the listing in ascending string order, so this line also depends on the
  // manager returning its names sorted.
  for (const char* n : kPublicNames) EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), S("QXApprox/") + n));
  // Goes through every name an object answers to, not just its main one, so additional names are
  // covered too.
  for (const auto* o : objects)
    for (const S& n : o->names()) EXPECT_EQ(n.find('~'), S::npos);
}

TEST(ApproximationOptionsTest, DefaultsReadFromAnEmptyMap) {
  // Nothing is ever set on this manager, so each text read from it below is the option's default.
  QXOptionsManagerImpl m("QXApprox/");
  struct Case {
    const char* name;
    const char* text;
  };
  // Defaults are compared as text, so the formatting counts too. Doubles appear with up to 17
  // significant digits: 0.97 reads as 0.96999999999999997 and 1e-05 as 1.0000000000000001e-05,
  // while 1e-08 stays short because its further digits are zeros. Hidden and service options are
  // also read here by their full names, although the manager does not list them.
  const Case cases[] = {
      {"QXApprox/Technique", "Auto"},
      {"QXApprox/Accelerator", "1"},
      {"QXApprox/Deterministic", "True"},
      {"QXApprox/Seed", "15313"},
      {"QXApprox/InputDomainType", "Unbound"},
      {"QXApprox/InputNanMode", "raise"},
      {"QXApprox/DependentOutputs", "Auto"},
      {"QXApprox/PartialDependentOutputs/RRMSThreshold", "1.0000000000000001e-05"},
      {"QXApprox/OutputTransformation", ""},
      {"QXApprox/TrainingAccuracySubsetSize", "100000"},
      {"QXApprox/LogLevel", "Info"},
      {"QXApprox/MaxParallel", "0"},
      {"QXApprox/GPType", "Auto"},
      {"QXApprox/GPPower", "Auto"},
      {"QXApprox/SGPNumberOfBasePoints", "1000"},
      {"QXApprox/TensorFactors", "[]"},
      {"QXApprox/TAModelReductionRatio", "0"},
      {"QXApprox/RSMType", "Auto"},
      {"QXApprox/RSMMapping", "MapStd"},
      {"QXApprox/MoAPointsAssignmentConfidence", "0.96999999999999997"},
      {"QXApprox/StoreTrainingSample", "Auto"},
      {"/QXApprox/MoALowFidelityModel", "[\"auto\"]"},
      {"/QXApprox/MoAPostfilterStatistics", "RMS"},
      {"/QXApprox/GBRTObjective", "reg:linear"},
      {"/QXApprox/DryRun", "False"},
      {"/QXApprox/MaxNestedParallel", "0"},
      {"/QXApprox/MinimumWorkingInterval", "1"},
      {"/QXApprox/PartialDependentOutputs/ConstraintConvergenceRRMSThreshold", "1e-08"},
      {"/QXApprox/RotatedAxisModelsAggregation", "ErrorBasedStacking"},
      {"//ComponentwiseTraining/ActiveOutput", "-1"},
      {"//Service/MissingValueMarker", "nan"},
      {"//Service/DuplicatePointsFilteringMode", "ForceWeights"},
      {"//Service/CartesianStructureEstimation", "Unknown"},
      {"//TrainTestSplit/MinFactorSize", "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(m.getValidatedOption(c.name), c.text) << c.name;
  // The same defaults read through the objects themselves: an empty map yields the enumerator,
  // where the manager yields its text.
  EXPECT_EQ(option::RSMType.readAndValidate({}), qv::k4core::qxapprox::Options::ResponseSurfaceType::Auto);
  EXPECT_EQ(option::GPType.readAndValidate({}), qv::k4core::qxapprox::Options::GPType::Auto);
  // The default written as "Unknown" in the table above has the numeric value -1. The cast to int
  // makes that number itself part of the check.
  EXPECT_EQ(static_cast<int>(option::Service_CartesianStructureEstimation.readAndValidate({})), -1);
  // The post-filter statistic reads as a code of the error statistics.
  for (const auto& [text, code] : {std::make_pair("Q75", 13), std::make_pair("None", 15), std::make_pair("Max", 1)}) {
    // A new map for each pass, so that only the value under test is present.
    opt::OptionsMap map;
    map["/QXApprox/MoAPostfilterStatistics"] = std::string(text);
    EXPECT_EQ(static_cast<int>(option::MoAPostfilterStatistics.readAndValidate(map)), code) << text;
  }
  EXPECT_EQ(option::MoAPostfilterStatistics.readAndValidate({}), qv::k4core::statistics::RMS);
}

// Whether a map holding only this value validates.
bool accepted(const S& name, const opt::OptionValue& value) {
  // With a single entry in the map, a limit that depends on another option is judged with that
  // other option unset.
  opt::OptionsMap map;
  map[name] = value;
  try {
    // The registry finds the option from the map's key, and letter case does not matter:
    // "qxapprox/technique" with the value "gp" is accepted in the table below.
    opt::Registry::instance()->validate(map);
    return true;
  } catch (const ex::WrongOptionException&) {
    // Only the invalid-option failure counts as a refusal. An exception of another kind passes
    // through and fails the calling test, so it cannot be mistaken for a correctly refused value.
    return false;
  }
}

// Tries values on both sides of the limits, since the kind of range decides whether a limit itself
// belongs to it. MaxParallel is half-open and takes 512 but not 513, so its excluded upper limit
// is 513. SGPNumberOfBasePoints is open on the left and takes 2 but not 1, and 4000 but not 4001,
// so 1 is excluded and 4000 included.
TEST(ApproximationOptionsTest, RangesAndEnumeratorsAdmitExactlyTheirValues) {
  using V = opt::OptionValue;
  // The value keeps its C++ type, and the type matters to the outcome:
  // CartesianStructureEstimation accepts 4294967295u, the unsigned 32-bit form of its -1
  // enumerator, but refuses -1.0.
  struct Case {
    const char* name;
    V value;
    bool ok;
  };
  // The smallest step above 1.0 in double precision. TALinearBSPLExtrapolationRange accepts it but
  // refuses 0.0, so its lower limit lies above zero and no higher than this.
  const double eps = std::numeric_limits<double>::epsilon();
  // Some options admit a value apart from their range. TAModelReductionRatio takes 0 and 1 but not
  // 0.5, so 0 stands alone, and GPPower takes "Auto" besides 1 to 2. Sharing an enumeration type
  // does not mean sharing its values: Technique accepts "TBL", MoATechnique refuses it. The
  // individual time limit refuses 2.5 although one of its two objects holds a double.
  const Case cases[] = {
      {"qxapprox/technique", V(S("gp")), true},
      {"QXApprox/Technique", V(1), false},
      {"QXApprox/Technique", V(7), false},
      {"QXApprox/Technique", V(S("TBL")), true},
      {"QXApprox/MoATechnique", V(S("MoA")), false},
      {"QXApprox/MoATechnique", V(S("TBL")), false},
      {"QXApprox/MoATechnique", V(S("PLA")), true},
      {"QXApprox/MaxParallel", V(0u), true},
      {"QXApprox/MaxParallel", V(1u), true},
      {"QXApprox/MaxParallel", V(512u), true},
      {"QXApprox/MaxParallel", V(513u), false},
      {"QXApprox/Accelerator", V(0u), false},
      {"QXApprox/Accelerator", V(5u), true},
      {"QXApprox/Accelerator", V(6u), false},
      {"QXApprox/MaxAxisRotations", V(-1), true},
      {"QXApprox/MaxAxisRotations", V(-2), false},
      {"QXApprox/Seed", V(0u), false},
      {"QXApprox/IVSeed", V(0u), false},
      {"QXApprox/PartialDependentOutputs/RRMSThreshold", V(1.0), false},
      {"QXApprox/PartialDependentOutputs/RRMSThreshold", V(1e-15), true},
      {"/QXApprox/PartialDependentOutputs/RRMSThreshold", V(1.0), false},
      {"QXApprox/DependentOutputs", V(S("PartialLinear")), true},
      {"QXApprox/DependentOutputs", V(S("maybe")), false},
      {"QXApprox/SGPNumberOfBasePoints", V(1u), false},
      {"QXApprox/SGPNumberOfBasePoints", V(2u), true},
      {"QXApprox/SGPNumberOfBasePoints", V(4000u), true},
      {"QXApprox/SGPNumberOfBasePoints", V(4001u), false},
      {"QXApprox/GPPower", V(S("Auto")), true},
      {"QXApprox/GPPower", V(1.0), true},
      {"QXApprox/GPPower", V(2.0), true},
      {"QXApprox/GPPower", V(0.5), false},
      {"QXApprox/GPPower", V(2.5), false},
      {"QXApprox/HDAFDSigmoid", V(S("Adaptive")), true},
      {"QXApprox/HDAFDLinear", V(S("Adaptive")), false},
      {"QXApprox/HDAFDGauss", V(S("Adaptive")), false},
      {"QXApprox/HDAHessianReduction", V(0.0), true},
      {"QXApprox/HDAHessianReduction", V(1.0), true},
      {"QXApprox/TAModelReductionRatio", V(0.0), true},
      {"QXApprox/TAModelReductionRatio", V(1.0), true},
      {"QXApprox/TAModelReductionRatio", V(0.5), false},
      {"QXApprox/TALinearBSPLExtrapolationRange", V(0.0), false},
      {"QXApprox/TALinearBSPLExtrapolationRange", V(eps), true},
      {"QXApprox/GBRTShrinkage", V(0.0), false},
      {"QXApprox/GBRTShrinkage", V(1.0), true},
      {"QXApprox/GBRTSubsampleRatio", V(0.0), false},
      {"QXApprox/GBRTColsampleRatio", V(1.0), true},
      {"QXApprox/GBRTMaxDepth", V(2147483647u), false},
      {"QXApprox/GBRTNumberOfTrees", V(0u), true},
      {"QXApprox/MoAPointsAssignmentConfidence", V(0.0), false},
      {"QXApprox/MoAWeightsConfidence", V(1.0), false},
      {"QXApprox/OutputTransformation", V(S("[lnp1, none, auto, ]")), true},
      {"QXApprox/OutputTransformation", V(S("log")), false},
      {"/QXApprox/RSMElasticNet/AlphaGridSize", V(65534u), true},
      {"/QXApprox/RSMElasticNet/AlphaGridSize", V(65535u), false},
      {"/QXApprox/RSMElasticNet/AlphaGridSize", V(0u), false},
      {"/QXApprox/MoALowFidelityModel", V(S("[forward, boost]")), true},
      {"/QXApprox/MoALowFidelityModel", V(S("[sideways]")), false},
      {"/QXApprox/GBRTObjective", V(S("multi:softprob")), false},
      {"/QXApprox/MaxNestedParallel", V(0u), true},
      {"/QXApprox/MaxNestedParallel", V(31u), true},
      {"/QXApprox/MaxNestedParallel", V(32u), false},
      {"/QXApprox/MinimumWorkingInterval", V(0u), true},
      {"/QXApprox/MinimumWorkingInterval", V(3599u), true},
      {"/QXApprox/MinimumWorkingInterval", V(3600u), false},
      {"/QXApprox/TimeLimit", V(4294967295u), false},
      {"/QXApprox/DryRun", V(S("quick")), true},
      {"/QXApprox/PartialDependentOutputs/ConstraintConvergenceRRMSThreshold", V(S("Auto")), true},
      {"/QXApprox/PartialDependentOutputs/ConstraintConvergenceRRMSThreshold", V(0.5), true},
      {"/QXApprox/PartialDependentOutputs/ConstraintConvergenceRRMSThreshold", V(0.0), false},
      {"/QXApprox/PartialDependentOutputs/ConstraintConvergenceRRMSThreshold", V(1.0), false},
      {"/QXApprox/MinSampleSizeForHDA", V(125u), true},
      {"/QXApprox/MinSampleSizeForHDA", V(124u), false},
      {"/QXApprox/MaxSampleSizeForHDAGP", V(501u), true},
      {"/QXApprox/MaxSampleSizeForHDAGP", V(500u), false},
      {"//Service/IndividualTimeLimit", V(2.0), true},
      {"//Service/IndividualTimeLimit", V(2.5), false},
      {"//Service/IndividualTimeLimit", V(4294967295.0), false},
      {"//TrainTestSplit/MinFactorSize", V(1u), false},
      {"//TrainTestSplit/Adaptive/MaxSampleSize", V(0u), false},
      {"//Service/CartesianStructureEstimation", V(4294967295u), true},
      {"//Service/CartesianStructureEstimation", V(-1.0), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(accepted(c.name, c.value), c.ok) << c.name << " = " << opt::valueToString(c.value);
}

// The lower limit of MinSampleSizeForHDA follows MaxSampleSizeForGP when the map sets it. With 200
// there, 150 is refused although it would pass alone, where the limit is 125; 200 passes because
// the limit itself is included.
TEST(ApproximationOptionsTest, BoundsTakenFromAnotherOptionOfTheSameMap) {
  opt::OptionsMap map;
  map["/QXApprox/MaxSampleSizeForGP"] = opt::OptionValue(200u);
  map["/QXApprox/MinSampleSizeForHDA"] = opt::OptionValue(150u);
  try {
    // The exception is caught by hand because its text matters as well: it must name the option
    // the limit came from, so that a user can see which of the two settings to change.
    option::MinSampleSizeForHDA.validate(map);
    ADD_FAILURE();
  } catch (const ex::WrongOptionException& e) {
    EXPECT_NE(S(e.what()).find("/QXApprox/MaxSampleSizeForGP"), S::npos) << e.what();
  }
  map["/QXApprox/MinSampleSizeForHDA"] = opt::OptionValue(200u);
  EXPECT_NO_THROW(option::MinSampleSizeForHDA.validate(map));
}

// Covers conversion between text and enumerators in both directions. Reading ignores letter case,
// and writing returns the standard spelling, so "hdagp" comes back as "HDAGP".
TEST(ApproximationOptionsTest, SettingsReadThroughTheObjects) {
  using O = qv::k4core::qxapprox::Options;
  EXPECT_EQ(option::Technique.convertToEnumValue(opt::OptionValue(S("gp"))), O::Technique::GP);
  EXPECT_EQ(option::Technique.toString(opt::OptionValue(S("hdagp"))), "HDAGP");
  EXPECT_EQ(option::RSMType.convertToEnumValue(opt::OptionValue(S("PureQuadratic"))),
            O::ResponseSurfaceType::PureQuadratic);
  EXPECT_EQ(option::GPType.convertToEnumValue(opt::OptionValue(S("WLP"))), O::GPType::WLP);
  // An output transformation held as one of the older values is written as lnp1.
  using T = qv::k4core::model::OutputTransformation;
  opt::VectorWithDefault<T> v;
  // The list is held through a shared pointer, which has to be given a vector before formatting.
  // Both Logit and Log come out as lnp1, so the written text does not tell them apart.
  v.values = std::make_shared<std::vector<T>>(std::vector<T>{T::Logit, T::Log, T::None});
  EXPECT_EQ(option::OutputTransformation.formatValue(v), opt::OptionValue(S("[lnp1,lnp1,none]")));
  EXPECT_EQ(option::OutputTransformationPrior.formatValue(v), opt::OptionValue(S("[lnp1,lnp1,none]")));
  // The tensor factor labels, each with the technique text of the tensor trainer.
  std::vector<S> labels;
  // Takes the text half of each pair. The comparison below covers the order of the labels as well
  // as their spelling.
  for (const auto& w : option::TensorFactors.words()) labels.push_back(w.second);
  EXPECT_EQ(labels, (std::vector<S>{"Auto", "BSPL", "GP", "SGP", "HDA", "LR0", "LR", "DV", "PLA"}));
  EXPECT_EQ(option::Service_CartesianStructure.words(), option::TensorFactors.words());
  // A number with no technique behind it yields a placeholder text instead of an exception.
  EXPECT_EQ(qv::k4core::model::techniqueName(static_cast<qv::k4core::model::TensorApproximationTechnique>(9)), "???");
  // The value set under the alias is read by the same object.
  opt::OptionsMap alias;
  alias["/QXApprox/PartialDependentOutputs/RRMSThreshold"] = opt::OptionValue(0.25);
  // Exact comparison is sound here because 0.25 has an exact binary representation.
  EXPECT_EQ(option::PartialDependentOutputs_RRMSThreshold.readAndValidate(alias), 0.25);
}

// The tensor factors text stays the same throughout; only the categorical inputs in the same map
// change. The outcome therefore depends on the whole map, and checking the factors value by itself
// would not be enough.
TEST(ApproximationOptionsTest, CategoricalInputsChangeTheTensorFactorsCheck) {
  opt::OptionsMap map;
  map["QXApprox/TensorFactors"] = opt::OptionValue(S("[[0, 1], [2]]"));
  EXPECT_NO_THROW(option::TensorFactors.validate(map));
  map["QXApprox/CategoricalVariables"] = opt::OptionValue(S("[2]"));
  EXPECT_NO_THROW(option::TensorFactors.validate(map));  // a factor of categorical inputs only
  map["QXApprox/CategoricalVariables"] = opt::OptionValue(S("[1]"));
  EXPECT_THROW(option::TensorFactors.validate(map), ex::WrongOptionException);  // [0, 1] mixes both kinds
}

TEST(ApproximationOptionsTest, QhullOptionsOpenNoFile) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A flag is judged by its family letter and by its form. "Fo" and "d" fall outside the admitted
  // families, and "C:x" is refused although C is an admitted letter, because it looks like a path.
  // A plain number is accepted only as an argument after a flag: "Qt 3" passes and "3" alone does
  // not. Empty text and extra spaces are accepted.
  const Case cases[] = {
      {"", true},
      {"Qt Qbb Qc Qz", true},
      {" QJ  C-0 A-0.99 Pp ", true},
      {"QV 3 Qx", true},
      {"E1e-10 R0.001 W1e-3", true},
      {"TO out.txt", false},
      {"TI input", false},
      {"Qt T1", false},
      {"Qt /tmp/file", false},
      {"Qt ..\\x", false},
      {"Qt ~/x", false},
      {"Qt C:x", false},
      {"Fo", false},
      {"d Qt", false},
      {"Qt 3", true},
      {"3", false},
  };
  for (const Case& c : cases) {
    // Each text goes through the registry here and through a manager below, and both must reach
    // the same verdict.
    EXPECT_EQ(accepted("/QXApprox/PLAQhullOptions", opt::OptionValue(S(c.text))), c.ok) << c.text;
    // A new manager for each row, so that the error code and the stored values checked below can
    // come only from this row's text.
    QXOptionsManagerImpl m("QXApprox/");
    try {
      m.setOption("/QXApprox/PLAQhullOptions", c.text);
      // Reached only when setOption did not throw, so a text that should have been refused fails
      // here. The handler below covers the opposite case.
      EXPECT_TRUE(c.ok) << c.text;
    } catch (const ex::WrongOptionException&) {
      EXPECT_FALSE(c.ok) << c.text;
      EXPECT_EQ(m.lastErrorCode(), 2);
      // A refused value must leave nothing behind: the manager still holds no settings after the
      // failure.
      EXPECT_TRUE(m.snapshot().empty());
    }
  }
}

}  // namespace
