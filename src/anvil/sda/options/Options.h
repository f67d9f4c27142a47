#pragma once
// The option objects of the sensitivity-analysis tool, built and registered while the
// library loads. Public options are named "QXSDA/" followed by their short name, internal
// ones "/QXSDA/" followed by it. Names compare ignoring letter case. The objects never
// change after construction and may be read from any thread.

#include <functional>
#include <string>

#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionRanged.h"

namespace qv {
namespace k4core {
namespace qxsda {

namespace opt = qv::toolbox::options;

template <class T>
using HalfOpenRange = opt::OptionRanged<T, std::greater_equal<T>, std::less<T>>;

// "QXSDA/" + shortName and "/QXSDA/" + shortName.
std::string optionName(std::string shortName);
std::string internalOptionName(std::string shortName);

namespace option {

extern const opt::Option<bool> Checker_DistanceCorrelation_DependentY;  // internal
extern const HalfOpenRange<unsigned int> Seed;
extern const opt::Option<bool> Checker_DistanceCorrelation_Unbiased;

}  // namespace option
}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
