#include "anvil/sda/options/Options.h"

#include <vector>

namespace qv {
namespace k4core {
namespace qxsda {

std::string optionName(std::string shortName) { return "QXSDA/" + shortName; }
std::string internalOptionName(std::string shortName) { return "/QXSDA/" + shortName; }

namespace option {

using Names = std::vector<std::string>;

const opt::Option<bool> Checker_DistanceCorrelation_DependentY(
    internalOptionName("Checker/DistanceCorrelation/DependentY"), false);
const HalfOpenRange<unsigned int> Seed(Names{optionName("Seed")}, 100u, 1u, 2147483647u);
const opt::Option<bool> Checker_DistanceCorrelation_Unbiased(optionName("Checker/DistanceCorrelation/Unbiased"), false);

}  // namespace option
}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
