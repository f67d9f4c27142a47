// The internal option tables of training, checked from the registry against the kinds
// they are made of, and the conversions of values that only the library's own maps hold
// (numbers and booleans; the options managers pass texts).

#include "tarn/train/framework/GPOptions.h"
#include "tarn/spline/SplineOptions.h"
#include "tarn/train/framework/GBRTOptions.h"
#include "tarn/train/framework/TrainingOptions.h"

#include "core/ILog.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/Registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace opt = ::qv::toolbox::options;
namespace ex = ::qv::toolbox::exception;
using Level = vex::qx::ILog::ELogLevel;

// Tells whether an option object is a T or a class derived from T, since dynamic_cast accepts
// both. A row therefore fixes the least an option must be, and a null pointer yields false instead
// of an error.
template <class T>
bool is(const opt::OptionBase* o) {
  return dynamic_cast<const T*>(o) != nullptr;
}

using Kind = std::function<bool(const opt::OptionBase*)>;
// Each constant below wraps one instantiation of the check, so a table row can carry its expected
// type as an ordinary value. An option of a type without a constant here gives its check inline in
// the row, as the enumerations do.
const Kind Bool = is<opt::Option<bool>>;
const Kind Int = is<opt::Option<int>>;
const Kind Double = is<opt::Option<double>>;
const Kind ClosedInt = is<opt::ClosedRangeOption<int>>;
const Kind HalfOpenInt = is<opt::HalfOpenRangeOption<int>>;
const Kind LeftOpenInt = is<opt::LeftOpenRangeOption<int>>;
const Kind ClosedUnsigned = is<opt::ClosedRangeOption<unsigned int>>;
const Kind HalfOpenUnsigned = is<opt::HalfOpenRangeOption<unsigned int>>;
const Kind ClosedDouble = is<opt::ClosedRangeOption<double>>;
const Kind HalfOpenDouble = is<opt::HalfOpenRangeOption<double>>;
const Kind OpenDouble = is<opt::OpenRangeOption<double>>;
const Kind LeftOpenDouble = is<opt::LeftOpenRangeOption<double>>;
const Kind Unsigned = is<opt::Option<unsigned int>>;
const Kind PerOutputTexts = is<opt::ComponentwiseAffectedVector<opt::OptionVector<std::string>>>;
const Kind PerOutputTextLists = is<opt::ComponentwiseAffectedVector<opt::OptionVectorsList<std::string>>>;
// The trailing underscore keeps this constant apart from the alias Level, the log level
// enumeration, which it uses as its template argument.
const Kind Level_ = is<opt::OptionEnum<Level>>;
const Kind Doubles = is<opt::OptionVector<double>>;
const Kind Unsigneds = is<opt::OptionVector<unsigned int>>;
const Kind AutoBool = is<opt::OptionAutoBool>;
const Kind PerOutputDoubles = is<opt::ComponentwiseAffectedVector<opt::OptionVector<double>>>;
const Kind PerOutputUnsigneds = is<opt::ComponentwiseAffectedVector<opt::OptionVector<unsigned int>>>;
// The number 1 is part of the type. An option declared with another number there is a different
// class, and the cast for it fails.
const Kind PerInputUnsigneds = is<opt::DiscreteTrainingAffectedVector<opt::OptionVector<unsigned int>, 1>>;
const Kind PerOutputSparse = is<opt::ComponentwiseAffectedVector<opt::OptionSparseVector<double>>>;
// The two comparators and the strAuto text are template arguments, so they are checked along with
// the value type. An option declared with std::greater in place of std::greater_equal would not
// match.
const Kind AutoDouble =
    is<opt::OptionAutoRangedDouble<std::greater_equal<double>, std::less_equal<double>, opt::strAuto>>;

