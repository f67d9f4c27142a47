#pragma once
// The option objects of the dimension-reduction tool, built and registered while the
// library loads. Public options are named "QXDR/" followed by their short name, internal
// ones "/QXDR/" followed by it; names compare ignoring letter case. The objects never
// change after construction and may be read from any thread.

#include <functional>
#include <map>
#include <string>

#include "anvil/QXApprox.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionDescription.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace qxdr {

namespace opt = qv::toolbox::options;

template <class T>
using ClosedRange = opt::OptionRanged<T, std::greater_equal<T>, std::less_equal<T>>;
template <class T>
using HalfOpenRange = opt::OptionRanged<T, std::greater_equal<T>, std::less<T>>;
template <class T>
using OpenBelowRange = opt::OptionRanged<T, std::greater<T>, std::less_equal<T>>;

// "QXDR/" + shortName and "/QXDR/" + shortName.
std::string optionName(const std::string& shortName);
std::string internalOptionName(const std::string& shortName);

struct Options {
  enum class DRTechnique : int { NLPCA = 0, PCA = 1 };
  enum class FEApproxTechnique : int { Auto = 0, GP = 1, HDA = 2, HDAGP = 3, SGP = 4, TA = 5, iTA = 6, RSM = 7 };
  enum class InputNanMode : int { Raise = 0, Ignore = 1 };
};

namespace option {

extern const opt::OptionEnum<QXLogLevel> LogLevel;
// 0, the default, stands for "not set" (the library's default thread count); an explicit
// 0 means the same.
extern const HalfOpenRange<unsigned int> MaxParallel;
extern const opt::OptionAutoBool Normalize;
extern const OpenBelowRange<double> MinImprove;
extern const ClosedRange<unsigned int> Accelerator;
extern const opt::OptionEnum<Options::DRTechnique> Technique;
extern const ClosedRange<unsigned int> DiffFilterSize;
extern const OpenBelowRange<double> NumDiffStep;
extern const opt::OptionEnum<Options::FEApproxTechnique> SurrogateModelType;
extern const opt::OptionEnum<Options::InputNanMode> InputNanMode;

// Internal options.
extern const ClosedRange<unsigned int> FEBootstrapSamples;
extern const ClosedRange<double> FEEigenValuesThreshold;
extern const ClosedRange<double> FELevelOfVariance;
extern const ClosedRange<unsigned int> FENumberOfIterations;
extern const opt::Option<unsigned int> FETechniqueThreshold;
// 0, the default, keeps the current nesting depth; an explicit 0 means the same.
extern const HalfOpenRange<unsigned int> MaxNestedParallel;
extern const HalfOpenRange<unsigned int> TimeLimit;
extern const HalfOpenRange<unsigned int> MinimumWorkingInterval;
extern const ClosedRange<double> NLPCAValidationRatio;
extern const opt::OptionVector<double> ParallelizationPenalty;
extern const opt::Option<bool> StoreLogIntoModel;
extern const opt::Option<bool> UseProjection;

}  // namespace option

// The public option table of the builder's options manager: public name to description.
std::map<std::string, opt::OptionDescription> describeOptions();

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
