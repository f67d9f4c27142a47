/*
 * Collapses two blocks of values to one number by a weighted sum, by a maximum of scaled and
 * shifted values, or by the worst relative bound violation. These three check the block lengths
 * against their own parameters before reading and throw when a block is too long. The anchor
 * factory builds on the weighted sum to pick out a single objective.
 */
#include "opt/rdo/RateFunctionReduction.h"

#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qx {
namespace opt {
namespace {

const double kInfinity = 3.4028234663852886e38;

// The parameter arrays cover both blocks; a call with more values than parameters is refused
// instead of reading past them.
void checkLengths(const char* what, size_t available, int nx, int ny) {
  // Each block is compared with the count on its own, not nx + ny: with 3 parameters, 2 + 2 values
  // pass and the middle parameter serves both blocks.
  if (nx < 0 || ny < 0 || static_cast<size_t>(nx) > available || static_cast<size_t>(ny) > available) {
    throw Exception(std::string(what) + " reduction of " + std::to_string(available) + " values applied to " +
                    std::to_string(nx) + " + " + std::to_string(ny) + " values");
  }
}

}  // namespace

double relativeViolation(const double* v, int n, const double* lower, const double* upper) {
  // Starting from minus infinity keeps the sign when every value lies inside its bounds; n = 0
  // returns this start value.
  double result = -std::numeric_limits<double>::infinity();
  for (int k = 0; k < n; ++k) {
    result = std::max(result, RDOConstraintsData::violation(v[k], lower[k], upper[k]));
  }
  return result;
}

double RateFunctionReductionLinear::reduce(const double* x, int nx, const double* y, int ny) const {
  checkLengths("Linear", weights_.size(), nx, ny);
  const size_t m = weights_.size();
  double sum = 0.0;
  for (int i = 0; i < nx; ++i) sum += weights_[static_cast<size_t>(i)] * x[i];
  // The cheap block counts back from the end: with m = 4 and ny = 1, y[0] takes weight 3, and
  // weights between the blocks stay unused.
  for (int j = 0; j < ny; ++j) sum += weights_[m - static_cast<size_t>(ny) + static_cast<size_t>(j)] * y[j];
  return sum;
}

double RateFunctionReductionMax::reduce(const double* x, int nx, const double* y, int ny) const {
  checkLengths("Maximum", std::min(slopes_.size(), offsets_.size()), nx, ny);
  const size_t ma = slopes_.size(), mc = offsets_.size();
  double mx = -kInfinity, my = -kInfinity;
  for (int i = 0; i < nx; ++i)
    mx = std::max(mx, slopes_[static_cast<size_t>(i)] * x[i] + offsets_[static_cast<size_t>(i)]);
  for (int j = 0; j < ny; ++j) {
    my = std::max(my, slopes_[ma - static_cast<size_t>(ny - j)] * y[j] + offsets_[mc - static_cast<size_t>(ny - j)]);
  }
  return std::max(mx, my);
}

double RateFunctionReductionPsi::reduce(const double* x, int nx, const double* y, int ny) const {
  // Without values the result is 0 instead of minus infinity, and no tolerance is subtracted.
  if (nx == 0 && ny == 0) return 0.0;
  checkLengths("Psi", static_cast<size_t>(constraints_->size()), nx, 0);
  checkLengths("Psi", std::min(cheap_.lower.size(), cheap_.upper.size()), 0, ny);
  const double t = constraints_->tolerance();
  double psi = -std::numeric_limits<double>::infinity();
  // cheap_ covers the cheap block alone, so its bounds are read from the front, unlike the
  // trailing weights of the linear reduction.
  if (ny > 0) psi = relativeViolation(y, ny, cheap_.lower.data(), cheap_.upper.data());
  if (nx > 0) {
    const std::vector<double> lower = constraints_->lowerBounds(), upper = constraints_->upperBounds();
    psi = std::max(psi, relativeViolation(x, nx, lower.data(), upper.data()));
  }
  // Positive once the worst violation exceeds t: 0.3 against 0.001 gives 0.299.
  return psi - t;
}

RateFunctionReductionPtr makeAnchorReduction(int index, int count) {
  if (count == 0) return std::make_shared<DummyEmptyReductor>();
  if (index < 0 || index >= count) {
    throw Exception("Anchor " + std::to_string(index) + " of " + std::to_string(count) + " objectives");
  }
  std::vector<double> weights(static_cast<size_t>(count), 0.0);
  weights[static_cast<size_t>(index)] = 1.0;
  return std::make_shared<RateFunctionReductionLinear>(std::move(weights));
}

}  // namespace opt
}  // namespace qx