// Looks up each listed name in the registry and checks that exactly one option carries it, spelled
// exactly so, and with the expected type. An option that is renamed, registered twice or given
// another range type fails here, and its row has to change with it.
TEST(OptionTablesTest, EveryOptionHasItsKind) {
  struct Row {
    const char* name;
    Kind kind;
  };
  // Names are compared letter by letter, so odd spellings such as "Requetsts" and
  // "SubsampleRation", and the single or double leading slashes, must stay as the options declare
  // them. The order of the rows has no effect on the result.
  const Row rows[] = {
      // Shared training options.
      {"/HDA/SeedValue", ClosedInt},
      {"/HDA/Componentwise", Bool},
      {"/HDA/ErrorPredictors", Bool},
      {"/HDA/ExactFitMode", Bool},
      {"/HDA/TrainRatio", OpenDouble},
      {"/HDA/DatasetPartitioningType", is<opt::OptionEnum<DatasetSplitterOptions::SplitType>>},
      {"/HDA/SingleApproximatorTrainTimeout", ClosedUnsigned},
      {"/HDA/HDA/~ProgressIsAbortedRequetstsTimeout", HalfOpenDouble},
      {"/HDA/HDA/~DefaultLoggingLevel", Level_},
      // Training outputs, service and normalization options.
      {"/HDA/OUT/OptimalError", Double},
      {"/HDA/OUT/TrainExplicitlyAbortedByUser", Bool},
      {"/HDA/OUT/EstimatedComplexity", Int},
      {"/HDA/OUT/PhaseCount", Int},
      {"/HDA/OUT/MultistartTupleSize", Int},
      {"/HDA/OUT/BasicApproximator/Regularization", Double},
      {"/HDA/OUT/LM/LMApplied", Bool},
      {"/HDA/OUT/LM/TrainOptimalError", Double},
      {"/HDA/OUT/LM/TrainIterationsPerformed", Int},
      {"/HDA/OUT/RPROP/TrainOptimalError", Double},
      {"/HDA/OUT/RPROP/TrainIterationsPerformed", Int},
      {"/Out/SupplementaryDataUsed", is<opt::OptionEnum<ExtendedSampleTrainDriver::SupplementaryDataKind>>},
      {"//IterativeIV/SessionIsRunning", Bool},
      {"//Service/OutputLowerBound", PerOutputSparse},
      {"//Service/OutputUpperBound", PerOutputSparse},
      {"/Normalization/RemoveConstColumnsX", Bool},
      {"/Normalization/RemoveConstColumnsY", Bool},
      {"/Normalization/XColumnsToKeep", PerInputUnsigneds},
      {"/Normalization/YColumnsToKeep", PerOutputUnsigneds},
      // Gaussian processes.
      {"/GP/Type", is<opt::OptionEnum<gp_options::GPType>>},
      {"/GP/Trend", is<opt::OptionEnum<gp_options::GPTrendType>>},
      {"/GP/UseHDA", Bool},
      {"/GP/CovariancePower", AutoDouble},
      {"/GP/CovarianceFrequency", Doubles},
      {"/GP/InteractionsCardinality", Unsigneds},
      {"/GP/LearningMode", is<opt::OptionEnum<gp_options::GPLearningMode>>},
      {"/GP/OptimizationTarget", is<opt::OptionEnum<gp_options::GPOptimizationTarget>>},
      {"/GP/Acceleration", ClosedInt},
      {"/GP/MinLikelihoodChange", Double},
      {"/GP/MinLikelihoodGradient", Double},
      {"/GP/MinHyperparametersChange", Double},
      {"/GP/WeightsMagnitudeEstimationAcceleration", ClosedInt},
      {"/GP/InitialTheta", Doubles},
      {"/GP/InitialPoint/ThetaIterateFrom", Double},
      {"/GP/InitialPoint/ThetaIterateStep", Double},
      {"/GP/InitialPoint/ThetaIterateTo", Double},
      {"/GP/IncrementalModelTraining", Bool},
      {"/GP/LikelihoodAccuracy", HalfOpenDouble},
      {"/GP/TrainErrorAccuracy", HalfOpenDouble},
      {"/GP/ConstraintType", is<opt::OptionEnum<gp_options::CONSTRAINT_TYPE>>},
      {"/GP/ApplyConstraint", Bool},
      {"/GP/MaxConstraintFailRatio", HalfOpenDouble},
      {"/GP/MinExponentialBound", HalfOpenDouble},
      {"/GP/MinNumberPointsInKernel", HalfOpenInt},
      {"/GP/SigmaSquaredMultiplier", Double},
      {"/GP/InduceFinalLOOCVTest", Bool},
      {"/GP/CovarianceMatrixRegularizationAlgorithm",
       is<opt::OptionEnum<gp_options::CovarianceMatrixRegularizationAlgorithm>>},
      {"/GP/MaxConditionNumber", HalfOpenDouble},
      {"/GP/MinEigenvalue", Double},
      {"/GP/WellConditionedErrorLevel", HalfOpenDouble},
      {"/GP/ApproximateInverseCovarianceMatrix", AutoBool},
      {"/GP/CoefficientsRegularization", Bool},
      {"/GP/VarianceRegularization", Bool},
      {"/GP/TuneRegularization", Bool},
      {"/GP/UseAprioriBayesianRegularization", Bool},
      {"/GP/AprioriBayesianRegularizationMu", Double},
      {"/GP/AprioriBayesianRegularizationSigma", HalfOpenDouble},
      {"/GP/InitialPoint/MaxCovarianceConditionalityModifier", HalfOpenDouble},
      {"/GP/InitialPoint/CovarianceConditionalityModifierStep", ClosedDouble},
      {"/GP/DontNormalizeOutput", Bool},
      {"/GP/XMeanValue", Doubles},
      {"/GP/YMeanValue", PerOutputDoubles},
      {"/GP/~DefaultLoggingLevel", Level_},
      {"/GP/WarningsLevel", Level_},
      {"/SGP/NumberOfBasePoints", LeftOpenInt},
      {"/SGP/SeedValue", ClosedInt},
      {"/CoGP/RegularizeFineCovariance", Bool},
      {"/CoGP/RegularizeRho", Bool},
      {"/CoGP/RhoOptimization", is<opt::OptionEnum<gp_options::CoarseCoefficientOptimizationType>>},
      {"/CoGP/ShiftCoarseModel", Bool},
      {"/MFGP/TotalNumberOfBasePoints", LeftOpenInt},
      {"/MFGP/IgnoreMinimalNumberPseudoPointsPerModel", Bool},
      // Tension splines and the tensor approximation's HDA sample size.
      // Gradient-boosted trees.
      {"/GBRT/Objective", is<opt::OptionEnum<GBRT::Objective>>},
      {"/GBRT/NumberOfClasses", HalfOpenUnsigned},
      {"/GBRT/NumberOfTrees", HalfOpenUnsigned},
      {"/GBRT/MaxDepth", HalfOpenUnsigned},
      {"//GBRT/AutoSelectIncrementalNumberOfTrees", Bool},
      {"/GBRT/Shrinkage", LeftOpenDouble},
      {"/GBRT/SubsampleRation", LeftOpenDouble},
      {"/GBRT/ColsampleRation", LeftOpenDouble},
      {"/GBRT/InitialModelPointsRatio", LeftOpenDouble},
      {"/GBRT/MinChildWeight", Double},
      {"/GBRT/MinLossReduction", HalfOpenDouble},
      {"/GBRT/SeedValue", ClosedUnsigned},
      {"/GBRT/MaximalMemoryUsage", Unsigned},
      {"//GBRT/MaximalMemoryUsageScale", Unsigned},
      {"/GBRT/MemoryOverflow", Bool},
      {"//GBRT/MissingValueMarker", Double},
      {"//GBRT/CategoricalOutputsCardinality", PerOutputUnsigneds},
      {"//GBRT/CategoricalOutputsValues", PerOutputTextLists},
      {"/GBRT/DebugModelPath", PerOutputTexts},
      {"/TSplines/Smooth", Bool},
      {"/TSplines/SmoothParam", HalfOpenDouble},
      {"/TSplines/EnsureC2", Bool},
      {"/TSplines/MaxIterationsC2", HalfOpenUnsigned},
      {"/TSplines/FixedTension", HalfOpenDouble},
      {"/TSplines/StartTension", HalfOpenDouble},
      {"/TSplines/TensionSmall", HalfOpenDouble},
      {"/TSplines/TensionMax", HalfOpenDouble},
      {"/TSplines/TensionZero", HalfOpenDouble},
      {"/TSplines/TensionTolerance", HalfOpenDouble},
      {"/TSplines/AE/UseCV", Bool},
      {"/TSplines/AE/CVWeight", HalfOpenDouble},
      {"/TSplines/AE/Points", HalfOpenInt},
      {"/TSplines/Out/GCV", Double},
      {"/TSplines/Out/IterationsC2", Int},
      {"/TA/MinimalHDASampleSize", HalfOpenInt},
  };
  // The options are reached only through the registry here, so a row also proves that the option's
  // object was constructed and registered in the test program.
  const auto registry = opt::Registry::instance();
  for (const Row& r : rows) {
    // Adds the name to any failure reported in this pass; without it a failed check would not tell
    // which row it came from.
    SCOPED_TRACE(r.name);
    const std::vector<opt::OptionBase*> found = registry->find(r.name);
    // An assertion rather than an expectation, because found[0] below must exist. It ends the
    // whole test, so the rows after the first missing or doubled name go unchecked in that run.
    ASSERT_EQ(found.size(), 1u);
    // The lookup ignores letter case, as the lower-case search further down relies on, so finding
    // the option does not prove its spelling. This comparison does.
    EXPECT_EQ(found[0]->name(), r.name);
    EXPECT_TRUE(r.kind(found[0]));
  }
  // Two objects under one name, the input distance first.
  const std::vector<opt::OptionBase*> distances = registry->find("/gp/distinguishabledistancex");
  // These two share a name and would fail the single-match check of the table, which is why they
  // have no row there. The assertion guards the two index accesses that follow.
  ASSERT_EQ(distances.size(), 2u);
  // Addresses are compared, so the registry must hand out the very objects that the namespace
  // exports, in this order, and not copies of them.
  EXPECT_EQ(distances[0], &gp_options::DistinguishableDistanceX);
  EXPECT_EQ(distances[1], &gp_options::DistinguishableDistanceY);
  for (const opt::OptionBase* d : distances) EXPECT_TRUE(HalfOpenDouble(d));
  // The former name of the training log level is gone.
  EXPECT_TRUE(registry->find("/HDA/~DefaultLoggingLevel").empty());
  // Taking front() needs a non-empty result. The table has a row for this name, and its assertion
  // would have ended the test earlier had nothing been found.
  EXPECT_EQ(&encoding_options::trainingLogLevel(), registry->find("/HDA/HDA/~DefaultLoggingLevel").front());
}

