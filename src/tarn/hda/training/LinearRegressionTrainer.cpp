/*
 * Fits the weights and bias that map the outputs of a design function to the sample outputs, and
 * judges the fit. The constructor evaluates the design on the training sample, prepares the
 * validation statistics with the help of the training ones and solves; refit repeats this after
 * the design has changed. Both work on weights_, bias_ and regularizationLevel_, the base 10
 * logarithm of the penalty, which the error methods then read. The static and free functions serve
 * the surrounding training: smoothing matrices from second derivatives, a stop test on the error
 * history, and limits derived from options.
 */
#include "tarn/hda/training/LinearRegressionTrainer.h"

#include "tarn/hda/training/ResponseSurfaceTrainer.h"

#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/hda/HDAStaticSmoothingParameters.h"
#include "tarn/model/ModelError.h"
#include "linalg/Kernels.h"
#include "linalg/SparseMatrix.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/TrainingHelpers.h"
#include "tarn/train/framework/HDAOptions.h"
#include "tarn/train/framework/RSMOptions.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = qv::toolbox::exception;
namespace la = linalg;
using la::Matrix;
using la::Vector;

namespace {

// The Hessian of a function whose second derivatives all vanish: fills the requested
// entries with zeros.
class ZeroHessianCalculator : public SomeFunctionHessian {
 public:
  ZeroHessianCalculator(int64_t sizeX, int64_t sizeF) : sizeX_(sizeX), sizeF_(sizeF) {}
  // Only the entries named by the mode are written; the rest of the buffer is left as it was. a is
  // the step between outputs and b the step between rows. Modes 3 and 4 touch the diagonal alone,
  // entry j at (b + 1) * j, so a caller can choose b to lay the diagonal out with a step of its
  // own.
  void calculateHessian(HessianCalculationMode mode, const double*, int64_t, double* h, int64_t a,
                        int64_t b) const override {
    if (!h) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the Hessian matrix buffer given"));
    const int m = static_cast<int>(mode);
    if (m < 0 || m > 4)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("Invalid or unsupported Hessian calculation mode requested"));
    for (int64_t o = 0; o < sizeF_; ++o)
      for (int64_t j = 0; j < sizeX_; ++j) {
        if (m >= 3) {
          h[(b + 1) * j + a * o] = 0;
          continue;
        }
        // Mode 0 clears whole rows, mode 1 each row up to the diagonal, mode 2 each row from the
        // diagonal on. With sizeX_ = 3 and j = 1, mode 1 clears columns 0 and 1, mode 2 columns 1
        // and 2.
        const int64_t first = m == 2 ? a * o + (b + 1) * j : a * o + b * j;
        const int64_t count = m == 0 ? sizeX_ : (m == 1 ? j + 1 : sizeX_ - j);
        for (int64_t k = 0; k < count; ++k) h[first + k] = 0;
      }
  }
  // Bit 2 is the one calculateStaticSmoothingParameters tests to treat second derivatives as
  // vanishing.
  int getHessianProperties() const override { return 2; }

 private:
  int64_t sizeX_, sizeF_;
};

// Compares storage and shape, not values: two equal copies count as different. Empty matrices
// match each other whatever their dimensions.
bool sameMatrix(const Matrix& a, const Matrix& b) {
  const bool emptyA = a.rows == 0 || a.cols == 0, emptyB = b.rows == 0 || b.cols == 0;
  if (emptyA || emptyB) return emptyA && emptyB;
  return a.ld == b.ld && a.rows == b.rows && a.cols == b.cols && a.data == b.data;
}

}  // namespace

// Noise variances and weights are optional, so an empty one passes; when present they must match
// the sample's shape. A sample without points or without inputs fails.
bool conformedSubsample(const Sample& s) {
  const Matrix& noise = s.supplementary.outputNoiseVariance;
  return s.outputs.rows == s.inputs.rows &&
         (noise.rows == 0 || noise.cols == 0 || (noise.rows == s.outputs.rows && noise.cols == s.outputs.cols)) &&
         (s.supplementary.weights.size == 0 || s.supplementary.weights.size == s.inputs.rows) && s.inputs.rows > 0 &&
         s.inputs.cols > 0;
}

