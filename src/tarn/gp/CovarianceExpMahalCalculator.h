#pragma once
// Squared-exponential covariance of the Mahalanobis distance given by an upper-triangular
// factor G:  k(x, y) = exp(-||G (x - y)||^2).
// Hyper-parameters: index r*d + c for the entry (r, c); G_rr = exp(theta_rr),
// G_rc = sinh(theta_rc) above the diagonal; entries below the diagonal are unused (their
// derivative is 0).

#include "tarn/gp/CovarianceCalculator.h"

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class CovarianceExpMahalCalculator : public CovarianceCalculator {
 public:
  // d = dimension when count > 0, else 0; count must be d*d (UnconformedDimensions).
  CovarianceExpMahalCalculator(int64_t dimension, int64_t count, const double* theta, int64_t stride);

  void save(vex::qx::IFile* file) const override;
  double calc(const double* x, int64_t incX, const double* y, int64_t incY) const override;
  void calcGradient(const double* x, int64_t incX, const double* y, int64_t incY, double* gradient,
                    int64_t incGradient) const override;
  double derivativeByParameter(int64_t parameter, const double* x, int64_t incX, const double* y,
                               int64_t incY) const override;
  std::string writeHRF(HRFWriter& writer) const override;
  int64_t sizeX() const override { return dimension; }
  int64_t evaluationCost() const override { return dimension * dimension; }
  void batchDerivativeByParameter(int64_t parameter, linalg::CBLAS_STOREV storeX, const linalg::Matrix& X,
                                  linalg::CBLAS_STOREV storeY, const linalg::Matrix& Y,
                                  linalg::Matrix& result) const override;
  std::string exportModel(AlienCodeGenerator& generator, const std::string& functionName) const override;

  // Read the stored factor G; the older form has one leading double that is dropped.
  static CovarianceCalculator* loadVersion1(vex::qx::IFile* file);
  static CovarianceCalculator* loadDeprecatedVersion1(vex::qx::IFile* file);

  int64_t dimension = 0;
  linalg::Matrix G;

 private:
  explicit CovarianceExpMahalCalculator(const linalg::Matrix& factor);
  static CovarianceCalculator* loadFactor(vex::qx::IFile* file, bool withLeadingValue);
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
