/*
 * Chooses dense or limited-memory quasi-Newton updaters by the number of variables and reshapes
 * step data for them. Both kinds sit behind one interface, so the update methods work the same for
 * either. Each update hands over one column per function: the objective's gradient change, or the
 * transposed constraint changes.
 */
#include "opt/adapter/AdapterHessians.h"

#include "opt/adapter/DenseHessianUpdaters.h"
#include "opt/adapter/LimitedMemoryHessianUpdaters.h"

#include <cmath>

namespace qx::opt {

std::shared_ptr<HessianUpdaterInterface> AdapterHessians::objectiveUpdater(int count, int n, int maxSize, int memory,
                                                                           double accuracy) {
  // An n equal to maxSize still goes to the dense updater. Only the limited-memory one receives
  // accuracy with its sign.
  if (n > maxSize) return std::make_shared<LBFGSupdater>(count, n, memory, accuracy, false, false, false);
  return std::make_shared<DenseBFGSupdater>(count, n, std::abs(accuracy), false, false, false);
}

std::shared_ptr<HessianUpdaterInterface> AdapterHessians::constraintsUpdater(int count, int n, int maxSize, int memory,
                                                                             double accuracy, bool unity) {
  if (n > maxSize) return std::make_shared<LSR1updater>(count, n, memory, accuracy, false, unity);
  return std::make_shared<DenseSR1updater>(count, n, std::abs(accuracy), false, unity);
}

bool AdapterHessians::updateObjective(const Eigen::VectorXd& step, const Eigen::VectorXd& gradientChange,
                                      LoggerDataPtr loggerData, double scale) const {
  Eigen::SparseMatrix<double> changes(gradientChange.size(), 1);
  changes.reserve(Eigen::VectorXi::Constant(1, int(gradientChange.size())));
  // insert stores an entry even for a zero, and the room reserved above spares reallocation while
  // the column fills.
  for (Eigen::Index i = 0; i < gradientChange.size(); ++i) changes.insert(i, 0) = gradientChange[i];
  changes.makeCompressed();
  return objective->update(Eigen::VectorXd(step), changes, std::move(loggerData), scale);
}

HessianUpdaterInterface& AdapterHessians::constraintUpdater() const {
  if (!constraints) chain::throwUnconstrained();
  return *constraints;
}

bool AdapterHessians::updateConstraints(const Eigen::VectorXd& step, const GradientMatrix& changes,
                                        LoggerDataPtr loggerData, double scale) const {
  // The transpose is evaluated into a column-major matrix, so each constraint's row becomes a
  // column.
  return constraintUpdater().update(step, Eigen::SparseMatrix<double>(changes.transpose()), std::move(loggerData),
                                    scale);
}

}  // namespace qx::opt
