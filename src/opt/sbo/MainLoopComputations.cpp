/*
 * Prints a summary of estimated evaluation times and measures how far a surrogate model's
 * predictions move the constraint violation of an archived design. The two functions are
 * independent of each other and keep no state between calls.
 */
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace qx::opt {

void ProbabilityImprovement::writeTimings(std::ostream& out, const TimingEstimate& internal,
                                          const TimingEstimate& external) {
  out << "Estimated timings:     "
      << "External  ";
  if (external.count > 0)
    out << external.mean << " sec.    ";
  else
    out << "UKNOWN    ";
  out << "Internal  ";
  if (internal.count > 0)
    out << internal.mean << " sec.    ";
  else
    out << "UKNOWN    ";
  out << "Ratio int/ext  ";
  // The ratio compares total times, count times mean, and not the two means: 10 internal runs of
  // 0.5 sec. against 2 external runs of 5 sec. give 5 / 10 = 0.5.
  if (internal.count > 0 && external.count > 0)
    out << (internal.count * internal.mean) / (external.count * external.mean);
  else
    out << "UKNOWN    ";
}

double ProbabilityImprovement::constraintsDrift(const DesignArchiveEntry& entry,
                                                const std::shared_ptr<SurrogateModelInterface>& model,
                                                const std::vector<int32_t>& objectiveKinds,
                                                const std::vector<int32_t>& constraintKinds,
                                                const Eigen::VectorXd& cLower, const Eigen::VectorXd& cUpper,
                                                double tolerance) {
  Eigen::VectorXd c = entry.c;
  if (c.size() == 0 || !model) return 0.0;
  if (cLower.size() != c.size() || cUpper.size() != c.size()) throw Exception("Constraint bounds have a wrong length");
  Eigen::VectorXd out = Eigen::VectorXd::Zero(Eigen::Index(model->outputSize()));
  if (model->predict(entry, out) != SurrogateModelInterface::SUCCESS) return 0.0;
  // The outputs are read as the objectives of kind 1 first, then the constraints of kind 1. With
  // objective kinds {1, 0, 1} and constraint kinds {0, 1}, next starts at 2, c[0] keeps its
  // archived value and c[1] takes out[2].
  Eigen::Index next = Eigen::Index(std::count(objectiveKinds.begin(), objectiveKinds.end(), 1));
  for (Eigen::Index j = 0; j < c.size() && size_t(j) < constraintKinds.size(); ++j) {
    if (constraintKinds[size_t(j)] == 1 && next < out.size()) c[j] = out[next++];
  }
  return std::fabs(Numerics::constraintsViolation(c, cLower, cUpper, &tolerance) -
                   Numerics::constraintsViolation(entry.c, cLower, cUpper, &tolerance));
}

}  // namespace qx::opt
