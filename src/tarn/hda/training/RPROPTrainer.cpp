// Resilient propagation: gradient signs from block means of per-point gradients, the
// step-size rules with and without sign-flip suppression, and the result reports.

#include "tarn/hda/training/RPROPTrainer.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "linalg/ScaledSquares.h"
#include "linalg/YMajorPseudoJacobCollector.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/hda/training/RBFCollectionFactory.h"
#include "tarn/hda/training/LinearRegressionTrainer.h"
#include "tarn/hda/training/TrainReports.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/Random.h"
#include "tarn/train/framework/HDAOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Points per gradient block. The block layout depends on the sample size alone and not on the
// thread count, so changing this value changes how the sums are rounded.
constexpr int64_t kBlockSize = 128;
// A gradient component no larger than this in magnitude gets sign 0 and does not move its
// parameter.
constexpr double kSignThreshold = 2.220446049250313e-16;

// Multiplies the entries of a vector by what arrives for their columns; rows are ignored.
class SparseVectorScaler : public linalg::SparseBlockMatrixCallback {
 public:
  // The caller fills v with one factor per parameter, and the Jacobian then multiplies each by its
  // derivative in place, so no dense Jacobian is stored. This relies on every parameter column
  // arriving exactly once: a second value for a column would multiply again, and a column that
  // never arrives would keep its bare factor.
  SparseVectorScaler(double* v, int64_t n) : v_(v), n_(n) {}
  int64_t rows() override { return 1; }
  int64_t cols() override { return n_; }
  void processBlock(int64_t, int64_t colOffset, int64_t blockRows, int64_t blockCols, const double* data,
                    int64_t ld) override {
    for (int64_t i = 0; i < blockRows; ++i)
      for (int64_t t = 0; t < blockCols; ++t) v_[colOffset + t] *= data[i * ld + t];
  }
  void processElement(int64_t, int64_t col, double value) override { v_[col] *= value; }

 private:
  double* v_;
  int64_t n_;
};

// Null when the design has no tunable parameters interface; the callers that only need a count
// treat that as zero parameters.
SomeFunctionTunableParameters* tunable(const BasicApproximator& approximator) {
  return dynamic_cast<SomeFunctionTunableParameters*>(approximator.regressors().get());
}

}  // namespace

PhaseReporter::PhaseReporter(const std::shared_ptr<ProgressCallback>& progress, double interval)
    : log_(progress ? progress->rootLog() : nullptr),
      sink_(progress ? progress->rootProgress() : nullptr),
      interval_(interval),
      last_(std::chrono::steady_clock::now()) {}

// The log gets a line for every iteration, while the status display is throttled to one update per
// interval_ seconds. With an interval of 5, calls at 0, 3 and 6 seconds update the status at 0 and
// 6.
void PhaseReporter::iteration(int number, const std::string& process, double error, double best) {
  if (!log_ && !sink_) return;
  // The placeholders are numbered, so the arguments follow their numbers and not their places in
  // the text: the process name is third but printed second.
  const std::string text =
      (qv::toolbox::text::classicFormat("iter. %1$d %3$s | error: %2$.8g (%4$.8g)") % number % error % process % best)
          .str();
  if (log_) log_->log(vex::qx::ILog::Debug, text.c_str());
  if (!sink_) return;
  const auto now = std::chrono::steady_clock::now();
  // first_ lets the first iteration through whatever the interval, since last_ starts at
  // construction time.
  if (first_ || std::chrono::duration<double>(now - last_).count() >= interval_) {
    sink_->setStatus(text.c_str());
    last_ = now;
    first_ = false;
  }
}

// The failure text, when there is one, goes out as a warning ahead of the ordinary report; the
// status display is left as the last iteration set it.
void PhaseReporter::finish(const std::string& failure, const std::string& report) {
  if (!log_) return;
  if (!failure.empty()) log_->log(vex::qx::ILog::Warn, failure.c_str());
  log_->log(vex::qx::ILog::Debug, report.c_str());
}

std::string phaseFailure(const char* phase, const std::exception& e) {
  const std::string what = e.what();
  return what.empty() ? std::string(phase) : std::string(phase) + ": " + what;
}

