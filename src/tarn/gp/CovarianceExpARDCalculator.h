#pragma once
// Weighted L_p covariance with one weight per input:
//   k(x, y) = exp(-sum_i w_i |x_i - y_i|^p),  w_i = exp(2 theta_i).
// Hyper-parameters: 0 .. d-1 the log weights theta_i, d the power p.

#include "linalg/Vector.h"
#include "tarn/gp/CovarianceCalculator.h"

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class CovarianceExpARDCalculator : public CovarianceCalculator {
 public:
  // w_i = exp(2 theta[i * stride]) for i < count. A NaN power with count > 0 is refused.
  CovarianceExpARDCalculator(double power, int64_t count, const double* theta, int64_t stride);

  void save(vex::qx::IFile* file) const override;
  double calc(const double* x, int64_t incX, const double* y, int64_t incY) const override;
  void calcGradient(const double* x, int64_t incX, const double* y, int64_t incY, double* gradient,
                    int64_t incGradient) const override;
  double derivativeByParameter(int64_t parameter, const double* x, int64_t incX, const double* y,
                               int64_t incY) const override;
  std::string writeHRF(HRFWriter& writer) const override;
  // The terms summed in order from 0 (no scaled sum at power 2) and the library's own
  // exponential, as in the GP's covariance rows.
  std::string writeRowHRF(HRFWriter& writer) const override;
  int64_t sizeX() const override { return variance.size; }
  int64_t evaluationCost() const override { return variance.size; }
  // The values of calc for every pair, bit for bit; at power 2 a vector of pairs at a time
  // where the processor has 256- or 512-bit vectors.
  void batchCalc(linalg::CBLAS_STOREV storeX, const linalg::Matrix& X, linalg::CBLAS_STOREV storeY,
                 const linalg::Matrix& Y, linalg::Matrix& result) const override;
  // The same on a chosen path: lanes 8 the 512-bit unit, 4 the 256-bit one (each only where
  // the processor has it), any other value the pair-by-pair loop; every path gives the
  // same bits.
  void batchCalcWith(int lanes, linalg::CBLAS_STOREV storeX, const linalg::Matrix& X, linalg::CBLAS_STOREV storeY,
                     const linalg::Matrix& Y, linalg::Matrix& result) const;
  std::string exportModel(AlienCodeGenerator& generator, const std::string& functionName) const override;
  std::string exportRowModel(AlienCodeGenerator& generator, const std::string& functionName) const override;

  // Reads the stored power and weights (the weights as they are, not as logarithms).
  static CovarianceCalculator* loadVersion1(vex::qx::IFile* file);

  double power;
  // The weights w_i (exponential form).
  linalg::Vector variance;
  // -p w_i and -2 w_i.
  linalg::Vector gradientFactors;
  linalg::Vector parameterFactors;

 private:
  struct FromWeights {};
  CovarianceExpARDCalculator(FromWeights, double power, const linalg::Vector& weights);
  void initialize();
  std::string writeCode(HRFWriter& writer, bool rows) const;
  std::string exportCode(AlienCodeGenerator& generator, const std::string& functionName, bool rows) const;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