// True when both samples look at the same memory, which lets the constructor reuse preprocessed
// statistics without comparing elements.
bool sameSampleView(const Sample& a, const Sample& b) {
  if (&a == &b) return true;
  const Vector &wa = a.supplementary.weights, &wb = b.supplementary.weights;
  const bool weightsSame =
      (wa.size == 0 && wb.size == 0) || (wa.size == wb.size && wa.stride == wb.stride && wa.data == wb.data);
  return sameMatrix(a.inputs, b.inputs) && sameMatrix(a.outputs, b.outputs) &&
         sameMatrix(a.supplementary.outputNoiseVariance, b.supplementary.outputNoiseVariance) && weightsSame;
}

LinearRegressionTrainer::LinearRegressionTrainer(const ApproximationProblemDefinition& problem,
                                                 const std::shared_ptr<SomeFunction>& design, bool singleFit)
    : design_(design), problem_(problem) {
  if (!design_) QV_THROW(ex::NullPointerException());
  const int64_t m = problem.samples.wholeSample.outputs.cols, p = design_->sizeF();
  weights_ = Matrix(m, p);
  weights_.fill(0.0);
  bias_ = Vector(m);
  bias_.fill(0.0);
  regressorsMode_ = static_cast<RegressorsMatrix::RegressorsMode>(
      hda_options::LinearRegressionRegressorsMode.readAndValidate(problem_.options));
  la::MatrixCache& cache = *problem_.matrixCache;
  trainRegressors_.reset(
      new RegressorsMatrix(problem_.samples.trainSample, p, cache, problem_.options, problem_.generator));
  validationRegressors_.reset(
      new RegressorsMatrix(problem_.samples.testSample, p, cache, problem_.options, problem_.generator));
  if (!conformedSubsample(problem_.samples.trainSample) || !conformedSubsample(problem_.samples.testSample))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Unconformed train dataset"));
  // Setting GCV before the first fit also fixes it for later ones, because updateTargetErrorType
  // returns at once when it finds GCV.
  if (!hda_options::RoughEstimateRegularization.readAndValidate(problem_.options))
    targetErrorType_ = TargetErrorType::GCV;
  // The training statistics come first: the validation ones are either copied from them or
  // initialized with a pointer to them.
  initTrainRegressors();
  const SplittedDataset& s = problem_.samples;
  // When training and validation both are the whole sample, copying the preprocessed data saves a
  // second evaluation of the design on the same points.
  if (sameSampleView(s.wholeSample, s.trainSample) && sameSampleView(s.wholeSample, s.testSample))
    validationRegressors_->copyPreprocessed(*trainRegressors_, singleFit);
  else
    validationRegressors_->init(regressorsMode_, *design_, trainRegressors_.get());
  trainRegressors_->calc(*validationRegressors_, targetErrorType_, regularizationLevel_, weights_, bias_, nullptr,
                         nullptr);
  // The choice made here takes effect in the next refit, so a single fit can do without it.
  if (!singleFit) updateTargetErrorType();
}

LinearRegressionTrainer::~LinearRegressionTrainer() = default;

namespace {

// A design without the tunable interface yields an empty vector, and the emptiness test also keeps
// the null pointer from being used.
std::vector<double> parametersOf(const SomeFunction& design) {
  const auto* tunable = dynamic_cast<const SomeFunctionTunableParameters*>(&design);
  std::vector<double> theta(static_cast<std::size_t>(tunable ? tunable->tunableParametersCount() : 0));
  if (!theta.empty()) tunable->readAllParameters(theta.data(), 1);
  return theta;
}

}  // namespace

