#pragma once
// How duplicate points of a training sample are treated.

namespace qv {
namespace k4core {
namespace qxapprox {

enum class DuplicatePointsFilteringMode : int { Ignore = 0, SumWeights = 1, ForceWeights = 2 };

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
