// Limited-memory quasi-Newton updaters: the last `memoryLength` normalised pairs, shared
// steps and per-response gradient changes, applied through the compact representations of
// limited-memory BFGS (positive definite) and SR1 (possibly indefinite). No n x n matrix is
// formed; `hessian` and `inverseHessian` refuse with "Should not ask".
//
// Small per-pair matrices are kept in chronological order (oldest first); the n-row pair
// matrices are a ring of memoryLength columns. Lock order: memory mutex, then the cache
// mutexes; update and reset take all of them together.
#pragma once

#include "opt/adapter/HessianUpdaterInterface.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <deque>
#include <memory>
#include <vector>

namespace qx::opt {

namespace updater_detail {
struct LimitedMemory;
struct BFGSCache;
struct SR1Cache;
}  // namespace updater_detail

// What both limited-memory updaters are: the memory of pairs of m responses over n
// variables with its mutex, and no matrix to hand out.
class LimitedMemoryUpdater : public HessianUpdaterInterface {
 public:
  ~LimitedMemoryUpdater() override;

  // Refused: Exception "Should not ask".
  std::shared_ptr<const Eigen::MatrixXd> hessian(int index) override;
  std::shared_ptr<const Eigen::MatrixXd> inverseHessian(int index) override;
  bool isLimitedMemory() const override { return true; }
  bool hasDenseMatrix() const override { return false; }

 protected:
  // grams: whether the memory keeps the Gram matrices of the steps and of the changes.
  LimitedMemoryUpdater(int m, int n, int memoryLength, double tolerance, bool keepEigenSystems, bool grams);

  std::unique_ptr<updater_detail::LimitedMemory> memory_;
  qx::opt::SharedMutex memoryMutex_;
};

class LBFGSupdater : public LimitedMemoryUpdater {
 public:
  LBFGSupdater(int m, int n, int memoryLength, double tolerance, bool keepEigenSystems, bool conservative,
               bool unitScaling);
  ~LBFGSupdater() override;
  // Returns whether a pair stored before this call was accepted for some response (so the
  // first update of a fresh updater answers false).
  bool update(const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y, LoggerDataPtr loggerData,
              double damping) override;
  void reset() override;
  bool hasHessian(int index, bool lock) override;
  bool isPositiveDefinite() const override { return true; }
  void multiplyByHessian(Eigen::VectorXd& v, int index, bool lock) override;
  void multiplyByInverseHessian(Eigen::VectorXd& v, int index, bool lock) override;

 private:
  bool conservative;
  bool unitScaling;
  std::unique_ptr<updater_detail::BFGSCache> cache_;
  qx::opt::SharedMutex factorMutex_;
};

class LSR1updater : public LimitedMemoryUpdater {
 public:
  LSR1updater(int m, int n, int memoryLength, double tolerance, bool keepEigenSystems, bool initialUnity);
  ~LSR1updater() override;

  bool update(const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y, LoggerDataPtr loggerData,
              double damping) override;
  void reset() override;
  bool hasHessian(int index, bool lock) override;
  bool isPositiveDefinite() const override { return false; }
  void multiplyByHessian(Eigen::VectorXd& v, int index, bool lock) override;
  void multiplyByInverseHessian(Eigen::VectorXd& v, int index, bool lock) override;

 private:
  bool initialUnity;
  std::unique_ptr<updater_detail::SR1Cache> cache_;
  qx::opt::SharedMutex directMutex_;
  qx::opt::SharedMutex inverseMutex_;
};

// Entry-wise 1/x, with 0 for |x| <= 2^-46.
Eigen::VectorXd safeReciprocal(const Eigen::VectorXd& x);

}  // namespace qx::opt
