#pragma once
// The option objects of the data-fusion tool, built and registered while the library
// loads. Public options are named "QXDF/" followed by their short name, internal ones
// "/QXDF/" followed by it; names compare ignoring letter case. The objects never change
// after construction and may be read from any thread.

#include <functional>
#include <map>
#include <string>

#include "anvil/QXApprox.h"
#include "anvil/approx/options/OptionEnumerations.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionDescription.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace qxdf {

namespace opt = qv::toolbox::options;

template <class T>
using ClosedRange = opt::OptionRanged<T, std::greater_equal<T>, std::less_equal<T>>;
template <class T>
using HalfOpenRange = opt::OptionRanged<T, std::greater_equal<T>, std::less<T>>;

// "QXDF/" + shortName and "/QXDF/" + shortName.
std::string optionName(const std::string& shortName);
std::string internalOptionName(const std::string& shortName);

struct Options {
  enum class Technique : int { Auto = 0, DA = 1, HFA = 2, VFGP = 3, SVFGP = 4, DA_BB = 5, VFGP_BB = 6, MFGP = 7 };
  enum class InputNanMode : int { Raise = 0, Ignore = 1 };
};

namespace option {

extern const ClosedRange<unsigned int> Accelerator;
extern const opt::Option<bool> AccuracyEvaluation;
extern const opt::OptionAutoBool Componentwise;
extern const opt::OptionAutoBool DependentOutputs;
extern const opt::Option<bool> Deterministic;
extern const opt::Option<bool> ExactFitRequired;
extern const opt::OptionEnum<qxapprox::Options::Technique> HFA_SurrogateModelType;
extern const opt::OptionEnum<Options::InputNanMode> InputNanMode;
extern const opt::Option<bool> InternalValidation;
extern const opt::Option<bool> IVDeterministic;
extern const opt::OptionAutoBool IVSavePredictions;
extern const ClosedRange<unsigned int> IVSeed;
extern const ClosedRange<unsigned int> IVSubsetCount;
extern const ClosedRange<unsigned int> IVSubsetSize;
extern const ClosedRange<unsigned int> IVTrainingCount;
extern const opt::OptionEnum<QXLogLevel> LogLevel;
extern const HalfOpenRange<unsigned int> MaxParallel;
extern const ClosedRange<unsigned int> Seed;
extern const opt::OptionAutoBool StoreTrainingSample;
extern const opt::OptionEnum<Options::Technique> Technique;
extern const opt::OptionAutoBool UnbiasLowFidelityModel;

// Internal options.
extern const HalfOpenRange<unsigned int> HighFidelityBasePointsNumber;
extern const HalfOpenRange<unsigned int> LowFidelityBasePointsNumber;
extern const HalfOpenRange<unsigned int> MaxNestedParallel;
extern const HalfOpenRange<unsigned int> MinimumWorkingInterval;
extern const HalfOpenRange<unsigned int> MinLowFidelityPointsNumber;
extern const ClosedRange<unsigned int> MinSampleSizeForDA;
extern const opt::OptionVector<double> ParallelizationPenalty;
extern const opt::Option<bool> StoreLogIntoModel;
extern const HalfOpenRange<unsigned int> TimeLimit;

}  // namespace option

// The enumerator text of a technique ("Auto", "DA", ..., "MFGP").
std::string techniqueName(Options::Technique technique);

// The public option table of the builder's options manager: public name to description.
std::map<std::string, opt::OptionDescription> describeOptions();

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
