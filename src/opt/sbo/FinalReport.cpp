/*
 * Gathers the final designs in one archive, classifies them and reports them to the user with a
 * status that agrees with them. The leaves of a decision tree are copied into the archive first,
 * or a filled archive is used directly. A visitor then collects the arrays for the report, and
 * whether it met a feasible design decides the correction of the status.
 */
#include "opt/common/DecisionTree.h"
#include "opt/common/Enumerations.h"
#include "opt/common/OptException.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SBOVisitors.h"

#include <memory>
#include <utility>

namespace qx::opt {

// Gives the corrected status as its result and leaves the status argument unchanged. Without a
// progress object nothing is checked or reported.
int reportFinalResults(std::shared_ptr<UserProgressInterface> progress, int& status, std::shared_ptr<DecisionTree> tree,
                       int& n, int& m, int& k, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                       const std::vector<int32_t>& integerIndices, const Eigen::VectorXd& cLower,
                       const Eigen::VectorXd& cUpper, double& tolerance, std::shared_ptr<LightDesignArchive> archive,
                       std::function<bool(const Eigen::VectorXd&)> isInitial) {
  if (!progress) return status;
  // Beside a tree a given archive is only the target and may be empty.
  const bool something = tree ? tree->size() > 0 : archive && archive->size() > 0;
  if (!something) {
    // With no design to judge by, the status goes out uncorrected, with a count of 0 and null
    // arrays.
    progress->reportIntermediateResults(status, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    return status;
  }
  if (tree && (tree->responses() != m + k || tree->dimension() != n || tree->extraCount() != k))
    throw Exception("Illegal decision tree on input!");
  if (lower.size() != n) throw Exception("Inconsistent decision tree / coordinates!");
  if (cLower.size() != k) throw Exception("Inconsistent decision tree / constraints!");
  if (!archive) archive = std::make_shared<LightDesignArchive>(n, true, 100000, 1000);
  if (tree) {
    DecisionTree::LeafIterator leaves(tree);
    while (const DecisionTree::Node* leaf = leaves.next()) {
      // Once the archive is full, the remaining leaves are left out of the report.
      if (archive->size() >= archive->capacity()) break;
      DesignArchiveEntry e(
          Eigen::Map<const Eigen::VectorXd>(leaf->x.data(), n),
          m > 0 ? Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(leaf->f.data(), m)) : Eigen::VectorXd(),
          k > 0 ? Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(leaf->extra.data(), k)) : Eigen::VectorXd());
      archive->insert(e);
    }
  }
  ProbabilityImprovement::FinalizeVisitor finalize(n, m, k, lower, upper, integerIndices, cLower, cUpper, tolerance,
                                                   std::move(isInitial));
  archive->accept(&finalize);
  int corrected = status;
  // Negative codes pass unchanged. Without a feasible design, codes below INFEASIBLE_PROBLEM are
  // turned into it; with one, INFEASIBLE_PROBLEM becomes IMPROVED.
  if (corrected >= 0) {
    if (!finalize.anyFeasible() && corrected < INFEASIBLE_PROBLEM)
      corrected = INFEASIBLE_PROBLEM;
    else if (finalize.anyFeasible() && corrected == INFEASIBLE_PROBLEM)
      corrected = IMPROVED;
  }
  const int32_t g = int32_t(finalize.statuses().size());
  // The arrays belong to the local visitor, so these pointers are valid during this call and not
  // after it.
  progress->reportIntermediateResults(corrected, g, finalize.statuses().data(), finalize.xs().data(),
                                      finalize.fs().data(), finalize.cs().data(), finalize.violations().data());
  return corrected;
}

}  // namespace qx::opt