// All option fields read problem_.options, so problem_ has to be initialised before them. Both
// subsamples must be conformed and the inputs as wide as the approximator expects, because the
// gradient loop indexes rows without further checks.
RPROPTrainer::RPROPTrainer(const ApproximationProblemDefinition& problem, BasicApproximator& approximator)
    : problem_(problem),
      approximator_(approximator),
      useIRPROP_(hda_options::RPROPiRPROP.readAndValidate(problem_.options)),
      maxDelta_(hda_options::RPROPMaxDelta.readAndValidate(problem_.options)),
      deltaIncFactor_(hda_options::RPROPDeltaIncFactor.readAndValidate(problem_.options)),
      deltaDecFactor_(hda_options::RPROPDeltaDecFactor.readAndValidate(problem_.options)),
      delta0_(hda_options::RPROPDelta0.readAndValidate(problem_.options)),
      maximalSampleSize_(hda_options::RPROPMaximalSampleSize.readAndValidate(problem_.options)) {
  if (!conformedSubsample(problem_.samples.trainSample) || !conformedSubsample(problem_.samples.testSample))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Unconformed train dataset"));
  if (problem_.samples.wholeSample.inputs.cols != approximator_.sizeX()) QV_THROW(linalg::UnconformedDimensions());
}

RPROPTrainer::~RPROPTrainer() = default;

// Must run before the first iterate(), which compares new signs with the ones computed here. No
// parameter moves in between, so the first iterate() normally sees equal signs and begins by
// enlarging the steps.
void RPROPTrainer::initialize() {
  const SomeFunctionTunableParameters* t = tunable(approximator_);
  const int64_t n = t ? t->tunableParametersCount() : 0;
  const double r = hda_options::RPROPStochasticCoordinateDescentRatio.readAndValidate(problem_.options);
  // Rounds to the nearest count but never below one: 10 parameters at ratio 0.25 give 3, and 3 at
  // ratio 0.1 give 1. A ratio outside (0, 1) selects all parameters.
  coordinatesPerIteration_ =
      (r > 0.0 && r < 1.0) ? std::max<int64_t>(1, static_cast<int64_t>(std::floor(static_cast<double>(n) * r + 0.5)))
                           : n;
  // Of these four vectors only steps_ carries delta0_ into the updates; the sign vectors are sized
  // here and overwritten before they are used.
  rawSigns_ = Vector(n, delta0_);
  currentSigns_ = Vector(n, delta0_);
  previousSigns_ = Vector(n, delta0_);
  steps_ = Vector(n, delta0_);
  calculateGradientSigns();
}

// Finds which basis function each parameter belongs to by evaluating the Jacobian once at the
// origin and keeping only the row index of each column. The result is then used for all points, so
// the ownership must not depend on the input. A parameter whose column never arrives keeps -1.
std::vector<int64_t> parameterOwners(const BasicApproximator& approximator) {
  const SomeFunction& inner = *approximator.regressors();
  const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(&inner);
  const int64_t n = t ? t->tunableParametersCount() : 0;
  std::vector<int64_t> owner(static_cast<std::size_t>(n), -1);
  if (n == 0) return owner;
  std::vector<double> values(static_cast<std::size_t>(n)), zero(static_cast<std::size_t>(inner.sizeX()), 0.0);
  YMajorPseudoJacobCollector collector(inner.sizeF(), n, values.data(), 1, owner.data(), 1, true);
  t->calculateParametersJacobian(zero.data(), 1, collector, GradientFMajor, nullptr, 0);
  return owner;
}

// Column k of the result is the output weight column of the basis function that owns parameter k.
// With owners {0, 0, 1} the columns are W0, W0, W1; a parameter without an owner gets zeros and so
// no gradient.
Matrix RPROPTrainer::collectOutputWeights() const {
  const std::vector<int64_t> owner = parameterOwners(approximator_);
  const int64_t n = static_cast<int64_t>(owner.size()), ny = approximator_.sizeF();
  const Matrix& W = approximator_.weights();
  Matrix P(ny, n);
  for (int64_t j = 0; j < ny; ++j)
    for (int64_t k = 0; k < n; ++k) {
      const int64_t b = owner[static_cast<std::size_t>(k)];
      P(j, k) = b < 0 ? 0.0 : W(j, b);
    }
  return P;
}