void LinearRegressionTrainer::initTrainRegressors() {
  // The flag is dropped before the work and raised after it, so an exception in between leaves
  // currentTrainValues returning null instead of half-written values.
  trainValuesKept_ = false;
  const Matrix& inputs = problem_.samples.trainSample.inputs;
  if (trainValues_.rows != inputs.rows || trainValues_.cols != design_->sizeF())
    trainValues_ = Matrix(inputs.rows, design_->sizeF());
  calculateFunctionValues(*design_, inputs, false, trainValues_);
  trainRegressors_->init(regressorsMode_, trainValues_, false, nullptr);
  // The parameters are stored with the values they produced, so that a later change of the design
  // can be detected.
  trainValuesParameters_ = parametersOf(*design_);
  trainValuesKept_ = true;
}

// Returns the design's values on the training inputs, or null when none are kept or the parameters
// have changed since. The matrix stays owned by the trainer and is overwritten by the next
// initTrainRegressors. A design without parameters matches as soon as values are kept.
const Matrix* LinearRegressionTrainer::currentTrainValues() const {
  if (!trainValuesKept_) return nullptr;
  // Bitwise equal parameters give bitwise equal values.
  const std::vector<double> theta = parametersOf(*design_);
  if (theta.size() != trainValuesParameters_.size() ||
      (!theta.empty() &&
       std::memcmp(theta.data(), trainValuesParameters_.data(), theta.size() * sizeof(double)) != 0))
    return nullptr;
  return &trainValues_;
}

// Built on the first call and then reused. It is given weights_ and bias_ themselves, whereas
// createApproximator hands over clones.
BasicApproximator& LinearRegressionTrainer::view() {
  if (!view_) view_.reset(new BasicApproximator(design_, weights_, bias_, HDAStaticSmoothingParameters()));
  return *view_;
}

// With trainToo false the training statistics are used as they stand, so they must already belong
// to the design's current parameters; the validation statistics are recomputed either way.
double LinearRegressionTrainer::refit(bool trainToo, Matrix* factor) {
  if (trainToo) initTrainRegressors();
  validationRegressors_->init(regressorsMode_, *design_, trainRegressors_.get());
  // NaN marks an error that calc did not deliver; the training error is then computed from the new
  // weights.
  double error = std::numeric_limits<double>::quiet_NaN();
  trainRegressors_->calc(*validationRegressors_, targetErrorType_, regularizationLevel_, weights_, bias_, &error,
                         factor);
  // This selects the criterion for the next refit; the weights just found were chosen under the
  // previous one.
  updateTargetErrorType();
  return std::isnan(error) ? calculateCurrentError(Training) : error;
}

double LinearRegressionTrainer::reportedValidationError() {
  Sample sample;
  sample.inputs = validationRegressors_->inputs();
  sample.outputs = validationRegressors_->outputs();
  sample.supplementary.weights = validationRegressors_->weights();
  return hda_options::ReportErrorScale.readAndValidate(problem_.options) *
         calculateRelativeError(view(), sample, problem_);
}

namespace {

// The value of the option when it is set, else the one of the four "/HDA/OPAMode" levels.
double byRestrictions(const toolbox::options::OptionsMap& options,
                      const toolbox::options::ClosedRangeOption<double>& option, const double (&levels)[4]) {
  if (options.count(option.name())) return option.readAndValidate(options);
  return levels[static_cast<int>(hda_options::OPAMode.readAndValidate(options))];
}

}  // namespace

double LinearRegressionTrainer::readMinOPADelta(const toolbox::options::OptionsMap& options) {
  // An explicitly set option wins over the table. Otherwise OPAMode is the index: level 2 gives
  // 0.001 here and 0.01 for the learning speed below.
  return byRestrictions(options, hda_options::RpMinDelta, {1e-5, 1e-4, 0.001, 0.008});
}

double LinearRegressionTrainer::readMinOPALearningSpeed(const toolbox::options::OptionsMap& options) {
  return byRestrictions(options, hda_options::RpLearningSpeed, {1e-4, 0.001, 0.01, 0.05});
}

