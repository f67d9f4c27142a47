#pragma once
// The regression statistics behind every linear output layer: for one sample and p
// regressors (the outputs of a regressors function, or given regressor values) the
// weighted Gram matrix, the cross-products with the outputs, the weighted means and the
// total sum of squares, accumulated once. Least-squares and ridge solutions, the choice of
// the ridge level (Regularizator), training errors of given coefficients, the ingredients
// of static smoothing and regressor selection by per-regressor penalties then work on
// these small matrices only.
//
// Centred form: the statistics are centred on weighted means (this object's or a
// reference's) and the intercepts follow from the means. Extended form: a constant
// regressor 1 is appended and the intercept is an ordinary coefficient. A validation
// object centred on the training object gives validation residuals by the same algebra.
//
// Calling order: construct; init; then calc, calcLS, estimateRestoreError,
// prepareForStaticSmoothing, applyModel in any order; optimizeModel in the centred form
// only; uncenterRegressors turns the centred form into the extended one for good.

#include "linalg/Matrix.h"
#include "linalg/MatrixCache.h"
#include "linalg/Vector.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionValue.h"

#include <boost/random/mersenne_twister.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;
class ProgressCallback;

// Raises WrongDataException "Numerical overflow is detected: please consider rescaling of
// the training dataset samples." (" and/or points weights" before the final '.' when the
// sample is weighted).
[[noreturn]] void throwOverflowError(bool weighted);

namespace HDA2 {

// How the ridge level is chosen: generalised cross-validation searched from the caller's
// level, the same after a coarse grid, or the residual on a validation object.
enum class TargetErrorType : int { GCV = 0, RoughGCV = 1, Validation = 2 };

class RegressorsMatrix {
 public:
  enum RegressorsMode : int { Centered = 0, Extended = 1 };

  // The statistics: G (k x k), B (k x m), the plain and weighted regressor means and the
  // ranges (k = p centred, p + 1 extended).
  struct Regressors {
    linalg::Matrix gram;
    linalg::Matrix cross;
    linalg::Vector plainMeans;
    linalg::Vector means;
    linalg::Vector ranges;
  };

  // Views of the sample; weights from its noise variances (tolerance weights) or its point
  // weights; output means, total weight and total sum of squares. An empty generator
  // makes the object seed its own from "/HDA/SeedValue". The options map and the cache
  // must outlive the object. Refuses outputs without columns (EmptyMatrixGiven), p < 1
  // (WrongArgumentException), an inconsistent sample, and non-finite totals (overflow).
  RegressorsMatrix(const Sample& sample, int64_t regressorCount, linalg::MatrixCache& cache,
                   const toolbox::options::OptionsMap& options,
                   const std::shared_ptr<boost::random::mt19937>& generator);
  // Shares the sample views, weights, means and generator; deep-copies the statistics.
  RegressorsMatrix(const RegressorsMatrix& other);
  RegressorsMatrix& operator=(const RegressorsMatrix&) = delete;

  // Accumulates the statistics of the values the function (d inputs, p outputs) gives at
  // the sample's inputs, centred on reference (null: this object) in the centred form.
  void init(RegressorsMode mode, const SomeFunction& regressors, const RegressorsMatrix* reference);
  // The same from given values: n x p, or p x n when transposed.
  void init(RegressorsMode mode, const linalg::Matrix& values, bool transposed, const RegressorsMatrix* reference);

