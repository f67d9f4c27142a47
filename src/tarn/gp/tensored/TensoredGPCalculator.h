#pragma once
// A Gaussian process on a full Cartesian grid. The inputs are split into factors, each with
// its own short list of distinct points; the training inputs are every combination of one
// point per factor (grid point k has factor indices i_0 .. i_(K-1) with
// k = i_0 + n_0 (i_1 + n_1 (i_2 + ..)), the first factor fastest). The covariance of the grid
// is the Kronecker product of the factor covariances, so training and prediction work with
// the eigen-decompositions of the factor covariances and never form the whole matrix.
//
// Inputs and outputs are normalized by the owner. Per output i the model is
//   y_i ~ N(0, sigma_i^2 (K + d_i I)),  sigma_i^2 = exp(2 c_i),
//   d_i = exp(2 r_(i mod |r|)) + smoothingRegularization[i],
// with factor covariances exp(-sum_q w_q |x_q - x'_q|^p), w_q = exp(2 v_q).
//
// Sums over grid points are cut into chunks whose length depends on the point count only,
// and combined in chunk order: results are the same bits on any number of workers.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/RegisteredClasses.h"
#include "tarn/model/SavableObject.h"
#include "tarn/model/VariabilityCalculator.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class AlienCodeGenerator;
class HRFWriter;

namespace GP {

class CovarianceExpARDCalculator;

class TensoredGPCalculator : public SavableObject {
 public:
  // The hyper-parameters, all in log form except the Beta shapes and the bounds.
  struct ModelParameters : public SavableObject {
    // One per input: w_k = exp(2 v_k).
    linalg::Vector covarianceVariance;
    // One per output: sigma_i^2 = exp(2 c_i).
    linalg::Vector covarianceMagnitude;
    // One per output or one shared: noise exp(2 r).
    linalg::Vector regularization;
    // Shapes of the Beta prior on each weight's place inside its bounds.
    double variancePriorA = 2.0;
    double variancePriorB = 2.0;
    // Bounds of w_k (not logarithms).
    linalg::Vector lowerCovarianceVariance;
    linalg::Vector upperCovarianceVariance;
    // log(k - 1) and log(rate) of a Gamma prior on each sigma_i^2; present only when both
    // are not NaN.
    double magnitudePriorShape = std::numeric_limits<double>::quiet_NaN();
    double magnitudePriorRate = std::numeric_limits<double>::quiet_NaN();

    bool hasMagnitudePrior() const;
    // Deep copies of the vectors.
    ModelParameters clone() const;
    void save(vex::qx::IFile* file) const override;
    static ModelParameters* loadVersion1(vex::qx::IFile* file);
  };

  // Derived from the parameters; never stored.
  struct PosteriorState {
    // m x N: alpha_i = (K + d_i I)^-1 y_i.
    linalg::Matrix posteriorAlpha;
    std::vector<linalg::Matrix> factorCovariances;
    // Rows are unit eigenvectors: K_j = E_j^T diag(lambda_j) E_j.
    std::vector<linalg::Matrix> factorEigenvectors;
    // Descending, negative ones replaced by 0.
    std::vector<linalg::Vector> factorEigenvalues;
    // Per model input k: d K_(factor of k) / d v_k.
    std::vector<linalg::Matrix> covarianceDerivatives;
  };

  enum VariabilityMode : int32_t { SquaredNorm = 0, LogSquaredNorm = 1, Log1pSquaredNorm = 2 };

  // Checks, in order: equal list lengths ("Unconformed number of the cartesian factors"),
  // each factor's index count against its columns, the grid size against the columns of
  // values, the power in [1, 2], and that the index vectors, each ascending, partition
  // 0 .. sizeX - 1. WrongArgumentException otherwise. The result is not initialized.
  static TensoredGPCalculator* create(const std::vector<linalg::IndexVector>& factorInputs,
                                      const std::vector<linalg::Matrix>& factors, const linalg::Matrix& values,
                                      double power);

  // WrongUsageException "The tensored GP model has not been initialized yet!" unless the
  // posterior weights are set.
  void validateModel() const;
  bool initialized() const { return posterior.posteriorAlpha.rows > 0 && posterior.posteriorAlpha.cols > 0; }
  // Lengths of the vectors, then the weights against their bounds (NaN passes).
  void validateModelParameters(const ModelParameters& p) const;
  // Validates p, assigns it and recomputes the posterior; on a failure of the recomputation
  // the previous state is put back when restoreOnFailure is set.
  void setModelParameters(const ModelParameters& p, bool restoreOnFailure);
  void prepareFactors();
  void calculatePosteriorAlpha();

  // The trained variables: covarianceVariance, covarianceMagnitude, regularization, then the
  // two magnitude-prior values when present.
  static void serializeModelVariables(const ModelParameters& p, linalg::Vector& x);
  static void deserializeModelVariables(const linalg::Vector& x, ModelParameters& p);

