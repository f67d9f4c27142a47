#pragma once
// The arithmetic of the multi-objective stage of a stochastic solve: the sample size of the
// frontier runs, the objective scales taken from the anchors, the integrality of a design
// and the test whether a frontier candidate is one of the anchors.

#include <cstdint>
#include <vector>

namespace qx::opt {

// max(meanAnchorSize / reductionFactor, minimal), in integer division.
int frontierSampleSize(int meanAnchorSize, int reductionFactor, int minimal);

// 1 / max(range of objective k over the anchors, 2^-23) for each of the K objectives; each
// anchor holds its K objective values.
std::vector<double> frontierScales(const std::vector<std::vector<double>>& anchorObjectives, int objectives);

// False when an INTEGER variable of x is not finite or lies farther than 2^-23 from the
// nearest integer.
bool isIntegral(const std::vector<double>& x, const std::vector<int32_t>& types);

// True when x lies within 2.220446049250313e-12 (Euclidean) of one of the anchors' points.
bool isAnchorPoint(const std::vector<double>& x, const std::vector<std::vector<double>>& anchorPoints);

}  // namespace qx::opt
