#pragma once
// Training of tensored Gaussian processes on full grids. The factory finds or checks the
// tensor structure of the inputs ("/TA/TensorFactors"), turns categorical factors
// ("/TA/DiscreteVariables" or "DV") into discrete classes, arranges and normalizes the
// outputs of every class on the grid (the median of repeated points), and trains one
// calculator per class by a schedule of starts: each picks the best of up to six initial
// points under a condition-number limit, refines it by conjugate gradients on the negative
// log likelihood and may enforce a kernel-width constraint; the best start wins and its
// nugget may be lowered as far as the model stays acceptable.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/gp/tensored/TensoredGPCalculator.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;
class StdDataNormalizer;

namespace TA {
class DiscreteClassSelector;
}  // namespace TA

namespace GP {

class TensoredGPFactory {
 public:
  using Parameters = TensoredGPCalculator::ModelParameters;

  // The trained model (owned by the caller), a constant model when the data admit no
  // other; the structure used is written into the problem's results ("/TA/TensorFactors").
  static SomeFunction* create(ApproximationProblemDefinition& problem);

  explicit TensoredGPFactory(ApproximationProblemDefinition& problem);

  SomeFunction* preprocessLearningDataset();
  // True when every input is categorical.
  bool readInputStructure();
  bool readDiscreteClasses(const std::vector<unsigned int>& categorical);
  void setTensorFactors(const std::vector<linalg::IndexVector>& factors);
  void buildFactorPoints();
  void buildInputGrids();
  void arrangeOutputs();
  void normalizeCategoriaOutputs(int64_t categoria, const linalg::Matrix& block);

  void initializeCovarianceBounds(Parameters& p) const;
  bool initializeCovarianceVariance(Parameters& p) const;
  bool initializeModelParameters(double kappa, Parameters& p) const;
  void makeInitialPoints(const Parameters& p, bool given, std::vector<linalg::Vector>& points) const;
  double searchInitialCovariance(double exponent, Parameters& out) const;
  double minimalRegularization(double kappa, const Parameters& p) const;
  // The smallest regularization (half-log scale) that the rounding of the factors'
  // eigendecompositions leaves meaningful on the current outputs' grid: the lower bound
  // of the regularization in the likelihood search.
  double roundingFloor() const;
  // NaN on failure; the training error into *error when asked for.
  double calculateLikelihood(const Parameters& p, double* error) const;

  TensoredGPCalculator* learnCalculator(int64_t categoria);
  void optimizeLikelihood(Parameters& p) const;
  bool checkOptimizationStep(const Parameters& base, double value, const linalg::Vector& x,
                             const linalg::Vector& gradient) const;
  void applyCovarianceConstraint(Parameters& p) const;
  int64_t findConstraintViolations(const TensoredGPCalculator& c, std::vector<int64_t>& violations) const;
  void tuneRegularization(Parameters& p) const;
  bool isAcceptableModel(const Parameters& q, double likelihood, double error) const;

  // The structure as the "/TA/TensorFactors" option writes it, in input columns: the
  // categorical factors as "DV", then the continuous ones.
  std::string structureText() const;

  ApproximationProblemDefinition* problem;
  int32_t defaultLogLevel;
  int32_t warningsLogLevel;
  double covariancePower;
  bool exactFit;
  std::shared_ptr<StdDataNormalizer> inputNormalizer;
  std::vector<linalg::IndexVector> tensorFactors;
  std::vector<linalg::Matrix> factorPoints;
  std::shared_ptr<TA::DiscreteClassSelector> discreteClassSelector;
  bool normalizeOutput = true;
  std::vector<linalg::Matrix> categoriaOutputs;
  std::vector<std::shared_ptr<StdDataNormalizer>> outputNormalizers;
  linalg::Matrix currentOutputs;
  std::vector<linalg::Vector> inputGrids;

 private:
  void log(int32_t level, const std::string& text) const;
  const Sample& sample() const { return problem->samples.trainSample; }
  TensoredGPCalculator* calculatorFor(const Parameters& p) const;
  // The input column of every internal input index.
  int64_t inputColumn(int64_t internal) const;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
