#pragma once
// The block of the generated C99 routine of a multi-fidelity model that runs its fine-only
// GP and puts that model's values (or estimates) and gradients in place of the listed
// outputs.

#include "linalg/IndexVector.h"

#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class GPCalculator;

namespace details {

// routine is the fine-only model's written routine; with estimates the caller's request
// for accuracy estimates reaches it.
void writeFineOnlyBlock(std::ostringstream& body, const GPCalculator& model, const std::string& routine,
                        const linalg::IndexVector& outputs, bool estimates);

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
