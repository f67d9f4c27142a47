/*
 * Holds the groundwork shared by the Hessian updaters: vector checks, and the screening of a step
 * and gradient-change pair before it is used. preparePair scales both vectors, asks the concrete
 * updater for products with its current approximation and leaves the results in protected members.
 * It returns true only for a pair with positive curvature.
 */
#include "opt/adapter/HessianUpdaterInterface.h"

#include <cmath>

namespace qx::opt {

namespace updater_detail {

// maxCoeff needs at least one entry, so an empty vector is answered separately.
double maxNorm(const Eigen::VectorXd& v) { return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff(); }

bool hasBadEntry(const Eigen::VectorXd& v) {
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    if (!std::isfinite(v[i]) || std::abs(v[i]) > 3.4028234663852886e38) return true;
  }
  return false;
}

Eigen::VectorXd sparseColumn(const Eigen::SparseMatrix<double>& y, int column) {
  Eigen::VectorXd result = Eigen::VectorXd::Zero(y.rows());
  // The iterator visits only stored entries; the rest keep the zero set above.
  for (Eigen::SparseMatrix<double>::InnerIterator it(y, column); it; ++it) result[it.row()] = it.value();
  return result;
}

}  // namespace updater_detail

using updater_detail::hasBadEntry;
using updater_detail::maxNorm;

HessianUpdaterInterface::HessianUpdaterInterface(double tolerance_, bool keepEigenSystems_)
    : tolerance(std::abs(tolerance_)), keepEigenSystems(keepEigenSystems_) {}

HessianUpdaterInterface::~HessianUpdaterInterface() = default;

std::shared_ptr<const Eigen::VectorXd> HessianUpdaterInterface::eigenvalues(int) { return {}; }

std::shared_ptr<const Eigen::MatrixXd> HessianUpdaterInterface::eigenvectors(int) { return {}; }

// The members are shared by all responses, and a false return can leave them partly filled. They
// are to be used only after true, before the next index is prepared.
bool HessianUpdaterInterface::preparePair(const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y, int index,
                                          double damping) {
  if (hasBadEntry(s)) return false;
  const double stepNorm = maxNorm(s);
  if (stepNorm <= tolerance) return false;
  gradientChange = updater_detail::sparseColumn(y, index);
  if (hasBadEntry(gradientChange)) return false;
  double changeNorm = maxNorm(gradientChange);
  bool substituted = false;
  if (changeNorm <= tolerance) {
    // The gradient did not change: use the damped curvature of the current model instead.
    gradientChange = s;
    multiplyByHessian(gradientChange, index, false);
    gradientChange *= damping;
    changeNorm = maxNorm(gradientChange);
    if (changeNorm <= tolerance) return false;
    substituted = true;
  }
  gradientChange /= changeNorm;
  step = s / stepNorm;
  curvatureScale = changeNorm / stepNorm;
  // Turns away a gradient change that is enormous compared with the step, before any product is
  // computed.
  if (stepNorm / changeNorm <= 0.01 * tolerance) return false;
  hessianTimesStep = step;
  multiplyByHessian(hessianTimesStep, index, false);
  stepCurvature = hessianTimesStep.dot(step);
  if (stepCurvature <= 0.0) return false;
  stepGradientProduct = gradientChange.dot(step);
  // A substituted change is already damping times B s and needs no further damping.
  if (!substituted && stepCurvature * damping > stepGradientProduct * curvatureScale) {
    // Powell damping: s'y is raised to the damping fraction of s'Bs.
    const double theta = (1.0 - damping) * stepCurvature / (stepCurvature - stepGradientProduct * curvatureScale);
    gradientChange = (theta * curvatureScale * gradientChange + (1.0 - theta) * hessianTimesStep).eval();
    curvatureScale = maxNorm(gradientChange);
    gradientChange /= curvatureScale;
    stepGradientProduct = step.dot(gradientChange);
  }
  return stepGradientProduct > 0.0;
}

bool isNearIdentity(const Eigen::MatrixXd& m, const double& t) {
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    for (Eigen::Index j = 0; j < m.cols(); ++j) {
      const double value = m(i, j);
      // The diagonal band is narrower below 1: with t = 0.1, 1.095 passes but 0.905 does not.
      const bool ok = i == j ? std::abs(value - 1.0) <= std::min(1.0, std::abs(value)) * t : std::abs(value) <= t;
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace qx::opt
