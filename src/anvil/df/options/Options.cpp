/*
 * Defines the data-fusion option objects and builds the table that describes the public ones. Each
 * definition fixes an option's full name, its default and, where it has them, its range or the
 * texts of its enumerators. The objects are namespace-scope constants that get external linkage
 * from the extern declarations in the header, and they are initialized from top to bottom as the
 * library loads. An initializer in another translation unit must therefore not read them, because
 * the order between units is not fixed. The table and the technique name are computed on request
 * from these objects.
 */
#include "anvil/df/options/Options.h"

#include <vector>

namespace qv {
namespace k4core {
namespace qxdf {

// Maps "Seed" to "QXDF/Seed". The short name is not checked, so an empty one gives just the
// prefix.
std::string optionName(const std::string& shortName) { return "QXDF/" + shortName; }
// Maps "TimeLimit" to "/QXDF/TimeLimit". The leading slash alone keeps an internal name distinct
// from a public one with the same short name.
std::string internalOptionName(const std::string& shortName) { return "/QXDF/" + shortName; }

namespace option {

using Names = std::vector<std::string>;
using AT = qxapprox::Options::Technique;
using T = Options::Technique;

// The three numbers are the default, the lower bound and the upper bound, in that order, here and
// in the other ranged options. The range is closed, so 1 and 5 both belong to it.
const ClosedRange<unsigned int> Accelerator(Names{optionName("Accelerator")}, 1u, 1u, 5u);
const opt::Option<bool> AccuracyEvaluation(optionName("AccuracyEvaluation"), false);
// Unlike a plain bool option, this kind has a third state, so a choice left open stays distinct
// from an explicit true or false. The default is passed both as a value and as text, and the two
// must agree.
const opt::OptionAutoBool Componentwise(optionName("Componentwise"), opt::OptionAutoBool::Auto, "Auto");
const opt::OptionAutoBool DependentOutputs(optionName("DependentOutputs"), opt::OptionAutoBool::Auto, "Auto");
const opt::Option<bool> Deterministic(optionName("Deterministic"), true);
const opt::Option<bool> ExactFitRequired(optionName("ExactFitRequired"), false);
// The approximation techniques a high-fidelity approximation may use, GBRT last.
const opt::OptionEnum<AT> HFA_SurrogateModelType(optionName("HFA/SurrogateModelType"), AT::Auto,
                                                 {{AT::Auto, "Auto"},
                                                  {AT::SPLT, "SPLT"},
                                                  {AT::HDA, "HDA"},
                                                  {AT::GP, "GP"},
                                                  {AT::HDAGP, "HDAGP"},
                                                  {AT::SGP, "SGP"},
                                                  {AT::TA, "TA"},
                                                  {AT::RSM, "RSM"},
                                                  {AT::iTA, "iTA"},
                                                  {AT::TGP, "TGP"},
                                                  {AT::PLA, "PLA"},
                                                  {AT::GBRT, "GBRT"}});
// The texts are lower case here, unlike those of the other enumerations in this file.
const opt::OptionEnum<Options::InputNanMode> InputNanMode(optionName("InputNanMode"), Options::InputNanMode::Raise,
                                                          {{Options::InputNanMode::Raise, "raise"},
                                                           {Options::InputNanMode::Ignore, "ignore"}});
const opt::Option<bool> InternalValidation(optionName("InternalValidation"), false);
const opt::Option<bool> IVDeterministic(optionName("IVDeterministic"), true);
const opt::OptionAutoBool IVSavePredictions(optionName("IVSavePredictions"), opt::OptionAutoBool::Auto, "Auto");
// The lower bound leaves 0 outside the range. The upper bound is 2^31 - 1, the largest value that
// also fits a signed 32-bit integer.
const ClosedRange<unsigned int> IVSeed(Names{optionName("IVSeed")}, 15313u, 1u, 2147483647u);
// Here 0 lies inside the range and is the default, meaning that the number is chosen
// automatically. The bounds are constants, so limits that depend on the sample size, and the rule
// that this option excludes IVSubsetSize, are not expressed by the range.
const ClosedRange<unsigned int> IVSubsetCount(Names{optionName("IVSubsetCount")}, 0u, 0u, 2147483647u);
const ClosedRange<unsigned int> IVSubsetSize(Names{optionName("IVSubsetSize")}, 0u, 0u, 2147483647u);
const ClosedRange<unsigned int> IVTrainingCount(Names{optionName("IVTrainingCount")}, 0u, 0u, 2147483647u);
const opt::OptionEnum<QXLogLevel> LogLevel(optionName("LogLevel"), QX_LOG_LEVEL_INFO,
                                           {{QX_LOG_LEVEL_DEBUG, "Debug"},
                                            {QX_LOG_LEVEL_INFO, "Info"},
                                            {QX_LOG_LEVEL_WARN, "Warn"},
                                            {QX_LOG_LEVEL_ERROR, "Error"},
                                            {QX_LOG_LEVEL_FATAL, "Fatal"}});
// 0, below the range, stands for "not set".
const HalfOpenRange<unsigned int> MaxParallel(Names{optionName("MaxParallel")}, 0u, 1u, 513u);
// Separate from IVSeed although both have the same default and range: this one serves training,
// the other the choice of cross validation subsets.
const ClosedRange<unsigned int> Seed(Names{optionName("Seed")}, 15313u, 1u, 2147483647u);
const opt::OptionAutoBool StoreTrainingSample(optionName("StoreTrainingSample"), opt::OptionAutoBool::Auto, "Auto");
// Each enumerator of Options::Technique has its pair here. A new enumerator needs one too, since
// techniqueName takes its text from this table.
const opt::OptionEnum<T> Technique(optionName("Technique"), T::Auto,
                                   {{T::Auto, "Auto"},
                                    {T::DA, "DA"},
                                    {T::HFA, "HFA"},
                                    {T::VFGP, "VFGP"},
                                    {T::SVFGP, "SVFGP"},
                                    {T::DA_BB, "DA_BB"},
                                    {T::VFGP_BB, "VFGP_BB"},
                                    {T::MFGP, "MFGP"}});
const opt::OptionAutoBool UnbiasLowFidelityModel(optionName("UnbiasLowFidelityModel"), opt::OptionAutoBool::Auto,
                                                 "Auto");

// The upper bound is excluded, so the largest value in the range is 4294967294.
const HalfOpenRange<unsigned int> HighFidelityBasePointsNumber(
    Names{internalOptionName("HighFidelityBasePointsNumber")}, 1000u, 1u, 4294967295u);
const HalfOpenRange<unsigned int> LowFidelityBasePointsNumber(Names{internalOptionName("LowFidelityBasePointsNumber")},
                                                              1000u, 1u, 4294967295u);
// As with MaxParallel, the default 0 lies below the range, which runs from 1 to 31.
const HalfOpenRange<unsigned int> MaxNestedParallel(Names{internalOptionName("MaxNestedParallel")}, 0u, 1u, 32u);
// The lower bound is 0 and the upper one is excluded, so the range is 0 to 3599 and includes the
// default 1.
const HalfOpenRange<unsigned int> MinimumWorkingInterval(Names{internalOptionName("MinimumWorkingInterval")}, 1u, 0u,
                                                         3600u);
const HalfOpenRange<unsigned int> MinLowFidelityPointsNumber(Names{internalOptionName("MinLowFidelityPointsNumber")},
                                                             100u, 1u, 4294967295u);
// A closed range, unlike the point counts above: it covers 0 to 4294967295, every value of a
// 32-bit unsigned integer.
const ClosedRange<unsigned int> MinSampleSizeForDA(Names{internalOptionName("MinSampleSizeForDA")}, 1000u, 0u,
                                                   4294967295u);
// The default is given as text, an empty list.
const opt::OptionVector<double> ParallelizationPenalty(internalOptionName("ParallelizationPenalty"), "[]");
const opt::Option<bool> StoreLogIntoModel(internalOptionName("StoreLogIntoModel"), true);
const HalfOpenRange<unsigned int> TimeLimit(Names{internalOptionName("TimeLimit")}, 0u, 0u, 4294967295u);

}  // namespace option

// Reads the option object, not the enumeration of the same name, so it must not run before that
// object is initialized.
std::string techniqueName(Options::Technique technique) { return option::Technique.getEnumeratorName(technique); }

namespace {

using Table = std::map<std::string, opt::OptionDescription>;
using opt::describeInto;

}  // namespace

// Builds a new table on each call and returns it by value, so a caller may change its copy. The
// map sorts by name, so the order of the calls below does not show in the result. A public option
// appears only if it has a call here; the internal options have none.
Table describeOptions() {
  using namespace option;
  Table t;
  describeInto(
      t, Accelerator,
      "Five-position switch to control the trade-off between speed and accuracy. Possible values are from 1 (low "
      "speed, highest quality) to 5 (high speed, lower quality).");
  describeInto(t, AccuracyEvaluation, "Require constructed model to include an accuracy evaluation function.");
  describeInto(t, ExactFitRequired, "Require constructed model to fit high fidelity data exactly.");
  describeInto(t, LogLevel, "Set minimum log level.");
  describeInto(t, MaxParallel, "Set maximum of OpenMP threads.");
  describeInto(t, InternalValidation, "Enable or disable internal validation.");
  describeInto(
      t, UnbiasLowFidelityModel,
      "If enabled then try to compensate bias of an input (X) sample of a low fidelity dataset. Not applicable to "
      "HFA technique.");
  describeInto(t, Deterministic,
               "Train a model in deterministic mode, using a fixed seed in internal pseudorandom algorithms.");
  describeInto(t, Seed, "Fixed seed for pseudorandom algorithms used in the deterministic training mode.");
  describeInto(t, Technique, "Specify the approximation algorithm to use.");
  describeInto(t, Componentwise, "Perform componentwise approximation of the output.");
  describeInto(t, DependentOutputs, "Approximate output components as a dependent ones.");
  describeInto(t, StoreTrainingSample, "Save training sample with the model created.");
  describeInto(t, HFA_SurrogateModelType, "Specify the algorithm for the approximator used in the HFA technique.");
  // The other option's name is written out in the text, here and in the next two descriptions, so
  // renaming an option means editing these strings as well.
  describeInto(
      t, IVSubsetCount,
      "The number of subsets into which the high fidelity training sample is divided for cross validation. Cannot be "
      "set together with QXDF/IVSubsetSize. The minimum is 2 and the maximum is the sample size. The default 0 lets "
      "the number follow from the sample size and QXDF/IVSubsetSize; when both options are at their defaults, the "
      "number and the size of the subsets are chosen automatically from the sample size.");
  // For 90 high fidelity points, the largest value this text allows is 60, and the subset size
  // then used is 45.
  describeInto(
      t, IVSubsetSize,
      "The size of a high fidelity subset used as test data in one cross validation session. Cannot be set together "
      "with QXDF/IVSubsetCount. The minimum is 1 (leave-one-out); the largest valid value is 2/3 of the high "
      "fidelity sample size, in which case the subset size actually used is 1/2 of the sample size. The default 0 "
      "lets the size follow from the sample size and QXDF/IVSubsetCount; both at their defaults means automatic "
      "choice.");
  // With 10 subsets, a limit of 4 gives at most 4 sessions, while a limit of 20 changes nothing.
  describeInto(
      t, IVTrainingCount,
      "An optional upper limit on the number of cross validation training sessions. Each session trains and "
      "validates a model with one high fidelity subset as the test set, while the remaining high fidelity data and "
      "all low fidelity data form the training set. The number of sessions never exceeds the number of subsets, so "
      "the option only matters when it is lower. The default 0 chooses the number automatically from the sample "
      "size and QXDF/IVSubsetCount or QXDF/IVSubsetSize when these are set.");
  describeInto(t, IVSeed,
               "Fixed seed for the pseudorandom algorithm that selects data subsets in cross validation, used if cross "
               "validation runs in the deterministic mode.");
  describeInto(
      t, IVDeterministic,
      "Run cross validation in deterministic mode, using a fixed seed in the pseudorandom algorithm that selects "
      "data subsets.");
  describeInto(t, IVSavePredictions, "Store predictions obtained during cross validation.");
  describeInto(t, InputNanMode, "Specify how to handle NaN values found in input part of the training sample.");
  return t;
}

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
