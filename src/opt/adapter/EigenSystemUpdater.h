// Running eigen-decomposition A = Q diag(lambda) Q' of a symmetric n x n matrix that changes
// only by A <- alpha A + beta v v' (a rank-one modification solved through the secular
// equation with deflation). A itself is never formed.
//
// Readers take snapshots of lambda and Q by shared pointer: immutable copies made at the
// first read after a change and shared by the readers until the next change. The working
// lambda and Q are owned by the updater alone, so `update` never needs to know whether a
// reader on another thread still holds a snapshot. Lock order: dataMutex, then
// settingsMutex.
#pragma once

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <memory>

namespace qx::opt {

class EigenSystemUpdater {
 public:
  explicit EigenSystemUpdater(int dimension);
  // The initial values are sorted ascending; they become lambda when they have n entries.
  EigenSystemUpdater(int dimension, const Eigen::VectorXd& initialValues);
  // A deep copy of the decomposition, the count and the settings, the source read under
  // its locks.
  EigenSystemUpdater(const EigenSystemUpdater& other);
  EigenSystemUpdater& operator=(const EigenSystemUpdater&) = delete;

  // Drops the decomposition (both snapshots become empty) and sets the count to 0.
  void reset();

  // A <- alpha A + beta v v'. v has n entries.
  void update(double alpha, double beta, const Eigen::VectorXd& v);

  // Snapshots; the decomposition is created on first access.
  std::shared_ptr<const Eigen::VectorXd> eigenvalues();
  std::shared_ptr<const Eigen::MatrixXd> eigenvectors();

  int dimension() const { return dimension_; }
  int updateCount();
  double stepTolerance();
  double residualTolerance();
  // Each stores max(2.220446049250313e-16, |value|).
  void setStepTolerance(double value);
  void setResidualTolerance(double value);

  // Creates Q = I and lambda (the initial values, or zeros) when missing; resets the count.
  // Called with dataMutex held exclusively.
  void initialize();
  void ensureDecomposition() { initialize(); }

 private:
  bool deflate(double rho, Eigen::VectorXd& z, int& k);
  bool findSecularRoot(int j, int k, const Eigen::VectorXd& z, Eigen::VectorXd& delta, double tau, double& mu) const;
  double initialRootGuess(int j, int k, const Eigen::VectorXd& z, const Eigen::VectorXd& delta) const;
  void secularSums(int j, int k, const Eigen::VectorXd& z, Eigen::VectorXd& delta, double& psi, double& dpsi,
                   double& phi, double& dphi) const;
  void negateAndReverse(int k, Eigen::VectorXd& z, Eigen::MatrixXd* w);
  void sortByWeightMagnitude(int k, Eigen::VectorXd& z);
  void sortByEigenvalue(int count, Eigen::VectorXd* z);
  void swapPairs(int a, int b, Eigen::VectorXd* z);

  int dimension_;
  double stepTolerance_ = 1.1920928955078125e-07;
  double residualTolerance_ = 1.1920928955078126e-11;
  int updateCount_ = 0;
  Eigen::VectorXd initialEigenvalues_;
  std::shared_ptr<Eigen::VectorXd> eigenvalues_;
  std::shared_ptr<Eigen::MatrixXd> eigenvectors_;
  // The current snapshots, empty after a change until they are read.
  std::shared_ptr<const Eigen::VectorXd> publishedValues_;
  std::shared_ptr<const Eigen::MatrixXd> publishedVectors_;
  mutable qx::opt::SharedMutex dataMutex_;
  mutable qx::opt::SharedMutex settingsMutex_;
};

}  // namespace qx::opt
