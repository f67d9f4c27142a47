#pragma once
// The trained state of a Gaussian-process model whose output noise varies over the input
// space (the heteroscedastic GP). The noise variance at a normalized point x is exp(g(x)),
// g being a second Gaussian process over the same training points: its own covariance
// parameters (of this calculator's covariance kind), a constant prior mean mu0 and the
// Gaussian variational posterior fitted by the variational trainer, given by one weight v_j
// per training point (the precision of point j is v_j + 1/2).
//
// Model values come from the base evaluation over posteriorAlpha; the noise enters them
// only through the posterior weights, which take the expected noise variance r_j of each
// training point on the diagonal. The accuracy estimate is the base posterior variance
// plus the expected noise variance at the point, clamped at 1 in normalized units.
//
// Copies share the storage of every member, as the base does. The noise factor and the
// raised noise nugget of error prediction are built aside and published under the
// calculator's mutex; evaluation takes no lock.
//
// Stored as its own record (the base record inside) in three versions; version 3 is
// written. See VariationalGPCalculatorStorage.cpp.

#include "tarn/gp/GPCalculator.h"

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class VariationalGPCalculator : public GPCalculator {
 public:
  // v: n weights of the noise process; the posterior mean of g at x is k_g(x) . v + mu0.
  linalg::Vector variationalNoiseMean;
  // r_j: the normalized noise variance of training point j used by the posterior weights;
  // empty in records of version 1.
  linalg::Vector trainingNoiseVariances;
  // The lower Cholesky factor of K_g + diag(1 / (v_j + 1/2)) + e I (zeros above the
  // diagonal); empty until error prediction is initialized. Never stored.
  linalg::Matrix variationalNoiseL;
  // The noise process: length scales, the per-output log amplitudes rho (amplitude
  // exp(2 rho)), a second per-output vector, the log nugget (e = exp(2 logNoiseStd)) and
  // the members of the covariance kind.
  CovarianceFunctionParameters noiseCovarianceParameters;
  // mu0, the prior mean of g.
  double noisePriorMean;

  // The base part copied (sharing storage); the noise members empty, default parameters
  // (nugget 0) and mu0 = 0.
  explicit VariationalGPCalculator(const GPCalculator& base);
  // Shares every member; the source's mutex is held while they are read.
  VariationalGPCalculator(const VariationalGPCalculator& source);
  ~VariationalGPCalculator() override;

  // Writes the version-3 record.
  void save(vex::qx::IFile* file) const override;
  // The base factors, then the noise factor (with at most ten nugget raises); when the
  // noise factor cannot be built, the calculator ends without error prediction.
  void initializeErrorPrediction() override;
  GPCalculator* cloneWithoutErrorPrediction() const override;
  // The posterior weights with the training noise variances on the diagonal, into new
  // storage; a failed factorization leaves the previous weights. A calculator without
  // training noise variances (an old record) refuses with FeatureNotSupported.
  void calculatePosteriorAlpha() override;
  // The base normalized variance plus the expected noise variance.
  void doCalcError(const double* x, int64_t incX, double* f, int64_t incF, double* dF, int64_t ldDF,
                   GradientOutputOrder order, const CovarianceCalculator* covariance,
                   const SomeFunction* trend) const override;
  GPCalculator* createSmoothClone(const linalg::Matrix& factors) const override;
  GPCalculator* stripSmoothingInterface() const override;
  // The base split plus the noise process with its per-output members selected.
  GPCalculator* splitOutputs(const std::vector<int64_t>& outputs) const override;
  // Generated code: the expected-noise term of the accuracy estimate in C and in C#.
  std::string writeHRFModelError(HRFWriter& writer, const std::string& noiseName, const std::string& covarianceName,
                                 const std::string& trainTrendRegressorsName, const std::string& trainPointsName,
                                 const std::string& posteriorLName) const override;
  std::string exportModelDenormalizeAE(AlienCodeGenerator& generator) const override;
  // The C# method that rebuilds the noise factor at run time; returns its reference.
  std::string exportNoiseFactorMethod(AlienCodeGenerator& generator, const std::string& covarianceMethod) const;

  // k (n values) = k_g(z) at the normalized point z of the user-scale point x, and when
  // dk is d x n its input gradients (row j: by z_j); returns k_g(z, z).
  double calculateNoiseCrossCovariance(const double* x, int64_t incX, linalg::Vector& k, linalg::Matrix& dk) const;

  // The rest of a record of version 1, 2 or 3, the signature consumed.
  static GPCalculator* loadVariationalVersionX(vex::qx::IFile* file, int version);

 private:
  VariationalGPCalculator(const VariationalGPCalculator& source, std::unique_lock<std::recursive_mutex> lock);
  // The noise factor of the current noise parameters and the log nugget it needed, or
  // false when it cannot be built.
  bool buildNoiseFactor(linalg::Matrix& factor, double& logNugget) const;
  void validateVariationalState() const;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
