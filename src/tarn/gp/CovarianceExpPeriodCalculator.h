#pragma once
// Periodic covariance:  k(x, y) = exp(-2 sum_j v_j sin^2(h_j (x_j - y_j) / 2)),
// v_j = exp(2 theta_j), h_j = max(1, f_j) the effective frequency.
// Hyper-parameters: 0 .. d-1 the log weights theta_j, d .. 2d-1 the frequencies f_j.

#include "linalg/Vector.h"
#include "tarn/gp/CovarianceCalculator.h"

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class CovarianceExpPeriodCalculator : public CovarianceCalculator {
 public:
  // v_j = exp(2 theta[j * stride]) for j < count; the frequencies are shared, not copied.
  // Needs count frequencies, all finite.
  CovarianceExpPeriodCalculator(const linalg::Vector& frequencies, int64_t count, const double* theta, int64_t stride);

  void save(vex::qx::IFile* file) const override;
  double calc(const double* x, int64_t incX, const double* y, int64_t incY) const override;
  void calcGradient(const double* x, int64_t incX, const double* y, int64_t incY, double* gradient,
                    int64_t incGradient) const override;
  double derivativeByParameter(int64_t parameter, const double* x, int64_t incX, const double* y,
                               int64_t incY) const override;
  std::string writeHRF(HRFWriter& writer) const override;
  int64_t sizeX() const override { return variance.size; }
  int64_t evaluationCost() const override { return variance.size; }
  std::string exportModel(AlienCodeGenerator& generator, const std::string& functionName) const override;

  static CovarianceCalculator* loadVersion1(vex::qx::IFile* file);

  // The weights v_j (exponential form) and the frequencies as given.
  linalg::Vector variance;
  linalg::Vector frequency;
  // The frequency of input j in use: at least 1.
  double effectiveFrequency(int64_t j) const;

 private:
  CovarianceExpPeriodCalculator(const linalg::Vector& weights, const linalg::Vector& frequencies);
  void initialize() const;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
