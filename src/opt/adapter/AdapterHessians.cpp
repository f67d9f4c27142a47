#include "opt/adapter/AdapterHessians.h"

namespace qx::opt {

bool AdapterHessians::updateObjective(const Eigen::VectorXd& step, const Eigen::VectorXd& gradientChange,
                                      LoggerDataPtr loggerData, double scale) const {
  Eigen::SparseMatrix<double> changes(gradientChange.size(), 1);
  changes.reserve(Eigen::VectorXi::Constant(1, int(gradientChange.size())));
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
  return constraintUpdater().update(step, Eigen::SparseMatrix<double>(changes.transpose()), std::move(loggerData),
                                    scale);
}

}  // namespace qx::opt