// True when blocks alone cannot occupy the threads and the work is large enough to pay for
// spreading. With 8 threads, 300 points make only 3 blocks, so points are dealt out instead.
bool spreadsPointTerms(int64_t count, int64_t pointCost, int64_t blocks) {
  return blocks < ::qv::toolbox::parallel::maxThreads() && count * pointCost >= linalg::details::kSerialWork;
}

void spreadPointTerms(int64_t count, int64_t n, int64_t blocks, int64_t pointCost, int64_t blockCost,
                      const std::function<void(int64_t, int64_t)>& points,
                      const std::function<void(int64_t, int64_t, int64_t)>& reduce) {
  // Both counts round up: 20 points make the pieces [0, 8), [8, 16) and [16, 20). The second loop
  // reads what the first wrote, so the two cannot be merged.
  constexpr int64_t kPoints = 8, kColumns = 64;
  const int64_t pieces = (count + kPoints - 1) / kPoints, columns = (n + kColumns - 1) / kColumns;
  linalg::details::parallelFor(
      pieces,
      [&](int64_t b, int64_t e) { points(b * kPoints, std::min(count, e * kPoints)); },
      linalg::details::planStatic(pieces, kPoints * pointCost));
  linalg::details::parallelFor(
      blocks * columns,
      [&](int64_t b, int64_t e) {
        // An item encodes a block and a column piece. For n = 100 there are 2 pieces per block, so
        // item 3 is block 1 with columns [64, 100). Items never overlap, so the threads write to
        // separate parts of the means.
        for (int64_t item = b; item < e; ++item) {
          const int64_t c0 = (item % columns) * kColumns;
          reduce(item / columns, c0, std::min(n, c0 + kColumns));
        }
      },
      linalg::details::planStatic(blocks * columns, blockCost * kColumns));
}

