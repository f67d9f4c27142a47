// Quasi-Newton approximations B_i of the Hessians of several responses evaluated at the same
// points (every objective, or every constraint) and of their inverses H_i, improved from pairs
// of a step and the matching gradient changes. The dense kinds keep n x n matrices; the
// limited-memory kinds keep recent pairs only and answer products.
//
// Matrices are handed out by shared pointer and never changed while a reader holds them.
#pragma once

#include "opt/common/Logger.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <memory>

namespace qx::opt {

class HessianUpdaterInterface {
 public:
  HessianUpdaterInterface(double tolerance, bool keepEigenSystems);
  virtual ~HessianUpdaterInterface();

  // B_i and H_i; the limited-memory kinds throw Exception("Should not ask").
  virtual std::shared_ptr<const Eigen::MatrixXd> hessian(int index) = 0;
  virtual std::shared_ptr<const Eigen::MatrixXd> inverseHessian(int index) = 0;
  // Applies the pair (step s, gradient changes Y) to every response: Y has n rows and one
  // column per response. Warnings go to the "Adapters" logger with the caller's data.
  virtual bool update(const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y, LoggerDataPtr loggerData,
                      double damping) = 0;
  virtual void reset() = 0;
  virtual bool isLimitedMemory() const = 0;
  // Eigen-decomposition of B_i when the updater keeps one; an empty pointer otherwise.
  virtual std::shared_ptr<const Eigen::VectorXd> eigenvalues(int index);
  virtual std::shared_ptr<const Eigen::MatrixXd> eigenvectors(int index);
  virtual bool hasHessian(int index, bool lock) = 0;
  virtual bool hasDenseMatrix() const = 0;
  virtual bool isPositiveDefinite() const = 0;
  // v := B_i v (respectively H_i v); lock false when the caller already holds the lock.
  virtual void multiplyByHessian(Eigen::VectorXd& v, int index, bool lock) = 0;
  virtual void multiplyByInverseHessian(Eigen::VectorXd& v, int index, bool lock) = 0;

 protected:
  // Tests and normalises the pair of response i (steps of the BFGS kinds): fills step
  // (s / |s|), gradientChange (y / |y|, possibly substituted or Powell-damped),
  // hessianTimesStep (B step), curvatureScale (|y| / |s|), stepCurvature (step' B step) and
  // stepGradientProduct (step' gradientChange). |.| is the maximum norm. Calls
  // multiplyByHessian without locking.
  bool preparePair(const Eigen::VectorXd& s, const Eigen::SparseMatrix<double>& y, int index, double damping);

  double tolerance;
  bool keepEigenSystems;
  double curvatureScale = 0.0;
  Eigen::VectorXd gradientChange;
  Eigen::VectorXd step;
  Eigen::VectorXd hessianTimesStep;
  double stepCurvature = 0.0;
  double stepGradientProduct = 0.0;
};

// True when every diagonal entry lies within min(1, |M_ii|) t of 1 and every other entry is
// at most t in magnitude (a NaN fails).
bool isNearIdentity(const Eigen::MatrixXd& m, const double& t);

namespace updater_detail {
// Largest absolute entry.
double maxNorm(const Eigen::VectorXd& v);
// An entry that is infinite, NaN or above the largest float in magnitude.
bool hasBadEntry(const Eigen::VectorXd& v);
Eigen::VectorXd sparseColumn(const Eigen::SparseMatrix<double>& y, int column);
}  // namespace updater_detail

}  // namespace qx::opt
