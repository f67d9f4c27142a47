/*
 * Answers questions about a chain by walking from an adapter to the ones it wraps, and picks the
 * gradient rows of active constraints out of the full matrix.
 */
#include "opt/adapter/AdapterChainWalks.h"

#include "opt/common/OptException.h"

#include <vector>

namespace qx::opt {

bool isNoisyProblem(const std::shared_ptr<AdapterInterface>& adapter) {
  std::shared_ptr<AdapterInterface> current = adapter;
  while (current) {
    if (const AdapterStatePtr state = current->adapterState()) return state->external;
    current = current->underlyingAdapter();
  }
  return true;
}

bool adapterChainQuerySupport(const std::shared_ptr<AdapterInterface>& adapter) { return isNoisyProblem(adapter); }

void activeConstraintRows(const ConstGradientPtr& gradients, const ActiveSet& active, GradientMatrix& out) {
  out = GradientMatrix();
  if (!gradients || active.empty()) return;
  const GradientMatrix& g = *gradients;
  std::vector<Eigen::Triplet<double, int32_t>> entries;
  // Row j of the result is the constraint at position j of the list, so the list {2, 0} puts
  // gradient row 2 first. All entries are gathered before out is sized, which leaves it empty when
  // an index throws.
  for (size_t j = 0; j < active.size(); ++j) {
    const int32_t row = active[j].first;
    if (row < 0 || row >= g.rows()) throw Exception("Active constraint outside the constraint gradients");
    for (GradientMatrix::InnerIterator it(g, row); it; ++it)
      entries.emplace_back(static_cast<int32_t>(j), static_cast<int32_t>(it.col()), it.value());
  }
  out.resize(static_cast<Eigen::Index>(active.size()), g.cols());
  out.setFromTriplets(entries.begin(), entries.end());
}

}  // namespace qx::opt