// Gradient of the mean over points of the squared residuals summed over outputs, with the output
// weights and bias held fixed. It is zero for an empty sample or no parameters. The reference cast
// throws for a design without the tunable interface, so calculateGradientSigns() checks the count
// first.
Vector RPROPTrainer::calculateGradient() {
  const SomeFunction& inner = *approximator_.regressors();
  const auto& t = dynamic_cast<const SomeFunctionTunableParameters&>(inner);
  const int64_t n = t.tunableParametersCount();
  Vector G(n, 0.0);
  if (n == 0) return G;
  const Matrix P = collectOutputWeights();
  const Sample& s = problem_.samples.trainSample;
  int64_t m = s.inputs.rows;
  // A positive limit takes the first rows of the training sample, not a random subset; zero or
  // less means no limit.
  if (maximalSampleSize_ > 0 && maximalSampleSize_ < m) m = maximalSampleSize_;
  if (m == 0) return G;
  // 300 points give g = 128 and 3 blocks, the last of 44 points; 100 points give a single block of
  // 100.
  const int64_t g = std::min(m, kBlockSize), blocks = (m + g - 1) / g;
  const int64_t p = inner.sizeF(), ny = approximator_.sizeF();
  const Matrix& W = approximator_.weights();
  const Vector& b = approximator_.bias();
  // Basis values supplied from outside replace the evaluation of each point. They must belong to
  // the current parameters, as only the shape is checked here; too few rows or a wrong column
  // count falls back to computing them.
  const Matrix* values = valueSource_ ? valueSource_() : nullptr;
  if (values && (values->rows < m || values->cols != p)) values = nullptr;
  Matrix means(blocks, n);
  // The terms of point i into a (n values): the residuals weighted by the output weights
  // of each parameter's basis function, times the derivative of that function.
  const auto pointTerms = [&](int64_t i, std::vector<double>& phi, std::vector<double>& r, double* a) {
    const double* x = s.inputs.rowPtr(i);
    phi[static_cast<std::size_t>(p)] = 1.0;
    if (values)
      std::copy(values->rowPtr(i), values->rowPtr(i) + p, phi.begin());
    else
      inner.calc(x, 1, phi.data(), 1, nullptr, 0, GradientFMajor);
    for (int64_t j = 0; j < ny; ++j) {
      double f = 0.0;
      for (int64_t c = 0; c < p; ++c) f += W(j, c) * phi[static_cast<std::size_t>(c)];
      // Prediction minus target, so a positive gradient means that raising the parameter raises
      // the error, and update() subtracts.
      r[static_cast<std::size_t>(j)] = f + b[j] - s.outputs(i, j);
    }
    std::fill(a, a + n, 0.0);
    for (int64_t j = 0; j < ny; ++j) {
      const double rj = r[static_cast<std::size_t>(j)];
      if (rj == 0.0) continue;
      for (int64_t k = 0; k < n; ++k) a[k] += rj * P(j, k);
    }
    SparseVectorScaler scaler(a, n);
    // The scaler turns each weighted residual sum in a into the full gradient term, so a must be
    // complete before this call. Passing phi lets the Jacobian use the basis values already at
    // hand.
    t.calculateParametersJacobian(x, 1, scaler, GradientFMajor, phi.data(), 1);
  };
  // The running mean of a block in point order, one column after another of [c0, c1).
  const auto addToMean = [&](int64_t i, int64_t first, const double* a, double* mean, int64_t c0, int64_t c1) {
    // For terms 4 and 10 the mean goes from 4 to 4 + (10 - 4) / 2 = 7. The points of a block must
    // come in order from first, since the count is derived from the index.
    const double count = static_cast<double>(i - first + 1);
    if (i == first)
      std::copy(a + c0, a + c1, mean + c0);
    else
      for (int64_t k = c0; k < c1; ++k) mean[k] += (a[k] - mean[k]) / count;
  };
  const int64_t pointCost = (p + n) * std::max<int64_t>(1, s.inputs.cols);
  if (!spreadsPointTerms(m, pointCost, blocks)) {
    // Each block's running mean in point order, one block per item: the same values however
    // the blocks are dealt to the threads.
    linalg::details::parallelFor(
        blocks,
        [&](int64_t begin, int64_t end) {
          std::vector<double> phi(static_cast<std::size_t>(p + 1)), a(static_cast<std::size_t>(n)),
              r(static_cast<std::size_t>(ny));
          for (int64_t q = begin; q < end; ++q) {
            const int64_t first = q * g, last = std::min(m, first + g);
            for (int64_t i = first; i < last; ++i) {
              pointTerms(i, phi, r, a.data());
              addToMean(i, first, a.data(), means.rowPtr(q), 0, n);
            }
          }
        },
        linalg::details::planStatic(blocks, g * pointCost));
  } else {
    // Fewer blocks than threads: the terms of every point side by side, then the running
    // means of the blocks, by pieces of columns: each mean sees the same terms in the same
    // order as above.
    if (terms_.rows != m || terms_.cols != n) terms_ = Matrix(m, n);
    // terms_ is kept between calls and reallocated only when its shape changes. Old contents do no
    // harm because pointTerms fills every row before the reduction reads it.
    spreadPointTerms(
        m, n, blocks, pointCost, g,
        [&](int64_t begin, int64_t end) {
          std::vector<double> phi(static_cast<std::size_t>(p + 1)), r(static_cast<std::size_t>(ny));
          for (int64_t i = begin; i < end; ++i) pointTerms(i, phi, r, terms_.rowPtr(i));
        },
        [&](int64_t q, int64_t c0, int64_t c1) {
          const int64_t first = q * g, last = std::min(m, first + g);
          for (int64_t i = first; i < last; ++i) addToMean(i, first, terms_.rowPtr(i), means.rowPtr(q), c0, c1);
        });
  }
  // The last (possibly shorter) block first, then the full ones in a random order.
  const int64_t lastBlock = blocks - 1;
  // Blocks are merged by size. For 300 points c runs 44, 172, 300 and the shares are 128/172 and
  // 128/300, which leaves final weights of 44/300, 128/300 and 128/300. The random order therefore
  // affects only rounding, but it draws from the problem's generator, so dropping it would shift
  // every later draw.
  double c = static_cast<double>(m - lastBlock * g);
  for (int64_t k = 0; k < n; ++k) G[k] = means(lastBlock, k);
  if (lastBlock > 0) {
    const linalg::IndexVector order = randomPermutation(lastBlock, *problem_.generator);
    for (int64_t e = 0; e < lastBlock; ++e) {
      const int64_t q = order[e];
      c += static_cast<double>(g);
      const double share = static_cast<double>(g) / c;
      for (int64_t k = 0; k < n; ++k) G[k] += share * (means(q, k) - G[k]);
    }
  }
  // The factor from differentiating the square, left out of the point terms.
  for (int64_t k = 0; k < n; ++k) G[k] *= 2.0;
  return G;
}

