#pragma once
// The choice of the ridge level for the statistics of a regressors matrix. The ridge
// parameter is a = 10^x; the level x is searched on a logarithmic scale, minimising the
// generalised cross-validation score or the residual the ridge coefficients leave on a
// validation regressors matrix. One eigen-decomposition of the Gram matrix makes every
// trial level cheap. Built, used for one find, read and destroyed.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/hda/training/RegressorsMatrix.h"

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class Regularizator {
 public:
  Regularizator(TargetErrorType type, const RegressorsMatrix& trained, const RegressorsMatrix& target,
                linalg::MatrixCache* cache);

  // Decomposes G and searches the level from the start; returns the best level. A
  // search that finds no finite criterion fails with the overflow error.
  double find(double startLevel);
  void initMatrixes();
  void optimizeLevel(double startLevel);
  bool bracketLevel(double& startLevel);
  double gcv(double level, double* slope) const;
  double validationError(double level, double* slope) const;
  // S = B' (G + a I)^-1 (m x k) and optionally its derivative with respect to a.
  void solution(double level, linalg::Matrix& S, linalg::Matrix* derivative) const;
  // F (k x k) with F F' = (G + a I)^-1 at the best level.
  void inverseFactor(linalg::Matrix& F) const;
  // sqrt(residual / (m n)) of (C, c0) at the best level, the ridge term included.
  double errorEstimate(const linalg::Matrix& C, const linalg::Vector& c0) const;

  double bestLevel() const { return bestLevel_; }
  double bestValue() const { return bestValue_; }
  double minLevel() const { return minLevel_; }
  double maxLevel() const { return maxLevel_; }
  // Eigenvalues in descending order.
  const linalg::Vector& eigenvalues() const { return eigenvalues_; }

 private:
  double criterion(double level, double* slope) const;

  const RegressorsMatrix* trained_;
  const RegressorsMatrix* target_;
  // Eigenvectors as rows.
  linalg::Matrix eigenvectors_;
  linalg::Vector eigenvalues_;
  linalg::Matrix projections_;
  linalg::Vector projectionNorms_;
  double minLevel_ = -15;
  double maxLevel_ = 0;
  double bestLevel_ = -15;
  double bestValue_;
  double bestSlope_ = 0;
  TargetErrorType type_;
  linalg::MatrixCache* cache_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
