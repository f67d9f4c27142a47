/*
 * Translates the archive configuration into the switches and limits of an OCBA pass. Both
 * functions only read the configuration and keep no state.
 */
#include "opt/rdo/OCBAScenario.h"

#include "opt/common/OptException.h"

#include <algorithm>

namespace qx {
namespace opt {

OCBAScenarioSettings ocbaScenarioSettings(const RDOArchiveConfig& config) {
  const int32_t plain = config.maximal_iterations;
  const int32_t doubled = 2 * std::max(config.maximal_iterations, int32_t(20));
  // There is no default label: an unlisted value falls out of the switch and reaches the throw
  // below.
  switch (config.scenario.value()) {
    case RDOScenarioOCBAenum::AUTO:
    case RDOScenarioOCBAenum::SURROGATES:
      return {true, true, false, doubled};
    case RDOScenarioOCBAenum::SCORES:
      return {true, false, true, plain};
    case RDOScenarioOCBAenum::SBO:
      return {false, false, false, plain};
    case RDOScenarioOCBAenum::DIRECT:
      return {true, false, false, plain};
    case RDOScenarioOCBAenum::MANUAL:
      return {config.problem_is_cheap, config.make_surrogates, config.OCBA_score, plain};
  }
  throw Exception("Unknown scenario");
}

// The floor of 2 also absorbs zero and negative volumes.
int32_t ocbaCompetitorsLimit(const RDOArchiveConfig& config) { return std::max(int32_t(2), config.max_ocba_volume); }

}  // namespace opt
}  // namespace qx