void RPROPTrainer::calculateGradientSigns() {
  const SomeFunctionTunableParameters* t = tunable(approximator_);
  const int64_t n = t ? t->tunableParametersCount() : 0;
  rawSigns_ = Vector(n, 0.0);
  if (n == 0) return;
  const Vector G = calculateGradient();
  // A NaN component fails both comparisons and gets sign 0, so its parameter stays where it is.
  for (int64_t k = 0; k < n; ++k) rawSigns_[k] = G[k] > kSignThreshold ? 1.0 : (G[k] < -kSignThreshold ? -1.0 : 0.0);
  // A separate copy, because update() may zero entries of currentSigns_ while correctionNorm()
  // still needs the raw signs.
  currentSigns_ = rawSigns_.clone();
}

// Adapts the step of one parameter, then moves against its gradient sign. With factors 0.5 and
// 1.2, a step of 0.1 becomes 0.05 after a sign flip and 0.12 after a repeated sign, capped at
// maxDelta_; if either sign is zero the step stays.
void RPROPTrainer::update(int64_t k, double* theta) {
  const double x = previousSigns_[k] * currentSigns_[k];
  if (x < 0.0) {
    steps_[k] *= deltaDecFactor_;
    // The zeroed sign suppresses the move now and also makes the product zero in the next
    // iteration, so the shrunken step is used once before it can change again. Without this option
    // the parameter moves at once in the new direction.
    if (useIRPROP_) currentSigns_[k] = 0.0;
  } else if (x > 0.0) {
    steps_[k] = std::min(steps_[k] * deltaIncFactor_, maxDelta_);
  }
  theta[k] -= currentSigns_[k] * steps_[k];
}

// One step on the inner parameters only. The output weights still fit the old basis functions
// afterwards, so the caller has to refit them.
bool RPROPTrainer::iterate() {
  // Has to come before the new signs are computed, which replace currentSigns_.
  previousSigns_ = currentSigns_.clone();
  calculateGradientSigns();
  const int64_t n = rawSigns_.size;
  bool moving = false;
  for (int64_t k = 0; k < n && !moving; ++k) moving = currentSigns_[k] != 0.0 || previousSigns_[k] != 0.0;
  // Stops only when both the old and the new signs are all zero. With no parameters the loop finds
  // nothing either, so the dereference below is reached only with a tunable design.
  if (!moving) return false;
  SomeFunctionTunableParameters& t = *tunable(approximator_);
  std::vector<double> theta(static_cast<std::size_t>(n));
  t.readAllParameters(theta.data(), 1);
  if (coordinatesPerIteration_ > 0 && coordinatesPerIteration_ < n) {
    // The head of a permutation gives distinct parameters, so none is updated twice. The others
    // keep their value and step size, yet their new signs still become the previous ones next
    // time.
    const linalg::IndexVector order = randomPermutation(n, *problem_.generator);
    for (int64_t e = 0; e < coordinatesPerIteration_; ++e) update(order[e], theta.data());
  } else {
    for (int64_t k = 0; k < n; ++k) update(k, theta.data());
  }
  t.writeAllParameters(theta.data(), 1);
  return true;
}

// Root mean square of the step sizes over parameters with a nonzero raw sign: steps 3 and 4 give 5
// / sqrt(2), about 3.54. Using raw signs keeps parameters counted when a flip suppressed their
// move. The scaled sum s * sqrt(q) avoids overflow in the squares.
double RPROPTrainer::correctionNorm() const {
  double s = 0.0, q = 1.0;
  int64_t count = 0;
  for (int64_t k = 0; k < rawSigns_.size; ++k) {
    if (rawSigns_[k] == 0.0) continue;
    ++count;
    const double a = std::fabs(steps_[k]);
    if (a != 0.0) linalg::details::foldScaledSquare(a, s, q);
  }
  if (count == 0 || s == 0.0) return 0.0;
  return s * std::sqrt(q) / std::sqrt(static_cast<double>(count));
}