  // Posterior means (F) and their gradients; either may be null. dFdX[i incGradF + q incGradX].
  void valuePrediction(const double* X, int64_t incX, double* F, int64_t incF, double* dFdX, int64_t incGradF,
                       int64_t incGradX) const;
  // Predictive variances including the noise of each output, and their gradients.
  void errorVariancePrediction(const double* X, int64_t incX, double* V, int64_t incV, double* dVdX, int64_t incGradV,
                               int64_t incGradX) const;
  void calculateCrossCovariances(const double* X, int64_t incX, std::vector<linalg::Vector>& k,
                                 std::vector<linalg::Matrix>* G, std::vector<double>& p,
                                 std::vector<linalg::Vector>* pGradient) const;
  // Outputs grouped by exactly equal total noise, groups in ascending noise order.
  void groupOutputsByNoise(std::vector<linalg::IndexVector>& groups) const;
  // Dot product with four interleaved partial sums ((s1 + s0) + s2) + s3, then the tail.
  static double parallel_dot(const linalg::Vector& x, const linalg::Vector& y);

  // Negative log marginal likelihood with the Beta and Gamma priors.
  double calculateLikelihood() const;
  void calculateLikelihoodGradient(ModelParameters& gradient) const;
  void initializeGradient(ModelParameters& gradient) const;
  void addRegularizationGradient(ModelParameters& gradient) const;
  void addMagnitudeGradient(ModelParameters& gradient, std::vector<linalg::Vector>& work) const;
  void addCovarianceVarianceGradient(ModelParameters& gradient, std::vector<linalg::Vector>& work) const;
  // Mean absolute residual of the noise-free fit on the grid over all outputs.
  double calculateTrainingError() const;

  // A copy with the extra nugget of the smoothing factors (validated as for the owner),
  // or null when the search for a nugget fails for some output.
  TensoredGPCalculator* createSmoothClone(const linalg::Matrix& smoothing) const;
  double calculateVariablity(int64_t output, double extraNugget, std::vector<linalg::Vector>& work, int32_t mode) const;
  TA::VariabilityCalculator* createVariabilityCalculator(int64_t output, const linalg::Vector& unused) const;

  // Copies sharing the training data, with the parameters and posterior copied and the
  // flags 0 (bit 2 set by cloneWithoutErrorPrediction).
  TensoredGPCalculator* clone() const;
  TensoredGPCalculator* cloneWithoutErrorPrediction() const;
  bool hasFlag(uint32_t bits) const { return (flags & bits) != 0; }

  // The routine of the calculator in normalized coordinates (description "Tensored GP
  // approximation"): C99 values and gradients, and with error prediction (flag 2 clear) the
  // error variances and their gradients when the options ask for estimates; Octave values
  // of a matrix of points. Its name; an uninitialized calculator fails as validateModel.
  std::string writeHRF(HRFWriter& writer) const;
  // The C# methods into the generator's class: one covariance method per factor, Calc
  // (values, gradients) and CalcAE (the posterior standard deviations and twice their
  // gradients, which the function's accuracy-estimate gradient transform halves; "return
  // false" when the generator wants no accuracy evaluation).
  // NotImplementedException "The model supports export to C# only." for another language.
  void exportModel(AlienCodeGenerator& generator) const;

  void save(vex::qx::IFile* file) const override;
  // Reads the record after its signature; a record that create refuses, or whose
  // parameters do not fit, fails with the stream read error.
  static TensoredGPCalculator* loadVersion1(vex::qx::IFile* file);

  int64_t sizeF() const { return values.rows; }
  int64_t gridSize() const { return values.cols; }
  // Noise of output i, without and with the smoothing nugget.
  double regularizationNoise(int64_t output) const;
  double totalNoise(int64_t output) const;
  // Chunk length of the sums over n points (n when n is small).
  static int64_t chunkLength(int64_t n);

  int64_t sizeX = 0;
  std::vector<linalg::IndexVector> cartesianFactorInputs;
  std::vector<linalg::Matrix> cartesianFactors;
  double power = 2.0;
  linalg::Matrix values;
  ModelParameters parameters;
  PosteriorState posterior;
  linalg::Vector smoothingRegularization;
  // Exported-code reduction flags: 1 single precision, 2 no error prediction, 4 no smoothing.
  uint32_t flags = 0;

 private:
  TensoredGPCalculator() = default;
  std::unique_ptr<CovarianceExpARDCalculator> createFactorCovariance(std::size_t factor) const;
  // The checks every prediction starts with and the cross covariances (with their gradients
  // when a gradient is wanted); false when nothing is asked for.
  bool beginPrediction(const double* X, int64_t incX, const double* values, const double* gradient,
                       std::vector<linalg::Vector>& k, std::vector<linalg::Matrix>& G, std::vector<double>& p) const;
  // Factor of each input and the input's position in it.
  void locateInput(int64_t input, std::size_t& factor, int64_t& position) const;
};

}  // namespace GP

QV_MODEL_REGISTRY_OF(GP::TensoredGPCalculator::ModelParameters, TensoredGPModelParameters);

}  // namespace model
}  // namespace k4core
}  // namespace qv
