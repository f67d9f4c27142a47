#pragma once
// Additive covariance over interactions of inputs. Each input j gives the term
// z_j = exp(t_j), t_j = -s_j |x_j - y_j|^p with s_j = exp(2 v_j); the interaction of
// cardinality c is the elementary symmetric polynomial e_c of the n terms, and
//   K(x, y) = sum_k mag_k e_{c_k},  mag_k = exp(2 eta_k) / sum_l exp(2 eta_l).
// Hyper-parameters: 0 .. n-1 the inputwise v_j, then n .. n+m-1 the magnitudes eta_k.

#include "linalg/IndexVector.h"
#include "linalg/Vector.h"
#include "tarn/gp/CovarianceCalculator.h"

#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class CovarianceAdditiveCalculator : public CovarianceCalculator {
 public:
  // The cardinalities are copied and sorted with their magnitudes; every cardinality must
  // lie in [1, n] and occur once (WrongArgumentException otherwise).
  CovarianceAdditiveCalculator(double power, const linalg::IndexVector& interactionCardinalities,
                               const linalg::Vector& logInteractionMagnitudes,
                               const linalg::Vector& inputwiseParameters);

  void save(vex::qx::IFile* file) const override;
  double calc(const double* x, int64_t incX, const double* y, int64_t incY) const override;
  void calcGradient(const double* x, int64_t incX, const double* y, int64_t incY, double* gradient,
                    int64_t incGradient) const override;
  double derivativeByParameter(int64_t parameter, const double* x, int64_t incX, const double* y,
                               int64_t incY) const override;
  std::string writeHRF(HRFWriter& writer) const override;
  int64_t sizeX() const override { return inputwiseParameters.size; }
  int64_t evaluationCost() const override { return interactionCardinalities.size + inputwiseParameters.size; }
  std::string exportModel(AlienCodeGenerator& generator, const std::string& functionName) const override;

  // "Additive covariance (power=2, interactions=[1,3,])".
  std::string description() const;

  static CovarianceCalculator* loadVersion1(vex::qx::IFile* file);

  // Adapts an interaction list given for a whole input sample to its varying inputs:
  // may drop cardinalities above the number of varying inputs or lower the full
  // cardinality to it; sets message to a warning (or clears it); refuses lists it cannot
  // use with WrongArgumentException, leaving both lists unchanged.
  static void preprocessInteractions(linalg::IndexVector& interactionCardinalities,
                                     linalg::Vector& logInteractionMagnitudes,
                                     const linalg::IndexVector& variableInputs,
                                     const linalg::IndexVector& constantInputs, std::string& message);

  // Evaluation shortcuts by cardinality list.
  enum Form : int32_t { General = 0, SumOnly = 1, ProductOnly = 2, SumAndProduct = 3 };

  double power;
  linalg::Vector logInteractionMagnitudes;
  linalg::Vector inputwiseParameters;
  linalg::Vector scale;
  linalg::IndexVector interactionCardinalities;
  linalg::Vector magnitude;
  int32_t form = General;

 private:
  void readAndValidateParameters(const linalg::Vector& logMagnitudes, const linalg::Vector& inputwise);
  void validateInteractions();
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
