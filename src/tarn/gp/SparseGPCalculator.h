#pragma once
// The trained state of a sparse Gaussian-process model: the model is expressed over K base
// points (the base class's trainPoints, trainValues and posteriorAlpha, K rows), while the
// remaining Ne training points, the extra points, enter through a subset-of-regressors
// posterior and the error-prediction factors only. Evaluation of the mean is the base
// class's, over the base points.
//
// Sizes: K base points, Ne extra points, d used inputs, m used outputs.
//
// The posterior streams the extra points in blocks, so no n x n or n x K matrix is formed:
// the working memory is O(K^2 + B K) with B = max(K, min(Ne, 1000)) rows per block (1024
// for error prediction). Copies share the storage of every array and the base class's
// mutex; error prediction is built aside and published under that mutex.

#include "tarn/gp/GPCalculator.h"

#include <iosfwd>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class SparseGPCalculator : public GPCalculator {
 public:
  // Natural log of the noise standard deviation of the process fitted on the base points;
  // exp(2 v) regularizes the base-point covariance of the shared-covariance posterior.
  double basePointsLogNoiseSigma;
  // Ne x d normalized inputs of the extra points.
  linalg::Matrix extraPoints;
  // m x Ne normalized known noise variances of the extra points (NaN: unknown), or empty.
  linalg::Matrix extraKnownNoiseVariances;
  // Derived, never stored: rowwiseNanMax(extraKnownNoiseVariances).
  linalg::Vector extraNoiseCutoffs;
  // m x Ne normalized outputs of the extra points, or empty (records of versions 1 and 2).
  linalg::Matrix extraTrainingValues;
  // Derived with the posterior factors, never stored: per output (m entries, or none) the
  // inverse F of the lower Cholesky factor of the regularized base-point covariance, so
  // that |F k|^2 is the share of the prior variance at a point that the base points
  // explain; the rest of the prior variance stays in the accuracy estimate.
  std::vector<linalg::Matrix> baseCovarianceInverseFactors;

  // The base part copied from the source; the sparse members empty.
  explicit SparseGPCalculator(const GPCalculator& base);
  SparseGPCalculator(const SparseGPCalculator& source);
  SparseGPCalculator& operator=(const SparseGPCalculator&) = delete;
  ~SparseGPCalculator() override;

  // ---- overrides ----------------------------------------------------------------------
  // The version-4 record: the base record, then the sparse members.
  void save(vex::qx::IFile* file) const override;
  // One lower-triangular K x K factor per output (m copies of one when the outputs share
  // their covariance), and the inverse factor of its regularized base-point covariance;
  // numerical failures leave no error prediction. May raise the noise level when a
  // base-point covariance needs more regularization than it gives. The normalized
  // variance is then the subset-of-regressors posterior's, the prior variance the base
  // points leave unexplained and the noise.
  void initializeErrorPrediction() override;
  GPCalculator* cloneWithoutErrorPrediction() const override;
  // The accuracy-estimate block of the generated C routine (the rest of the routine is the
  // base class's, over the base points).
  std::string writeHRFModelError(HRFWriter& writer, const std::string& noiseName, const std::string& covarianceName,
                                 const std::string& trainTrendRegressorsName, const std::string& trainPointsName,
                                 const std::string& posteriorLName) const override;
  // CalcAE of the C# class, and the class-start method that rebuilds posterior factor s
  // from the base points, the extra points and the noise weights.
  void exportModelAE(AlienCodeGenerator& generator, const std::string& covarianceMethod, const std::string& trendMethod,
                     const std::string& preamble) const override;
  std::string exportModelPrioriCovarianceSqrt(AlienCodeGenerator& generator, int64_t s,
                                              const std::string& covarianceMethod, const std::string& trendMethod,
                                              const std::string& preamble) const override;
  // The class-start method that rebuilds the inverse of base-point covariance factor s.
  std::string exportModelBaseCovarianceInverse(AlienCodeGenerator& generator, int64_t s,
                                               const std::string& covarianceMethod, const std::string& binding) const;
  // Subset-of-regressors weights over the base points from all training points, in new
  // storage; see calculateSparsePosteriorAlpha*.
  void calculatePosteriorAlpha() override;
  void calculateNormalizedErrors(const double* x, int64_t incX, linalg::Vector& errors, linalg::Matrix& gradient,
                                 const CovarianceCalculator* covariance, const SomeFunction* trend) const override;
  GPCalculator* createSmoothClone(const linalg::Matrix& factors) const override;
  GPCalculator* stripSmoothingInterface() const override;
  void updateOutputwiseRegularization() override;
  GPCalculator* splitOutputs(const std::vector<int64_t>& outputs) const override;
  // Base points first, then the extra points; the base operation's sample when the extra
  // outputs are not held.
  Sample trainingSampleData() const override;

  // ---- posterior variants ---------------------------------------------------------------
  // Every output with its own base-point factor, linear-kernel blend and noise weighting.
  void calculateSparsePosteriorAlphaOutputwiseCovariance();
  // One covariance for all outputs, regularized by exp(2 basePointsLogNoiseSigma).
  void calculateSparsePosteriorAlphaSimpleCovariance();

  // Lower Cholesky factor of A + r I into the lower triangle of A (upper triangle kept),
  // with r = x when that factors, else the smallest exp(t) found by bisection of t over
  // [ln x, 1] to within 0.01; returns r. A is square and symmetric with both triangles
  // filled. Throws NonSPDMatrix when no r below e factors it.
  static double factorizeRegularizedMatrix(double x, linalg::Matrix& A);

  // The records of versions 1 to 4, the signature consumed.
  static GPCalculator* loadVersionX(vex::qx::IFile* file, int version);

 private:
  // The base-point covariance blended with output k's linear kernel, between the rows of
  // points and the base points (covariances given in K, replaced).
  void blendLinearKernel(int64_t k, const linalg::Matrix& points, linalg::Matrix& K) const;
  // The extra points' known noise variances of output k, entries [begin, begin + count);
  // NaN (unknown) when the record held none.
  linalg::Vector extraNoiseOf(int64_t k, int64_t begin, int64_t count) const;
  void validateSparseState() const;
  // The generated C that adds, per output, the prior variance the base points leave
  // unexplained (and its gradient) to the estimate in normalizedF.
  void writeUnexplainedVariance(std::ostream& body, const std::string& inverseName, const std::string& covarianceName,
                                const std::string& trainPointsName) const;
};

// Multiplies row k of M by sqrt(1 / lambda_k), lambda_k = t_k / X + Q, or v / X + v where
// t_k is NaN; nothing when X is exactly 0. Rows in parallel.
void scaleRowsByNoise(const linalg::Vector& t, double X, double Q, double v, linalg::Matrix& M);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