// Checks how enumeration options turn a stored value into an enumerator: by exact number or by
// name, with everything else refused. It also fixes the two failure texts, the short one of the
// log levels and the detailed one that lists the accepted names.
TEST(OptionTablesTest, EnumeratorsOfNumbersBooleansAndTexts) {
  struct Case {
    opt::OptionValue value;
    int expected;  // -1: refused
  };
  // A number must equal an enumerator's value exactly, not merely lie between two of them: 32 is
  // accepted and 1 is not. The stored type matters less than the value, so 2.0 gives 2 while 2.5
  // is refused rather than truncated, and -0.0 counts as 0. Booleans are refused. Texts are
  // matched as names, so the digits "32" fail although the number 32 passes, and the trailing
  // space in "info " is not trimmed.
  const Case cases[] = {
      {opt::OptionValue(1), -1},
      {opt::OptionValue(32), 32},
      {opt::OptionValue(0u), 0},
      {opt::OptionValue(2.0), 2},
      {opt::OptionValue(2.5), -1},
      {opt::OptionValue(-0.0), 0},
      {opt::OptionValue(true), -1},
      {opt::OptionValue(std::string("32")), -1},
      {opt::OptionValue(std::string("INFO")), 2},
      {opt::OptionValue(std::string("warn")), -1},
      {opt::OptionValue(std::string("info ")), -1},
  };
  // Both log level options go through the same cases, so their accepted numbers and names have to
  // stay alike. A name added to one of them alone would break a refusal here if it were "warn".
  for (const opt::OptionEnum<Level>* option :
       {&gp_options::DefaultLoggingLevel, &encoding_options::trainingLogLevel()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(option->name() + " " + opt::printValue(c.value));
      // A fresh map for each case keeps the value of one case from reaching the next.
      opt::OptionsMap map;
      map[option->name()] = c.value;
      // A negative number can mark a refusal because the accepted cases expect only 0, 2 and 32.
      if (c.expected < 0) {
        // The exception is caught by hand because its attachments are examined, which EXPECT_THROW
        // does not allow. ADD_FAILURE is reached only when the value was accepted.
        try {
          option->readAndValidate(map);
          ADD_FAILURE();
        } catch (const ex::WrongOptionException& e) {
          EXPECT_EQ(ex::attachedOrEmpty<ex::TagWhat>(e), "Unknown enum value specified!");
          EXPECT_EQ(ex::attachedOrEmpty<ex::TagName>(e), option->name());
        }
      } else {
        EXPECT_EQ(static_cast<int>(option->readAndValidate(map)), c.expected);
      }
    }
  }
  // The text "warn" works here although the two options above refuse it, so the accepted names
  // belong to the single option and not to the enumeration type.
  opt::OptionsMap map;
  map["/GP/WarningsLevel"] = std::string("warn");
  EXPECT_EQ(gp_options::WarningsLevel.readAndValidate(map), vex::qx::ILog::Warn);
  // With no entry in the map the option falls back to its default, Debug.
  EXPECT_EQ(gp_options::WarningsLevel.readAndValidate(opt::OptionsMap()), vex::qx::ILog::Debug);
  map["/GP/Trend"] = 3;
  EXPECT_EQ(gp_options::Trend.readAndValidate(map), gp_options::GPTrendType::PureQuadratic);
  // No trend has the number 7. The message quotes the option name, the value and the accepted
  // names in their declared order, so adding, renaming or moving a trend changes this text.
  map["/GP/Trend"] = 7;
  try {
    gp_options::Trend.readAndValidate(map);
    ADD_FAILURE();
  } catch (const ex::WrongOptionException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e),
              "Unknown enum option value: '/GP/Trend'='7'. Expected values are: 'None', 'HDA', 'Linear', "
              "'PureQuadratic', 'Auto'");
  }
  map.clear();
  // An unsigned value selects an enumerator just as the signed 3 does for the trend above.
  map["/Out/SupplementaryDataUsed"] = 2u;
  EXPECT_EQ(training_options::SupplementaryDataUsed.readAndValidate(map),
            ExtendedSampleTrainDriver::OutputNoiseVariance);
  // The opposite direction, from an enumerator to its name.
  EXPECT_EQ(training_options::SupplementaryDataUsed.getEnumeratorName(ExtendedSampleTrainDriver::PointsWeight),
            "PointsWeight");
}