// Alternates a step on the inner parameters with a refit of the output weights and judges each
// model by its validation error. However the loop ends, even by an exception, the best model seen
// is put back before the final error is reported.
int LinearRegressionTrainer::trainRPROP(int tuneWidthsFirst, toolbox::options::OptionsMap& outputs) {
  namespace to = training_options;
  const toolbox::options::OptionsMap& options = problem_.options;
  const double interval = hda_options::RPROPProgressReportsTimeout.readAndValidate(options);
  const int maxIterations = hda_options::RPROPMaxIterations.readAndValidate(options);
  const int maxFailures = RPROPTrainer::readMaxConsequentFailures(options);
  const double goal = scaleGoalError(hda_options::GoalError.readAndValidate(options), problem_);
  const int firstIteration = hda_options::RPROPFirstIterationNumber.readAndValidate(options);
  const std::string process = hda_options::RPROPTrainProcessName.readAndValidate(options);
  const double minCorrection = readMinOPADelta(options);
  LearningSpeedMonitor monitor(readMinOPALearningSpeed(options), 30);
  PhaseReporter reporter(problem_.progress, interval);

  BasicApproximator& model = view();
  const auto* inner = dynamic_cast<const SomeFunctionTunableParameters*>(design_.get());
  // The model is left untouched here, and one iteration is reported although none was run.
  if (!inner || inner->tunableParametersCount() == 0) {
    const double finalError = reportedValidationError();
    outputs[to::RPROPTrainOptimalError.name()] = toolbox::options::OptionValue(finalError);
    outputs[to::RPROPTrainIterationsPerformed.name()] = toolbox::options::OptionValue(1);
    reporter.finish(std::string(), RPROPTrainer::ReportTrainResult(RPROPTrainer::NothingToTune, options, finalError));
    return RPROPTrainer::NothingToTune;
  }

  // The target error type and regularization level are saved with the parameters, since they
  // describe the same fit. Taking the snapshot before the try block means an early exception
  // restores the model as it came in.
  TargetErrorType bestType = targetErrorType_;
  double bestLevel = regularizationLevel_;
  std::vector<double> bestParameters(static_cast<std::size_t>(model.tunableParametersCount()));
  model.readAllParameters(bestParameters.data(), 1);
  int result = RPROPTrainer::InternalError;
  int i = 1;
  std::string failure;
  try {
    double best = calculateCurrentError(Validation);
    outputs[to::RPROPTrainIterationsPerformed.name()] = toolbox::options::OptionValue(0);
    outputs[to::RPROPTrainOptimalError.name()] = toolbox::options::OptionValue(best);
    const RBFCollection* rbf = findRBFCollection(design_.get());
    // Copying a Vector shares its storage, and clone() is what detaches it, so the adjusted widths
    // land in the collection itself. The result tells whether any width changed. Call it only when
    // rbf is not null.
    const auto adjustWidths = [&]() {
      linalg::Vector widths = rbf->widths();
      return RBFCollectionFactory::adjustKernelWidths(problem_.samples.trainSample.inputs, rbf->centres(), widths);
    };
    RPROPTrainer rprop(problem_, model);
    rprop.setValueSource([this]() { return currentTrainValues(); });
    rprop.initialize();
    int failures = 0;
    for (;; ++i) {
      // Checked before the step, so a limit of 25 runs 25 iterations and leaves i at 26, which is
      // the count reported. The other exits report the iteration they happened in.
      if (i > maxIterations) {
        result = RPROPTrainer::IterationLimit;
        break;
      }
      if (!rprop.iterate()) {
        result = RPROPTrainer::SlowLearning;
        break;
      }
      // Any width change makes the fitted output weights stale. Adjusting first needs one refit;
      // adjusting afterwards needs a second one, but only if a width moved. In that case
      // trainError is still the error of the first refit.
      if (tuneWidthsFirst && rbf) adjustWidths();
      const double trainError = refit();
      if (!tuneWidthsFirst && rbf && adjustWidths()) refit();
      const double current = calculateCurrentError(Validation);
      reporter.iteration(firstIteration + i, process, current, std::min(current, best));
      // Only a strict decrease counts as success; an equal or NaN error is a failure. Failures
      // must be consecutive, so with a limit of 1 the first iteration without improvement ends the
      // loop.
      if (current < best) {
        model.readAllParameters(bestParameters.data(), 1);
        best = current;
        bestType = targetErrorType_;
        bestLevel = regularizationLevel_;
        // The goal is tested only on an improvement, so a starting model already below it does not
        // end the phase by itself.
        if (best < goal) {
          result = RPROPTrainer::GoalReached;
          break;
        }
        failures = 0;
      } else if (++failures >= maxFailures) {
        result = RPROPTrainer::FailureLimit;
        break;
      }
      // The monitor follows the training error, while the best model is chosen by the validation
      // error. These later checks run after the model has been recorded, so stopping here loses no
      // improvement.
      if (!monitor.push(trainError)) {
        result = RPROPTrainer::SlowLearning;
        break;
      }
      if (rprop.correctionNorm() < minCorrection) {
        result = RPROPTrainer::SmallCorrection;
        break;
      }
      if (problem_.progress && !problem_.progress->watch(false)) {
        result = problem_.progress->interrupted() ? RPROPTrainer::StoppedByUser : RPROPTrainer::Timeout;
        break;
      }
    }
  } catch (const std::exception& e) {
    result = RPROPTrainer::InternalError;
    failure = phaseFailure("RPROP algorithm aborted", e);
  }
  // Parameters, error type and level go back together before the final error is computed, so the
  // reported value belongs to the restored model and not to the last one tried.
  model.writeAllParameters(bestParameters.data(), 1);
  targetErrorType_ = bestType;
  regularizationLevel_ = bestLevel;
  const double finalError = reportedValidationError();
  outputs[to::RPROPTrainOptimalError.name()] = toolbox::options::OptionValue(finalError);
  outputs[to::RPROPTrainIterationsPerformed.name()] = toolbox::options::OptionValue(i);
  reporter.finish(failure, RPROPTrainer::ReportTrainResult(result, options, finalError));
  return result;
}