// Runs the actual model over the points, as the fallback when the statistics give no estimate.
// Several outputs are pooled as the root of the mean square: RMS values 3 and 4 give sqrt(12.5),
// about 3.54.
double LinearRegressionTrainer::evaluatedError(const RegressorsMatrix& statistics) const {
  std::unique_ptr<BasicApproximator> model(createApproximator());
  Sample sample;
  sample.inputs = statistics.inputs();
  sample.outputs = statistics.outputs();
  sample.supplementary.weights = statistics.weights();
  std::vector<la::Vector> perOutput;
  statistics::calculateModelComponentwiseError({statistics::RMS}, model.get(), sample, perOutput);
  const Vector& rms = perOutput.front();
  if (rms.size == 1) return rms[0];
  double s = 0;
  for (int64_t i = 0; i < rms.size; ++i) s += rms[i] * rms[i];
  return std::sqrt(s / static_cast<double>(rms.size));
}

double LinearRegressionTrainer::calculateCurrentError(SubsampleType kind) const {
  const double lambda = std::pow(10.0, regularizationLevel_);
  if (kind == Validation) {
    // The estimate from the statistics is used only if the training system passes the conditioning
    // check at this lambda. Otherwise e stays NaN and the model is evaluated directly. The
    // validation error carries no penalty, hence the 0.
    double e = std::numeric_limits<double>::quiet_NaN();
    if (trainRegressors_->checkConditionality(lambda))
      e = validationRegressors_->estimateRestoreError(weights_, bias_, 0);
    return std::isnan(e) ? evaluatedError(*validationRegressors_) : e;
  }
  if (kind != Training) {
    ex::UnknownEnumerator e;
    QV_THROW(e << ex::ErrName("train/validation subsample kind") << ex::ErrValue(std::to_string(kind)));
  }
  // Unlike the validation error, the training error includes the penalty, so the two are not
  // directly comparable.
  const double e = trainRegressors_->estimateRestoreError(weights_, bias_, lambda);
  if (!std::isnan(e)) return e;
  const double r = evaluatedError(*trainRegressors_);
  double norm = 0;
  for (int64_t j = 0; j < weights_.rows; ++j) {
    norm += bias_[j] * bias_[j];
    for (int64_t q = 0; q < weights_.cols; ++q) norm += weights_(j, q) * weights_(j, q);
  }
  const double nm = static_cast<double>(trainRegressors_->pointCount() * trainRegressors_->outputCount());
  // Adds the penalty per point and output, with the bias counted in the norm. For r = 0.3, lambda
  // = 0.01, norm = 80 and nm = 10 the result is sqrt(0.09 + 0.08), about 0.41.
  return std::sqrt(r * r + lambda * norm / nm);
}

// The switch goes one way: once GCV is chosen, this method never returns to the validation error.
// Samples of at most 100 points go to GCV directly.
void LinearRegressionTrainer::updateTargetErrorType() {
  if (targetErrorType_ == TargetErrorType::GCV) return;
  bool flag = false;
  const int64_t N = validationRegressors_->pointCount(), M = validationRegressors_->outputCount();
  if (N > 100) {
    const double S = validationRegressors_->totalSumOfSquares() / static_cast<double>(N) / static_cast<double>(M);
    const double e = calculateCurrentError(Validation);
    // Validation is kept while its error exceeds half the spread of the outputs. With S = 1, an
    // error of 0.6 gives 2.78 and keeps it; 0.4 gives 6.25 and moves to GCV. A zero error also
    // ends in GCV, since neither infinity nor NaN is below 4.
    flag = S / (e * e) < 4;
  }
  targetErrorType_ = flag ? TargetErrorType::Validation : TargetErrorType::GCV;
}

