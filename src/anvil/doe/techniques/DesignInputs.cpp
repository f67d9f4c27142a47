/*
 * Small checks and conversions that turn options and bounds into values a design technique can use
 * directly. Bad input leaves through an exception carrying a formatted message, so callers need no
 * error codes.
 */
#include "anvil/doe/techniques/DesignInputs.h"

#include <boost/format.hpp>
#include <cmath>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/random/FreshSeed.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

std::vector<VariableType> readVariableKinds(const toolbox::options::OptionsMap& options, std::size_t n) {
  std::vector<VariableType> kinds = option::InternalVariablesType2.read(options);
  // An empty list has to be handled before the size check, which would otherwise reject it for any
  // n above 0.
  if (kinds.empty()) return std::vector<VariableType>(n, VariableType::Continuous);
  if (kinds.size() != n) {
    const std::string text = option::InternalVariablesType2.effectiveText(options);
    QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Invalid number of elements in the variables types vector %3%: %1% (%2% expected).") %
                  kinds.size() % n % text)
                     .str()));
  }
  return kinds;
}

std::string variableKindName(VariableType kind) { return option::InternalVariablesType2.getEnumeratorName(kind); }

std::pair<double, double> integerRange(double lower, double upper, std::size_t index) {
  // Rounding inward keeps both ends within the bounds: [1.2, 4.7] becomes 2 to 4, while [1.2, 1.8]
  // becomes 2 to 1 and is refused.
  const double lo = std::ceil(lower), hi = std::floor(upper);
  // The negated comparison also refuses NaN bounds.
  if (!(lo <= hi)) {
    QV_THROW(
        ex::WrongArgumentException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("The bounds of the integer variable #%1% hold no integer: [%2%, %3%].") %
             index % lower % upper)
                .str()));
  }
  return {lo, hi};
}

void illFormulated(const std::string& message) { QV_THROW(ex::InvalidProblem() << ex::ErrMessage(message)); }

void stopUnless(bool goOn) {
  if (!goOn) QV_THROW(ex::InterruptedException() << ex::ErrMessage("DoE generation interrupted by user!"));
}

// Since 0 stands for "none given", it cannot be requested as a fixed seed.
uint32_t seedOrRandom(uint32_t seed) { return seed != 0 ? seed : freshSeed(); }

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