// Zero means not set for this phase and falls back to the general failure limit.
int RPROPTrainer::readMaxConsequentFailures(const toolbox::options::OptionsMap& options) {
  const int value = hda_options::RPROPMaxConsequentFailures.readAndValidate(options);
  return value != 0 ? value : hda_options::MaxConsequentFailures.readAndValidate(options);
}

// Writes the text for results that are not specific to one algorithm. Returns false and leaves
// text untouched for other codes.
bool reportCommonTrainResult(int result, int maxIterations, int maxFailures, double goal, double finalError,
                             std::string& text) {
  switch (result) {
    case RPROPTrainer::StoppedByUser:
      text = "Training is aborted";
      return true;
    case RPROPTrainer::Timeout:
      text = "Aborted by timeout";
      return true;
    case RPROPTrainer::IterationLimit:
      text = (qv::toolbox::text::classicFormat("Iterating aborted because maximal number of iterations (%d) achieved") %
              maxIterations)
                 .str();
      return true;
    case RPROPTrainer::FailureLimit:
      text = (qv::toolbox::text::classicFormat(
                  "Iterating aborted because maximal number of failures (%d) achieved | optimal RMSE/Std "
                  "for the test dataset is %-15g") %
              maxFailures % finalError)
                 .str();
      return true;
    case RPROPTrainer::GoalReached:
      text = (qv::toolbox::text::classicFormat(
                  "Iterating aborted because RMSE/Std for the test dataset %g isn't greater than goal "
                  "error %g") %
              finalError % goal)
                 .str();
      return true;
    case RPROPTrainer::NothingToTune:
      text = (qv::toolbox::text::classicFormat(
                  "Iterating aborted because there are no internal parameters to tune. Train error is %-15g") %
              finalError)
                 .str();
      return true;
    default:
      return false;
  }
}

std::string RPROPTrainer::ReportTrainResult(int result, const toolbox::options::OptionsMap& options,
                                            double finalError) {
  std::string text;
  // Relies on the shared codes lying contiguously between these two enumerators. The returned flag
  // is ignored, so a code added inside the range needs a case above or its report comes back
  // empty.
  if (result >= StoppedByUser && result <= NothingToTune) {
    reportCommonTrainResult(result, hda_options::RPROPMaxIterations.readAndValidate(options),
                            readMaxConsequentFailures(options), hda_options::GoalError.readAndValidate(options),
                            finalError, text);
    return text;
  }
  switch (result) {
    case SlowLearning:
      return "The average decrease of approximation error during the iterations is below the specified threshold";
    case InternalError:
      return "Internal algorithm error";
    case SmallCorrection:
      return "The norm of the function's parameters correction is below the specified threshold";
    default: {
      ex::UnknownEnumerator e;
      QV_THROW(e << ex::ErrName("internal RPROP model training result") << ex::ErrValue(std::to_string(result)));
    }
  }
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
