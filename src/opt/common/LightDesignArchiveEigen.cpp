// The principal axes of the stored designs, apart from the rest of the archive: the
// symmetric eigen-solver is the heaviest part to compile.

#include "opt/common/LightDesignArchive.h"

#include "opt/common/EigenDecompositions.h"
#include "opt/common/Numerics.h"

namespace qx {
namespace opt {

// One pass under the shared lock gathers the running mean and second moment of x over the designs
// that pass the constraint test; their difference is the population covariance, whose eigenpairs
// are returned.
void LightDesignArchive::sampleEigenDecomposition(Eigen::VectorXd& eigenvalues, Eigen::MatrixXd& eigenvectors,
                                                  bool moreThanDimension, double regulator,
                                                  const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                                  double constraintTolerance, Eigen::VectorXd* mean) const {
  // Emptied first, so both early returns leave them empty; mean is then left unwritten.
  eigenvalues.resize(0);
  eigenvectors.resize(0, 0);
  SharedLock lock = lockShared();
  const size_t size = tree_.size();
  if (!(moreThanDimension ? size_t(std::max(n_, 0)) < size : size > 1)) return;
  Eigen::VectorXd mu = Eigen::VectorXd::Zero(n_);
  Eigen::MatrixXd second = Eigen::MatrixXd::Zero(n_, n_);
  int64_t included = 0;
  for (const DesignArchiveEntry& entry : tree_) {
    if (lower.size() > 0) {
      if (entry.c.size() != lower.size() || !Numerics::isFinite(entry.c.data(), int(entry.c.size()))) continue;
      if (Numerics::constraintsViolation(entry.c, lower, upper, &constraintTolerance) > 0) continue;
    }
    ++included;
    // Running averages: for x = 0 then 2, mu goes 0, 1 and second 0, 2, giving covariance 2 − 1 =
    // 1.
    const double k = double(included);
    mu = ((k - 1) * mu + entry.x) / k;
    second = second * ((k - 1) / k) + entry.x * entry.x.transpose() / k;
  }
  // Checked again because the constraint filter may have skipped designs.
  if (!(moreThanDimension ? included > n_ : included > 1)) return;
  const Eigen::MatrixXd covariance = second - mu * mu.transpose();
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(covariance, Eigen::ComputeEigenvectors);
  // Rounding can leave a zero or slightly negative eigenvalue; a regulator of 0.01 confines them
  // to [0.01, 100].
  eigenvalues = solver.eigenvalues().cwiseMax(regulator).cwiseMin(1.0 / regulator);
  eigenvectors = solver.eigenvectors();
  if (mean) *mean = mu;
}

}  // namespace opt
}  // namespace qx