// The two options have one name and so read one map entry, but each keeps its own default. With an
// empty map they give 1e-15 and 1e-05; once the entry is set to 0.001, both give 0.001.
TEST(OptionTablesTest, BothDistancesReadTheOneValue) {
  EXPECT_EQ(gp_options::DistinguishableDistanceX.readAndValidate(opt::OptionsMap()), 1e-15);
  EXPECT_EQ(gp_options::DistinguishableDistanceY.readAndValidate(opt::OptionsMap()), 1e-05);
  opt::OptionsMap map;
  map["/GP/DistinguishableDistanceX"] = 0.001;
  EXPECT_EQ(gp_options::DistinguishableDistanceX.readAndValidate(map), 0.001);
  EXPECT_EQ(gp_options::DistinguishableDistanceY.readAndValidate(map), 0.001);
  EXPECT_NO_THROW(opt::Registry::instance()->validate(map));
  // The registry checks the whole map, so one refusal among the options of that name is enough to
  // reject the entry. Zero is such a value, while 0.001 passed.
  map["/GP/DistinguishableDistanceX"] = 0.0;
  EXPECT_THROW(opt::Registry::instance()->validate(map), ex::WrongOptionException);
}

// Fixes defaults and bounds that come from calculations rather than plain literals. The
// comparisons are exact, with no tolerance, so a changed formula shows even in the last digit.
TEST(OptionTablesTest, DefaultsComputedAtLoad) {
  EXPECT_EQ(opt::valueAs<double>(gp_options::AprioriBayesianRegularizationSigma.defaultValue()),
            std::sqrt(opt::valueAs<double>(gp_options::AprioriBayesianRegularizationMu.defaultValue())));
  // 1.224744871391589 is the square root of 1.5, so moving the Mu default away from 1.5 breaks
  // this line even while the two defaults still agree with each other.
  EXPECT_EQ(gp_options::AprioriBayesianRegularizationSigma.readAndValidate(opt::OptionsMap()), 1.224744871391589);
  // The default is NaN, which compares unequal even to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(training_options::OptimalError.readAndValidate(opt::OptionsMap())));
  // The default is exactly twice the lower bound checked two lines below, so it lies above the
  // smallest tolerance the option takes.
  EXPECT_EQ(spline_options::TensionTolerance.readAndValidate(opt::OptionsMap()), 0.0002384185791015625);
  EXPECT_EQ(spline_options::TensionMax.lower().value, 2.220446049250313e-13);
  EXPECT_EQ(spline_options::TensionTolerance.lower().value, 0.00011920928955078125);
}

