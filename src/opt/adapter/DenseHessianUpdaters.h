// Dense quasi-Newton updaters: one n x n approximation B_i and its inverse H_i per response.
// DenseBFGSupdater keeps them positive definite (damped BFGS); DenseSR1updater applies
// symmetric rank-one updates and may become indefinite.
//
// One reader/writer lock per updater guards its containers; a matrix shared with a reader
// is copied before an update changes it.
#pragma once

#include "opt/adapter/EigenSystemUpdater.h"
#include "opt/adapter/HessianUpdaterInterface.h"

#include "opt/common/SharedMutex.h"

#include <memory>
#include <vector>

namespace qx::opt {

class DenseHessianUpdaterBase : public HessianUpdaterInterface {
 public:
  std::shared_ptr<const Eigen::MatrixXd> hessian(int index) override;
  std::shared_ptr<const Eigen::MatrixXd> inverseHessian(int index) override;
  void reset() override;
  bool isLimitedMemory() const override { return false; }
  std::shared_ptr<const Eigen::VectorXd> eigenvalues(int index) override;
  std::shared_ptr<const Eigen::MatrixXd> eigenvectors(int index) override;
  bool hasDenseMatrix() const override { return true; }
  void multiplyByHessian(Eigen::VectorXd& v, int index, bool lock) override;
  void multiplyByInverseHessian(Eigen::VectorXd& v, int index, bool lock) override;

 protected:
  DenseHessianUpdaterBase(int m, int n, double tolerance, bool keepEigenSystems, bool identityStart);
  void checkIndex(int index) const;
  void checkPair(const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y) const;
  std::shared_ptr<const Eigen::MatrixXd> lazyMatrix(std::vector<std::shared_ptr<Eigen::MatrixXd>>& matrices, int index);
  void multiply(const std::vector<std::shared_ptr<Eigen::MatrixXd>>& matrices, Eigen::VectorXd& v, int index,
                bool lock);
  // A private copy of the entry (the identity when absent), unless the updater is its only owner.
  void makePrivate(std::shared_ptr<Eigen::MatrixXd>& matrix) const;

  int dimension_;
  std::vector<std::shared_ptr<Eigen::MatrixXd>> hessians;
  std::vector<std::shared_ptr<Eigen::MatrixXd>> inverseHessians;
  // Whether an absent approximation stands for the identity (always for BFGS).
  bool identityStart_;
  std::vector<std::shared_ptr<EigenSystemUpdater>> eigenSystems;
  qx::opt::SharedMutex mutex_;
};

class DenseBFGSupdater : public DenseHessianUpdaterBase {
 public:
  DenseBFGSupdater(int m, int n, double tolerance, bool keepEigenSystems, bool halveDamping, bool unitScaling);

  bool update(const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y, LoggerDataPtr loggerData,
              double damping) override;
  bool hasHessian(int index, bool lock) override;
  bool isPositiveDefinite() const override { return true; }

 private:
  bool halveDamping;
  bool unitScaling;
};

class DenseSR1updater : public DenseHessianUpdaterBase {
 public:
  DenseSR1updater(int m, int n, double tolerance, bool keepEigenSystems, bool initialUnity);

  bool update(const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y, LoggerDataPtr loggerData,
              double damping) override;
  bool hasHessian(int index, bool lock) override;
  bool isPositiveDefinite() const override { return false; }

 private:
  bool initialUnity;
};

}  // namespace qx::opt
