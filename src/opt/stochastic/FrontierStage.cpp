/*
 * Stateless helpers that size the frontier samples, normalise objectives by their spread over the
 * anchors, and classify designs as integral or as coinciding with an anchor. Entries whose lengths
 * do not fit are skipped rather than reported.
 */
#include "opt/stochastic/FrontierStage.h"

#include "opt/common/UserProblemInterface.h"

#include <algorithm>
#include <cmath>

namespace qx::opt {

namespace {
constexpr double kSingleEpsilon = 1.1920928955078125e-7;
}

int frontierSampleSize(int meanAnchorSize, int reductionFactor, int minimal) {
  return std::max(meanAnchorSize / std::max(reductionFactor, 1), minimal);
}

std::vector<double> frontierScales(const std::vector<std::vector<double>>& anchorObjectives, int objectives) {
  std::vector<double> scales(size_t(std::max(objectives, 0)), 1.0 / kSingleEpsilon);
  for (int k = 0; k < objectives; ++k) {
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (const auto& anchor : anchorObjectives) {
      if (size_t(k) >= anchor.size()) continue;
      // A NaN objective is passed over, because std::min and std::max keep their first argument
      // when the comparison fails.
      low = std::min(low, anchor[size_t(k)]);
      high = std::max(high, anchor[size_t(k)]);
    }
    // If no anchor holds objective k, low stays above high; the range then counts as 0 and the
    // scale becomes 2^23.
    const double range = high >= low ? high - low : 0.0;
    scales[size_t(k)] = 1.0 / std::max(range, kSingleEpsilon);
  }
  return scales;
}

bool isIntegral(const std::vector<double>& x, const std::vector<int32_t>& types) {
  for (size_t i = 0; i < x.size() && i < types.size(); ++i) {
    if (types[i] != INTEGER) continue;
    // Finiteness must be tested first: for a NaN or infinite value the distance is NaN, whose
    // comparison is false and would pass as integral.
    if (!std::isfinite(x[i]) || std::fabs(x[i] - std::rint(x[i])) - kSingleEpsilon > 0.0) return false;
  }
  return true;
}

bool isAnchorPoint(const std::vector<double>& x, const std::vector<std::vector<double>>& anchorPoints) {
  for (const auto& anchor : anchorPoints) {
    if (anchor.size() != x.size()) continue;
    double sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i) sum += (x[i] - anchor[i]) * (x[i] - anchor[i]);
    if (std::sqrt(sum) <= 2.220446049250313e-12) return true;
  }
  return false;
}

}  // namespace qx::opt
