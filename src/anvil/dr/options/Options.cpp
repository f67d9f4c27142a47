/*
 * Defines the options of the dimension-reduction tool with their defaults and accepted values, and
 * builds the table that describes the public ones. The option objects are constants constructed
 * during static initialization, their names put together by the two functions at the top. Ranged
 * options list the default first, then the lower and the upper bound; the alias chosen for the
 * type decides whether a bound itself is accepted. describeOptions reads the finished objects, so
 * it must not be called before they are constructed.
 */
#include "anvil/dr/options/Options.h"

#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdr {

std::string optionName(const std::string& shortName) { return "QXDR/" + shortName; }
std::string internalOptionName(const std::string& shortName) { return "/QXDR/" + shortName; }

namespace option {

using Names = std::vector<std::string>;
using FE = Options::FEApproxTechnique;

const opt::OptionEnum<QXLogLevel> LogLevel(optionName("LogLevel"), QX_LOG_LEVEL_INFO,
                                           {{QX_LOG_LEVEL_DEBUG, "Debug"},
                                            {QX_LOG_LEVEL_INFO, "Info"},
                                            {QX_LOG_LEVEL_WARN, "Warn"},
                                            {QX_LOG_LEVEL_ERROR, "Error"},
                                            {QX_LOG_LEVEL_FATAL, "Fatal"}});
// The upper bound is excluded: 0 to 512 are accepted, 513 is not.
const HalfOpenRange<unsigned int> MaxParallel(Names{optionName("MaxParallel")}, 0u, 0u, 513u);
const opt::OptionAutoBool Normalize(optionName("Normalize"), opt::OptionAutoBool::Auto, "Auto");
// The lower bound is excluded, so 0 is refused and 1 accepted. The transform's buildByDim relies
// on a positive value and checks for it again.
const OpenBelowRange<double> MinImprove(Names{optionName("MinImprove")}, 0.01, 0.0, 1.0);
// Both ends are included: 1, 2, 3, 4 and 5 are the accepted positions.
const ClosedRange<unsigned int> Accelerator(Names{optionName("Accelerator")}, 2u, 1u, 5u);
const opt::OptionEnum<Options::DRTechnique> Technique(optionName("Technique"), Options::DRTechnique::NLPCA,
                                                      {{Options::DRTechnique::NLPCA, "NLPCA"},
                                                       {Options::DRTechnique::PCA, "PCA"}});
const ClosedRange<unsigned int> DiffFilterSize(Names{optionName("DiffFilterSize")}, 1u, 1u, 10u);
// A step of 0 is refused because the range is open below, while 0.1 itself is accepted.
const OpenBelowRange<double> NumDiffStep(Names{optionName("NumDiffStep")}, 1e-7, 0.0, 0.1);
const opt::OptionEnum<FE> SurrogateModelType(optionName("SurrogateModelType"), FE::Auto,
                                             {{FE::Auto, "Auto"},
                                              {FE::GP, "GP"},
                                              {FE::HDA, "HDA"},
                                              {FE::HDAGP, "HDAGP"},
                                              {FE::SGP, "SGP"},
                                              {FE::TA, "TA"},
                                              {FE::iTA, "iTA"},
                                              {FE::RSM, "RSM"}});
const opt::OptionEnum<Options::InputNanMode> InputNanMode(optionName("InputNanMode"), Options::InputNanMode::Raise,
                                                          {{Options::InputNanMode::Raise, "raise"},
                                                           {Options::InputNanMode::Ignore, "ignore"}});

// The upper bound is the largest 32-bit unsigned value, so in effect 0 alone is refused.
const ClosedRange<unsigned int> FEBootstrapSamples(Names{internalOptionName("FEBootstrapSamples")}, 100u, 1u,
                                                   4294967295u);
const ClosedRange<double> FEEigenValuesThreshold(Names{internalOptionName("FEEigenValuesThreshold")}, 0.01, 0.0, 1.0);
// The default is exp(-1.5), about 0.223. The range includes its lower bound, but that bound is
// 2^-52, so 0 is still refused.
const ClosedRange<double> FELevelOfVariance(Names{internalOptionName("FELevelOfVariance")}, std::exp(-1.5),
                                            2.220446049250313e-16, 1.0);
// The bounds span the whole 32-bit unsigned type, so each value it can hold is accepted, 0
// included.
const ClosedRange<unsigned int> FENumberOfIterations(Names{internalOptionName("FENumberOfIterations")}, 0u, 0u,
                                                     4294967295u);
// A plain option: unlike its ranged neighbours it carries no bounds.
const opt::Option<unsigned int> FETechniqueThreshold(internalOptionName("FETechniqueThreshold"), 1000u);
const HalfOpenRange<unsigned int> MaxNestedParallel(Names{internalOptionName("MaxNestedParallel")}, 0u, 0u, 32u);
// Open above, so the largest 32-bit value is the one value refused.
const HalfOpenRange<unsigned int> TimeLimit(Names{internalOptionName("TimeLimit")}, 0u, 0u, 4294967295u);
// Accepts 0 to 3599; the default of 1 is not the lower bound.
const HalfOpenRange<unsigned int> MinimumWorkingInterval(Names{internalOptionName("MinimumWorkingInterval")}, 1u, 0u,
                                                         3600u);
const ClosedRange<double> NLPCAValidationRatio(Names{internalOptionName("NLPCAValidationRatio")}, 0.4, 0.0, 1.0);
// The default is given in text form, an empty list.
const opt::OptionVector<double> ParallelizationPenalty(internalOptionName("ParallelizationPenalty"), "[]");
const opt::Option<bool> StoreLogIntoModel(internalOptionName("StoreLogIntoModel"), true);
// Off by default. A transform built with it on carries the projection flag, and its gradCompress
// then throws NotImplementedException.
const opt::Option<bool> UseProjection(internalOptionName("UseProjection"), false);

}  // namespace option

// Builds a new map on each call and returns it by value. The table does not follow from the
// definitions above: a new public option shows up once it gets its own line here. The internal
// options are left out.
std::map<std::string, opt::OptionDescription> describeOptions() {
  using namespace option;
  using opt::describeInto;
  std::map<std::string, opt::OptionDescription> t;
  describeInto(t, LogLevel, "Set minimum log level.");
  describeInto(t, MaxParallel, "Set maximum of OpenMP threads.");
  describeInto(t, Normalize, "Enable or disable normalization.");
  describeInto(t, MinImprove, "Required significance of decrease in reconstruction error.");
  describeInto(
      t, Accelerator,
      "Five-position switch to control the trade-off between speed and accuracy. Possible values are from 1 (low "
      "speed, highest quality) to 5 (high speed, lower quality).");
  describeInto(t, Technique, "Specify the technique for dimension reduction.");
  describeInto(t, DiffFilterSize, "Set preferred number of steps by each coordinate for numerical differentiation.");
  describeInto(t, NumDiffStep, "Relative numerical differentiation step.");
  describeInto(t, SurrogateModelType,
               "Specify the algorithm for the internal approximator used in sample-based Feature Extraction to "
               "estimate the projection matrix.");
  describeInto(t, InputNanMode, "Specify how to handle NaN values found in input part of the training sample.");
  return t;
}

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
