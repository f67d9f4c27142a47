#pragma once
// Training of tensor approximators on full grids.
//
// The factory is itself a tensor approximator: it fills the model members while it trains
// and hands back a clone of itself wrapped in the output normalization. A training finds
// or checks the tensor structure ("/TA/TensorFactors"), normalizes the outputs (dropping
// the constant ones), orders the axes (mean axes first, then spline and one-input
// automatic axes, then the rest), turns categorical axes ("/TA/DiscreteVariables" or "DV")
// into categorical groups, settles the technique of every axis, arranges the outputs on
// the grid (the median of repeated points), creates one factor per axis (or per axis and
// block when the outputs are trained separately), reduces the spline bases by
// "/TA/ReductionRatio" and computes the coefficients. A model of one-input spline axes
// only, without exact fit, is fitted with a regularization per block and axis chosen by
// generalized cross-validation.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/ta/IncompleteTensorApproximator.h"
#include "tarn/ta/TensorApproximator.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TensorTechnique.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vex {
namespace qx {
class ILog;
}
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {
namespace TA {

// The technique an axis of l distinct points and h inputs gets for a requested one: an
// explicit request stands (a single point becomes "LR0"; with duplicated points only
// HDA, LR0, LR, DV, SGP and PLA stand), "Auto" follows the exact-fit, linearity and size
// rules of the options.
TensorApproximationTechnique selectFactorTechnique(TensorApproximationTechnique requested, int64_t points,
                                                   int64_t inputs, const toolbox::options::OptionsMap& options,
                                                   bool duplicates);

// Generalized cross-validation of the regularized spline fit of one block. For axis a of
// weight w: the filter D (1 / (w lambda + sigma^2), then 1 / (w lambda)) with its first
// and second derivatives by w, and h = 1 / (1 - tau)^2 with its derivatives, tau the mean
// trace term over the first t_a rows of U.
struct AxisFilterTerms {
  double h = 0.0, dh = 0.0, d2h = 0.0;
  linalg::Vector D, dD, d2D;
};
void axisFilterTerms(int64_t block, int64_t axis, double w, const TensorApproximator::Factorizations& factorizations,
                     AxisFilterTerms& terms);
// log10 of the criterion RSS (h_0 + ... + h_{d-1}) at w_a = 10^x_a, with its gradient and
// Hessian by x when asked for (resized and zeroed first); +infinity outside -10 < x_a < 0.
double regularizedGcv(const TensorApproximator& model, int64_t block,
                      const TensorApproximator::Factorizations& factorizations, const linalg::Vector& x,
                      linalg::Vector* gradient, linalg::Matrix* hessian);
// The same criterion over the prepared grid values of an incomplete model (its training
// values at the learning points, its predictions elsewhere), every grid point counted with
// its weight; the residual sum is not bounded below.
double weightedRegularizedGcv(const IncompleteTensorApproximator& model, int64_t block,
                              const linalg::FNDArray& prepared,
                              const TensorApproximator::Factorizations& factorizations, const linalg::Vector& x,
                              linalg::Vector* gradient, linalg::Matrix* hessian);
using RegularizationObjective =
    std::function<double(int64_t block, const linalg::Vector& x, linalg::Vector* gradient, linalg::Matrix* hessian)>;
// Minimizes the objective of the block from the row (its regularizations, overwritten
// with the optimum) over log10 of its entries, by at most 10 Levenberg-Marquardt
// iterations; logs the start and the optimum at info level when a log is given.
void optimizeRegularization(int64_t block, int64_t blockCount, linalg::Vector row,
                            const RegularizationObjective& objective, vex::qx::ILog* log);
// Whether value is finite: the acceptance test of the search.
bool isFiniteObjective(double value, const linalg::Vector& x, const linalg::Vector* gradient,
                       const linalg::Matrix* hessian);

// The members and the spline reduction that the factories of tensor models share.
template <class Model>
class TensorApproximatorFactoryBase : public Model {
 public:
  // A new callback without sinks configured from the options (not owned; must outlive the
  // factory).
  explicit TensorApproximatorFactoryBase(const toolbox::options::OptionsMap* options);

  // Resamples the spline factors with train info so that the product of their basis sizes
  // shrinks by "/TA/ReductionRatio", giving more basis functions to the splines that vary
  // more (each keeps between 3 and its full basis). Nothing for a ratio of 1;
  // WrongArgumentException with exact fit.
  void reduceSplineFactors();

  const toolbox::options::OptionsMap* options;
  std::shared_ptr<ProgressCallback> progressCallback;
  std::shared_ptr<MinmaxDataNormalizer> outputNormalizer;
  // The normalized outputs on the grid: one row per block, one column per grid point.
  linalg::Matrix outputValues;

 protected:
  vex::qx::ILog* log() const { return progressCallback ? progressCallback->rootLog() : nullptr; }
  int64_t treatedBlockCount() const;
};

class TensorApproximatorFactory : public TensorApproximatorFactoryBase<TensorApproximator> {
 public:
  enum InitializationResult : int { Trained = 0, Failed = 1, ConstantOutputs = 2 };

  explicit TensorApproximatorFactory(const toolbox::options::OptionsMap* options);

  // The model trained on the problem's first sample (owned by the caller), the constant
  // model of the weighted means and deviations when no output varies, or null after a stop
  // or a failed factor. Writes the structure used into the problem's results
  // ("/TA/TensorFactors": categorical groups as DV first, then the axes with their
  // techniques).
  static SomeFunction* train(ApproximationProblemDefinition& problem);

  // The whole training on the inputs and outputs (one row per point).
  virtual InitializationResult initialize(const linalg::Matrix& x, const linalg::Matrix& y);

  // The steps of initialize.
  void sortFactors();
  void fillDiscreteValues(const linalg::Matrix& x);
  // Whether the inputs are all categorical ("/TA/DiscreteVariables"); WrongOptionException
  // when only some are.
  static bool isDiscreteFactor(const linalg::IndexVector& inputs, const toolbox::options::OptionsMap& options);
  void selectTechniques(const linalg::Matrix& x);
  void checkApproximatorTechnique(int64_t axis) const;
  void prepareOutputs(const linalg::Matrix& x, const linalg::Matrix& y);
  void logTensorStructure() const;
  bool createApproximators();
  TensorFactor* createApproximator(TensorApproximationTechnique technique, const linalg::Matrix& points,
                                   const linalg::Matrix& values);
  void logFactorCreation(TensorApproximationTechnique technique, int64_t axis, int64_t output) const;
  bool computeCoefficients();

  // The structure as the option text writes it: groups as DV, then the axes.
  std::string structureText() const;

  std::vector<linalg::Matrix> factorPoints;
  std::vector<TensorApproximationTechnique> techniques;
  // Exposed for the factories' callers and tests.
  using TensorApproximator::discreteGroups_;
  using TensorApproximator::factorInputs_;
  using TensorApproximator::outputCount_;
  using TensorApproximator::regularization_;
};

extern template class TensorApproximatorFactoryBase<TensorApproximator>;
extern template class TensorApproximatorFactoryBase<IncompleteTensorApproximator>;

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
