/*
 * Keeps the first finite, feasible point under a reader-writer lock, a non-empty solutionX_
 * marking that one is recorded. checkPoint fills it, result copies it out, and reset clears it and
 * sets cancelled_, which no method clears again.
 */
#include "opt/nlp/CSPfeasibilityTerminator.h"

#include "opt/adapter/AdapterInterface.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptionsList.h"

#include <boost/thread/locks.hpp>

#include <utility>

namespace qx::opt {

CSPfeasibilityTerminator::CSPfeasibilityTerminator(std::shared_ptr<AdapterInterface> adapter,
                                                   const std::shared_ptr<const OptionsList>& options, double tolerance,
                                                   double regulator)
    : adapter_(std::move(adapter)),
      tolerance_(tolerance),
      regulator_(regulator >= 0 ? regulator : options->getValue<double>("/OptimizationManager/csp_regulator")) {}

bool CSPfeasibilityTerminator::checkPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& c) {
  // Only one thread at a time can hold upgrade ownership, so no other check can store a point
  // between the tests below and the write, while result can still read.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(mutex_);
  if (cancelled_) return false;
  if (solutionX_.size() > 0) return true;
  // Finiteness comes first, so the adapter is not asked about NaN or infinite constraint values.
  if (!Numerics::isFinite(x.data(), static_cast<int>(x.size())) ||
      !Numerics::isFinite(c.data(), static_cast<int>(c.size())) || !adapter_->areConstraintsFeasible(c, tolerance_)) {
    return false;
  }
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
  solutionX_ = x;
  solutionC_ = c;
  return true;
}

void CSPfeasibilityTerminator::reset() {
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  cancelled_ = true;
  solutionX_.resize(0);
  solutionC_.resize(0);
}

bool CSPfeasibilityTerminator::result(Eigen::VectorXd& x, Eigen::VectorXd& c) {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  if (cancelled_ || solutionX_.size() == 0) return false;
  x = solutionX_;
  c = solutionC_;
  return true;
}

}  // namespace qx::opt
