#pragma once
// What an OCBA pass takes from the archive configuration: the switches and the iteration
// limit its scenario fixes for the budget sub-problem, and how many competitors of the best
// design it considers.

#include "opt/rdo/RDOConfig.h"

#include <cstdint>

namespace qx {
namespace opt {

struct OCBAScenarioSettings {
  bool subproblemIsCheap = true;  // CHEAP (no global phase) rather than EXPENSIVE
  bool makeSurrogates = false;    // surrogates of all designs' rate functions
  bool scores = false;            // per-design scores and a one-variable search
  int32_t iterationLimit = 0;     // of the budget sub-problem
};

// AUTO and SURROGATES: cheap, surrogates, no scores, 2 × max(maximal_iterations, 20)
// iterations; SCORES: cheap with scores; SBO: expensive; DIRECT: cheap, plain; MANUAL: the
// configuration's own switches. All but AUTO and SURROGATES run maximal_iterations. Throws
// Exception "Unknown scenario" for any other value.
OCBAScenarioSettings ocbaScenarioSettings(const RDOArchiveConfig& config);

// The competitors taken besides the best design: max(2, max_ocba_volume).
int32_t ocbaCompetitorsLimit(const RDOArchiveConfig& config);

}  // namespace opt
}  // namespace qx
