#pragma once
// Ends a constraint-satisfaction solve at the first point whose constraint values the
// adapter finds feasible within a tolerance, and keeps that point until reset. checkPoint
// may be called from several evaluation threads at once: checks are serialised among
// themselves, result reads under a shared lock.

#include "opt/nlp/CSPTerminatorInterface.h"

#include "opt/common/SharedMutex.h"

#include <memory>

namespace qx::opt {

class AdapterInterface;
class OptionsList;

class CSPfeasibilityTerminator final : public CSPTerminatorInterface {
 public:
  // A negative regulator takes "/OptimizationManager/csp_regulator" from the options (read
  // here only, not kept).
  CSPfeasibilityTerminator(std::shared_ptr<AdapterInterface> adapter, const std::shared_ptr<const OptionsList>& options,
                           double tolerance, double regulator);

  bool checkPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& c) override;
  void reset() override;
  double regulator() override { return regulator_; }
  bool result(Eigen::VectorXd& x, Eigen::VectorXd& c) override;

 private:
  std::shared_ptr<AdapterInterface> adapter_;
  double tolerance_;
  double regulator_;
  bool cancelled_ = false;
  Eigen::VectorXd solutionX_;
  Eigen::VectorXd solutionC_;
  qx::opt::SharedMutex mutex_;
};

}  // namespace qx::opt