HDAStaticSmoothingParameters LinearRegressionTrainer::calculateStaticSmoothingParameters(
    HDAStaticSmoothingParameters::LinearRegressionMode mode, const Sample& sample, const SomeFunction* design,
    const toolbox::options::OptionsMap& options, la::MatrixCache* cache) {
  using Mode = HDAStaticSmoothingParameters;
  HDAStaticSmoothingParameters record;
  record.mode = mode;
  const SomeFunctionHessian* hessian = dynamic_cast<const SomeFunctionHessian*>(design);
  const int properties = hessian ? hessian->getHessianProperties() : 2;
  std::unique_ptr<ZeroHessianCalculator> zero;
  // Without usable second derivatives, the record returns with just its mode unless smoothing is
  // required; then a zero Hessian stands in and the smoothing matrices come out empty. Past this
  // block design is not null.
  if (!hessian || (properties & 2)) {
    if (!design || !rsm_options::SmoothingRequired.readAndValidate(options)) return record;
    zero.reset(new ZeroHessianCalculator(design->sizeX(), design->sizeF()));
    hessian = zero.get();
  }
  const int64_t N = sample.inputs.rows, d = sample.inputs.cols;
  record.outputwiseSmoothingRegularization = Vector(sample.outputs.cols, 0.0);
  if (mode < Mode::ExtendedCholesky || mode > Mode::ElasticNet)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Invalid or unsupported mode of linear regression weights calculation."));
  const bool extended = mode == Mode::ExtendedCholesky || mode == Mode::ExtendedPseudoInverse;
  // The extended modes carry one more regressor in the last place, whose second derivatives count
  // as zero.
  const int64_t p = design->sizeF(), m = p + (extended ? 1 : 0);
  // Used when the caller gives no cache. It is declared before statistics so that it is destroyed
  // after it.
  la::MatrixCache local;
  RegressorsMatrix statistics(sample, p, cache ? *cache : local, options, nullptr);
  statistics.init(extended ? RegressorsMatrix::Extended : RegressorsMatrix::Centered, *design, nullptr);
  double level = -10.0;
  statistics.prepareForStaticSmoothing(extended, level, record.penalizedCovariance, record.crossCovariance);
  // The extended modes store 10^level, which is 1e-10 if level is still -10 after the call above;
  // the others store 0.
  record.zeroSmoothingRegularization = extended ? std::pow(10.0, level) : 0.0;
  std::vector<Matrix> S(static_cast<std::size_t>(d));
  for (Matrix& s : S) s = Matrix(m, m, 0.0);
  // With bit 4 set, the second derivatives are taken as the same at every point. One evaluation at
  // the first point is enough, and the sum over the sample becomes a factor N.
  if (N > 0 && (properties & 4)) {
    Matrix A(d, m, 0.0);
    // Passing ld - 1 makes the diagonal step one full row, so row k of A receives the second
    // derivatives by input k, one column per regressor.
    hessian->calculateHessian(HessianDiagonalOnly, sample.inputs.rowPtr(0), 1, A.data, 1, A.ld - 1);
    if (extended)
      for (int64_t k = 0; k < d; ++k) A(k, m - 1) = 0;
    for (int64_t k = 0; k < d; ++k)
      for (int64_t r = 0; r < m; ++r)
        for (int64_t c = 0; c < m; ++c)
          S[static_cast<std::size_t>(k)](r, c) = static_cast<double>(N) * A(k, r) * A(k, c);
  } else if (N > 0) {
    // The block is the largest power of two not above 1024 / d, but at least 16 points. For d = 10
    // the quotient is 102 and B is 64; for d = 100 it is 10, the power is 8 and B becomes 16.
    int64_t B = 16;
    if (d <= 1024) {
      int64_t power = 1;
      while (power * 2 <= 1024 / d) power *= 2;
      B = std::max<int64_t>(16, power);
    }
    Matrix H(d * B, m, 0.0);
    for (int64_t start = 0; start < N; start += B) {
      const int64_t len = std::min(B, N - start);
      // Point i writes its derivative by input k to row k * len + i, so the rows of one input lie
      // together. The step uses len, not B, because the last block may be shorter: with N = 40 and
      // B = 16 it has 8 points, and input k owns rows 8k to 8k + 7.
      for (int64_t i = 0; i < len; ++i)
        hessian->calculateHessian(HessianDiagonalOnly, sample.inputs.rowPtr(start + i), 1, H.data + i * H.ld, 1,
                                  H.ld * len - 1);
      for (int64_t k = 0; k < d; ++k) {
        const Matrix Hk = H.subarray(k * len, k * len + len - 1, 0, m - 1);
        // Adds the product of the transposed block with itself, accumulating over the blocks. Only
        // the lower triangle is filled, so the upper one is copied once after the loop.
        la::cblas_dsyrk(la::CblasLower, true, 1.0, Hk, 1.0, S[static_cast<std::size_t>(k)]);
      }
    }
    for (Matrix& s : S) la::copyLowerToUpper(s.rows, s.data, s.ld);
  }
  record.smoothingMatrices.resize(static_cast<std::size_t>(d));
  for (int64_t k = 0; k < d; ++k) {
    la::SparseMatrix sparse(m, m, la::SparseMatrix::CompressedRows);
    sparse.init(S[static_cast<std::size_t>(k)]);
    // An input whose matrix has no nonzero entries is stored as an empty matrix; readers must take
    // that as no smoothing along this input.
    record.smoothingMatrices[static_cast<std::size_t>(k)] = sparse.nnz() > 0 ? sparse : la::SparseMatrix();
  }
  return record;
}