  // Least squares through the symmetric pseudo-inverse of G: C (m x p) and c0 (m).
  void calcLS(linalg::Matrix& C, linalg::Vector& c0) const;
  // Ridge regression with 10^level added to the diagonal of G.
  void calc(double level, linalg::Matrix& C, linalg::Vector& c0) const;
  // Ridge regression at the level the regularizator chooses on target from the given
  // start; level receives it. error (when given) receives the error estimate, NaN when
  // ill-conditioned; inverseFactor (when given and well conditioned) F with
  // F F' = (G + a I)^-1.
  void calc(const RegressorsMatrix& target, TargetErrorType type, double& level, linalg::Matrix& C, linalg::Vector& c0,
            double* error, linalg::Matrix* inverseFactor);
  // True unless the last regularised calc was ill-conditioned.
  bool checkConditionality(double) const;
  // Root-mean-square residual of the coefficients over the statistics, with the ridge
  // term penalty (||c0||^2 + ||C||^2) added; NaN when the residual is not positive.
  double estimateRestoreError(const linalg::Matrix& C, const linalg::Vector& c0, double penalty) const;
  // Regressor selection by per-regressor ridge penalties (centred form only): mask holds
  // the candidates on entry and the kept regressors on return.
  void optimizeModel(std::vector<bool>& mask, const RegressorsMatrix* validation,
                     const std::shared_ptr<ProgressCallback>& progress) const;
  // Copies of G and B; with regularize a ridge chosen by rough GCV is added to the copy of
  // G and level receives it, else level is -inf.
  void prepareForStaticSmoothing(bool regularize, double& level, linalg::Matrix& gram, linalg::Matrix& cross) const;
  // Centred statistics become extended ones (nothing happens in the extended form).
  void uncenterRegressors();
  // The statistics of the marked regressors into out, which is returned.
  Regressors& applyModel(const std::vector<bool>& mask, Regressors& out) const;
  // Takes over the source's statistics (shared views, or deep copies) and state.
  void copyPreprocessed(const RegressorsMatrix& source, bool deep);
  // Centres the accumulated statistics on the reference's means (null: this object).
  void centerMatrixes(const RegressorsMatrix* reference);
  // C and c0 from a solution of m x k in the current form.
  void solutionToCoefficients(const linalg::Matrix& solution, linalg::Matrix& C, linalg::Vector& c0) const;

  bool initialised() const { return initialised_; }
  bool weighted() const { return weights_.size > 0; }
  RegressorsMode mode() const { return mode_; }
  int64_t regressorCount() const { return regressorCount_; }
  int64_t pointCount() const { return outputs_.rows; }
  int64_t outputCount() const { return outputs_.cols; }
  int64_t inputCount() const { return inputs_.cols; }
  double totalWeight() const { return totalWeight_; }
  double sampleSumOfSquares() const { return sampleSumOfSquares_; }
  double centringCorrection() const { return centringCorrection_; }
  // The sum of squares about the origin of the current form.
  double totalSumOfSquares() const { return sampleSumOfSquares_ + centringCorrection_; }
  const Regressors& regressors() const { return regressors_; }
  const linalg::Vector& outputMeans() const { return outputMeans_; }
  const linalg::Vector& plainOutputMeans() const { return plainOutputMeans_; }
  const linalg::Vector& weights() const { return weights_; }
  const linalg::Matrix& inputs() const { return inputs_; }
  const linalg::Matrix& outputs() const { return outputs_; }
  const toolbox::options::OptionsMap& options() const { return *options_; }
  linalg::MatrixCache* cache() const { return cache_; }

 private:
  void allocate(RegressorsMode mode);
  void accumulate(const linalg::Matrix& values, bool transposed);
  void finish(const RegressorsMatrix* reference);
  void requireInitialised() const;

  linalg::Matrix inputs_;
  linalg::Matrix outputs_;
  linalg::Vector weights_;
  int64_t regressorCount_ = 0;
  linalg::Vector plainOutputMeans_;
  linalg::Vector outputMeans_;
  double totalWeight_ = 0;
  bool initialised_ = false;
  double sampleSumOfSquares_ = 0;
  double centringCorrection_ = 0;
  Regressors regressors_;
  RegressorsMode mode_ = Centered;
  bool illConditioned_ = false;
  const toolbox::options::OptionsMap* options_ = nullptr;
  std::shared_ptr<boost::random::mt19937> generator_;
  linalg::MatrixCache* cache_ = nullptr;
};

// The total sum of squares of a sample: sum of max(w, 0) ||y||^2 with the weights the
// statistics use (point weights, or the tolerance weights of noise variances), ||Y||^2
// without; accumulated without overflow of the intermediate squares.
double totalSumOfSquares(const Sample& sample, const linalg::Vector& weights);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
