#pragma once
// The end-of-phase texts that the tuning phases share: stopped by the user (0), by the time
// limit (1), at the iteration limit (2), at the failure limit (3), at the goal (4) and with
// nothing to tune (5). Each phase passes its own limits.

#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

// The text of results 0 to 5; false for any other result.
bool reportCommonTrainResult(int result, int maxIterations, int maxFailures, double goal, double finalError,
                             std::string& text);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