// Returns true while training should go on, that is, while the window's mean error lies at least
// threshold_ above its minimum, relatively. A zero error stops at once, which also keeps zero out
// of the division. Until the window is full the answer is true.
bool LearningSpeedMonitor::push(double error) {
  if (error == 0) return false;
  history_.push_back(error);
  const uint64_t n = history_.size();
  if (n <= windowSize_) {
    mean_ += (error - mean_) / static_cast<double>(n);
    // std::min would return a NaN passed as its first argument, so NaN is kept away from the
    // minimum.
    if (!std::isnan(error)) minimum_ = std::min(error, minimum_);
    return true;
  }
  const double oldest = history_.front();
  history_.pop_front();
  mean_ += (error - oldest) / static_cast<double>(windowSize_);
  if (error < minimum_) {
    // A rescan is needed only when the minimum itself leaves the window. With 0.2, 0.5, 0.4 in a
    // window of three, pushing 0.3 drops 0.2: the minimum becomes 0.3, the mean 0.4, and the value
    // tested is 0.33.
    minimum_ = error;
  } else if (oldest == minimum_) {
    minimum_ = std::numeric_limits<double>::infinity();
    for (const double e : history_)
      if (e < minimum_) minimum_ = e;
  }
  return mean_ / minimum_ - 1 >= threshold_;
}

// Returns false only when a reduction is wanted but the computed ratio falls below 800 / N. Both
// ratios are then reset to 1, the same values as when no reduction applies, so the return value is
// what tells the cases apart.
bool checkHessianReduction(const ApproximationProblemDefinition& problem, const SomeFunction& inner, int64_t sizeX,
                           int64_t sizeF, double& minimalRatio, double& ratio) {
  ratio = 1;
  minimalRatio = 1;
  const double a = hda_options::HessianReduction.readAndValidate(problem.options);
  const double N = static_cast<double>(problem.samples.trainSample.inputs.rows);
  const auto* tunable = dynamic_cast<const SomeFunctionTunableParameters*>(&inner);
  const double n = tunable ? static_cast<double>(tunable->tunableParametersCount()) : 0.0;
  const double p = static_cast<double>(inner.sizeF());
  if (a == 0 || N <= 800 || n / N >= 0.5) return true;
  const double nx = static_cast<double>(sizeX), ny = static_cast<double>(sizeF);
  const double c = 20 * (6 * (nx + ny) / p + 1 + p / N) / (nx * nx);
  minimalRatio = 800 / N;
  // An accepted ratio keeps ratio * N between 800 and 10000. With N = 2000, nx = 50, ny = 1 and p
  // = 100, c is about 0.033 against a minimum of 0.4, so the check fails.
  ratio = std::min({c, a, 10000 / N, 1.0});
  if (ratio >= minimalRatio) return true;
  ratio = 1;
  minimalRatio = 1;
  return false;
}

