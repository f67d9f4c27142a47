#pragma once
// The extra scalar reductions of a multi-objective robust run: a space-filling plan of
// weight vectors on the unit simplex, each turned into a weighted maximum reduction that
// points from the weighted combination of the anchors' objective vectors towards their
// worst point, so that budget allocation also looks at the inner parts of the front.

#include "opt/rdo/RateFunctionReduction.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace qx {
namespace opt {

class OptionsList;
class RDOArchiveEntry;

// max(n, m − n) new weight vectors of length n drawn by the training-set generator over the
// unit simplex (the unit vectors repel the draws), each divided by the sum of its
// components; seeded with m + seedOffset + n. Throws Exception "Unable to get frontier DoE
// plan" when the generator fails.
std::vector<Eigen::VectorXd> frontierPlan(const std::shared_ptr<OptionsList>& options, int n, int m, int seedOffset);

// One maximum reduction per usable plan point w: with A the anchors' objective vectors as
// columns and r its row maxima, h = r − A·w, t_k = ‖h‖ / h_k, offsets −t_k r_k; points with
// ‖h‖ or min h_k not above 2⁻²³ are skipped. The list may be empty.
std::vector<RateFunctionReductionPtr> frontierReductions(const Eigen::MatrixXd& anchorObjectives,
                                                         const std::vector<Eigen::VectorXd>& plan);

// The plan for the anchors (one per objective) at m = max(2n, density × (n − 1)), and its
// reductions over the anchors' first n objective values.
std::vector<RateFunctionReductionPtr> frontierReductions(const std::shared_ptr<OptionsList>& options,
                                                         const std::vector<std::shared_ptr<RDOArchiveEntry>>& anchors,
                                                         int frontDensity, int seedOffset);

}  // namespace opt
}  // namespace qx
