#pragma once
// The fallback answer of an infeasible stochastic solve: among the reported designs of an
// archive, the one whose constraint values lie least outside their bounds, each excess
// measured relative to its bound (absolutely for bounds below 1 in magnitude).

#include "opt/common/LightDesignArchive.h"

#include <vector>

namespace qx::opt {

// One pass over an archive (LightDesignArchive::accept) finds the design with the smallest
// violation max_i max((c_i − u_i) / max(1, |u_i|), (l_i − c_i) / max(1, |l_i|)); a negative
// violation means every constraint holds with a margin, 0 is that of a design without
// constraints. Entries with another number of constraint values, or with an undefined one,
// never qualify; ties keep the entry visited first. A missing bound is stored as ∓FLT_MAX
// and so scores about −1. The bounds are borrowed and must outlive the visitor, which is
// used by one thread at a time.
class MostFeasibleVisitor : public DesignArchiveVisitorInterface {
 public:
  MostFeasibleVisitor(const std::vector<double>& lowerBounds, const std::vector<double>& upperBounds);
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override;

  // Empty when no entry qualified.
  const std::vector<double>& bestDesign() const { return bestDesign_; }
  double bestViolation() const { return bestViolation_; }

 private:
  const std::vector<double>* lowerBounds_;
  const std::vector<double>* upperBounds_;
  double bestViolation_;
  std::vector<double> bestDesign_;
};

}  // namespace qx::opt