// The tests run in a fixed order and the first one that fails sets the code. The code is written
// on success too, so callers must go by the return value.
bool LinearRegressionTrainer::checkHPAlgorithmApplicability(int32_t& code) const {
  const auto* tunable = dynamic_cast<const SomeFunctionTunableParameters*>(design_.get());
  const int64_t parameters = tunable ? tunable->tunableParametersCount() : 0;
  const auto& options = problem_.options;
  if (parameters == 0) {
    code = 5;
    return false;
  }
  if (!hda_options::HPAEnabled.readAndValidate(options)) {
    code = 6;
    return false;
  }
  if (hda_options::LMDontUseLM.readAndValidate(options)) {
    code = 12;
    return false;
  }
  const int64_t sizeX = problem_.samples.wholeSample.inputs.cols, sizeF = problem_.samples.wholeSample.outputs.cols;
  // The limits are the options the report of these codes names.
  if (sizeX + sizeF > hda_options::LMMaxXYDimension.readAndValidate(options)) {
    code = 7;
    return false;
  }
  if (parameters > hda_options::LMMaxParametersLength.readAndValidate(options)) {
    code = 13;
    return false;
  }
  double minimal = 1, ratio = 1;
  if (!checkHessianReduction(problem_, *design_, sizeX, sizeF, minimal, ratio)) {
    code = 8;
    return false;
  }
  code = 12;
  return true;
}

int LinearRegressionTrainer::readLMMaxConsequentFailures(const toolbox::options::OptionsMap& options) {
  const int value = hda_options::LMMaxConsequentFailures.readAndValidate(options);
  if (value != 0) return value;
  // Zero means derive the limit: a fifth of the general one, rounded up, so 10 gives 2 and 12
  // gives 3.
  return (hda_options::MaxConsequentFailures.readAndValidate(options) + 4) / 5;
}

// Turns a goal relative to the spread of the outputs into an absolute one: variances 1 and 7
// average to 4, so the goal is doubled. Without output data the goal is ignored and a tiny fixed
// tolerance, about 1.5e-8, is returned.
double LinearRegressionTrainer::scaleGoalError(double goal, const ApproximationProblemDefinition& problem) {
  const Sample& s = problem.samples.wholeSample;
  if (s.outputs.rows > 0 && s.outputs.cols > 0) {
    std::vector<Vector> variance;
    statistics::calculateComponentwiseStatistics({statistics::Var}, s.outputs, s.supplementary.weights, variance,
                                                 la::CblasRowwise, nullptr);
    double mean = 0;
    for (int64_t j = 0; j < variance.front().size; ++j) mean += variance.front()[j];
    mean /= static_cast<double>(variance.front().size);
    return goal * std::sqrt(mean);
  }
  return std::sqrt(std::numeric_limits<double>::epsilon());
}

// Looks at the design itself and then at the direct components of a concatenation; the first match
// wins and deeper nesting is not searched. The pointer is not owned by the caller, and null means
// none was found.
const RBFCollection* LinearRegressionTrainer::findRBFCollection(const SomeFunction* design) {
  if (const auto* rbf = dynamic_cast<const RBFCollection*>(design)) return rbf;
  if (const auto* joined = dynamic_cast<const ConcatenatedFunction*>(design))
    for (const auto& part : joined->components())
      if (const auto* rbf = dynamic_cast<const RBFCollection*>(part.get())) return rbf;
  return nullptr;
}

// The clones keep the returned model independent of later refits. The caller owns the result, as
// evaluatedError does with its unique_ptr.
BasicApproximator* LinearRegressionTrainer::createApproximator() const {
  return BasicApproximator::create(design_, weights_.clone(), bias_.clone(), HDAStaticSmoothingParameters());
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