// Checks the ends of the tree options' ranges, where the type alone does not tell which numbers
// are allowed, and then a few defaults.
TEST(OptionTablesTest, GradientBoostedTreeRanges) {
  // Returns whether an option takes a value, by validating a map that holds only that entry. Only
  // WrongOptionException counts as a refusal; another exception escapes and fails the test instead
  // of passing for a rejected value.
  const auto accepts = [](const opt::OptionBase& o, opt::OptionValue v) {
    opt::OptionsMap m;
    m[o.name()] = v;
    try {
      o.validate(m);
      return true;
    } catch (const ::qv::toolbox::exception::WrongOptionException&) {
      return false;
    }
  };
  // The casts give the braced list one element type, the common base, whatever the concrete
  // classes are. Validation then goes through the base interface.
  for (const opt::OptionBase* o : {static_cast<const opt::OptionBase*>(&gbrt_options::Shrinkage),
                                   static_cast<const opt::OptionBase*>(&gbrt_options::SubsampleRation),
                                   static_cast<const opt::OptionBase*>(&gbrt_options::ColsampleRation),
                                   static_cast<const opt::OptionBase*>(&gbrt_options::InitialModelPointsRatio)}) {
    // The four ratios are open on the left: 0 is refused, 1 is allowed.
    EXPECT_FALSE(accepts(*o, opt::OptionValue(0.0))) << o->name();
    EXPECT_TRUE(accepts(*o, opt::OptionValue(1.0))) << o->name();
  }
  // At least one tree and one class are required, whereas a depth of 0 is a valid setting.
  EXPECT_FALSE(accepts(gbrt_options::NumberOfTrees, opt::OptionValue(0u)));
  EXPECT_FALSE(accepts(gbrt_options::NumberOfClasses, opt::OptionValue(0u)));
  EXPECT_TRUE(accepts(gbrt_options::MaxDepth, opt::OptionValue(0u)));
  // The objective is accepted in capitals.
  EXPECT_TRUE(accepts(gbrt_options::Objective, opt::OptionValue(std::string("MULTI:SOFTPROB"))));
  EXPECT_EQ(gbrt_options::NumberOfTrees.readAndValidate(opt::OptionsMap()), 500u);
  EXPECT_EQ(gbrt_options::SeedValue.readAndValidate(opt::OptionsMap()), 15313u);
  EXPECT_TRUE(std::isnan(gbrt_options::MissingValueMarker.readAndValidate(opt::OptionsMap())));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
