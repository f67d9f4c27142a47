/*
 * Builds a least-squares objective over a constant input shift, searches it from many starting
 * points and can wrap the model with the shift found. Arguments are checked first, since guess
 * generation reads the sample's first row and the objective divides by its block size. Generating
 * the guesses also fills in the bounds that annealing uses, so it must come before the search.
 * Starting points run concurrently with optimizers of their own and update the shared best error
 * and bias under a mutex; the final refinement begins after they have finished. A failed model
 * evaluation travels as NaN through the error value, and finite checks discard that search's
 * result.
 */
#include "tarn/common/numerics/InputBiasSearch.h"

#include "tarn/common/numerics/AssortedUtilities.h"
#include "tarn/common/normalization/MapStdApplicator.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/model/ConjugateGradient1D.h"
#include "tarn/model/SimulatedAnnealing.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::Matrix;
using linalg::Vector;

constexpr double kEpsilon = 2.220446049250313e-16;

// Callers use this as a guard clause and rely on control not coming back.
[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// Gives, for example, "New bias found: [0.3, -0.2]"; an empty vector prints as "[]".
std::string bracketed(const char* head, const Vector& v) {
  qv::toolbox::text::ClassicStringStream out;
  out << head << "[";
  for (int64_t i = 0; i < v.size; ++i) out << (i ? ", " : "") << v[i];
  out << "]";
  return out.str();
}

// The mean squared error, summed over the outputs, of the model at the sample's inputs
// shifted by a bias, and its gradient by the bias. The points are cut into blocks that
// run as a parallel loop; each block keeps running means of its terms.
class BiasedModelMSE {
 public:
  // Aims at 32 blocks or more, rounds the block length up to a multiple of 8, and falls back to
  // one block when the sample is shorter than one and a half blocks. With 32 as the target, 10
  // points give a length of 8, but 20 < 24, so one block holds all 10; 12 points give blocks of 8
  // and 4. The sample must have points, or the block length becomes 0.
  BiasedModelMSE(const Matrix& X, const Matrix& F, const SomeFunction* model) : X_(X), F_(F), model_(model) {
    const int64_t m = X_.rows;
    const int64_t threads = std::max<int64_t>(2 * par::defaultThreadsNumber(), 32);
    int64_t rows = (m + threads - 1) / threads;
    rows = (rows + 7) / 8 * 8;
    block_ = (rows > 0 && 2 * m >= 3 * rows) ? rows : m;
  }

  double operator()(const Vector& bias) const { return evaluate(bias, nullptr); }
  double operator()(const Vector& bias, Vector& gradient) const { return evaluate(bias, &gradient); }

 private:
  // Each block writes only its own row of sums, so the loop needs no lock. The rows are added
  // serially in block order afterwards, which keeps the result independent of the order in which
  // blocks finish.
  double evaluate(const Vector& bias, Vector* gradient) const {
    const int64_t m = X_.rows, n = X_.cols, q = F_.cols;
    const int64_t blocks = (m + block_ - 1) / block_;
    // A block's row holds q squared-error means, followed, if a gradient is wanted, by q * n means
    // of residual times derivative, with input k of output j at q + j * n + k.
    const int64_t width = q + (gradient ? q * n : 0);
    std::vector<double> sums(static_cast<std::size_t>(blocks * width), 0.0);
    par::parallelFor(
        blocks,
        [&](int64_t first, int64_t last) {
          std::vector<double> x(static_cast<std::size_t>(n)), f(static_cast<std::size_t>(q)),
              g(gradient ? static_cast<std::size_t>(q * n) : 0);
          for (int64_t b = first; b < last; ++b) {
            double* mean = sums.data() + b * width;
            const int64_t begin = b * block_, end = std::min(m, begin + block_);
            for (int64_t p = begin; p < end; ++p) {
              for (int64_t k = 0; k < n; ++k) x[k] = X_(p, k) + bias[k];
              // A failed evaluation makes the residuals NaN, so the whole error, and the gradient
              // if requested, turns NaN instead of silently skipping the point.
              if (!model_->calc(x.data(), 1, f.data(), 1, gradient ? g.data() : nullptr, n, GradientFMajor))
                std::fill(f.begin(), f.end(), std::numeric_limits<double>::quiet_NaN());
              // The count includes the current point, so the first term replaces the initial zero.
              // Terms 4 and 10 give means 4 and then 4 + 6 / 2 = 7.
              const double count = static_cast<double>(p - begin + 1);
              for (int64_t j = 0; j < q; ++j) {
                const double r = f[j] - F_(p, j);
                mean[j] += (r * r - mean[j]) / count;
                if (gradient)
                  for (int64_t k = 0; k < n; ++k) {
                    double& a = mean[q + j * n + k];
                    a += (r * g[j * n + k] - a) / count;
                  }
              }
            }
            // Turns means back into sums so that a shorter last block gets its proper weight: a
            // mean of 7 over 2 points becomes 14.
            const double points = static_cast<double>(end - begin);
            for (int64_t t = 0; t < width; ++t) mean[t] *= points;
          }
        },
        par::planStaticParFor(blocks, block_ * (n + 1) * q));
    const double scale = 1.0 / static_cast<double>(m);
    double value = 0.0;
    for (int64_t j = 0; j < q; ++j) {
      double s = 0.0;
      for (int64_t b = 0; b < blocks; ++b) s += sums[b * width + j];
      value += s;
    }
    // The inputs are X + bias, so the derivative by a bias entry equals the model's derivative by
    // that input. The factor 2 comes from differentiating the squared residual.
    if (gradient)
      for (int64_t k = 0; k < n; ++k) {
        double s = 0.0;
        for (int64_t j = 0; j < q; ++j)
          for (int64_t b = 0; b < blocks; ++b) s += sums[b * width + q + j * n + k];
        (*gradient)[k] = 2.0 * scale * s;
      }
    return value * scale;
  }

  const Matrix X_;
  const Matrix F_;
  // Borrowed: the model must outlive this object and accept concurrent calc calls.
  const SomeFunction* model_;
  // Points per block; the last block may hold fewer.
  int64_t block_ = 0;
};

// A bound vector of n entries: one value spread, or n values as given.
Vector spread(const Vector& bound, int64_t n, const char* which) {
  // With n == 1 a single value already has the right length and takes the clone path below.
  if (bound.size == 1 && n != 1) return Vector(n, bound[0]);
  if (bound.size != n)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "Dimensionality of the bias %1% bounds vector (%2%) doesn't conform to the model "
                       "input size (%3%)") %
                   which % bound.size % n)
                      .str());
  return bound.clone();
}

// The initial guesses, one per row, inside the validated bounds.
Matrix generateInitialBiases(const Matrix& X, const FindModelInputBiasParameters& params, Vector& lower,
                             Vector& upper) {
  const int64_t n = X.cols;
  lower = params.lowerBounds.clone();
  upper = params.upperBounds.clone();
  // Only a missing bound is derived from the data; one that was given is kept. A column running
  // from 2 to 5 has range 3 and gets the bounds -3 and 3.
  if (lower.size == 0 || upper.size == 0) {
    Vector range(n, 0.0);
    for (int64_t k = 0; k < n; ++k) {
      double lo = X(0, k), hi = X(0, k);
      for (int64_t r = 1; r < X.rows; ++r) lo = std::min(lo, X(r, k)), hi = std::max(hi, X(r, k));
      range[k] = hi - lo;
    }
    if (lower.size == 0) {
      lower = Vector(n);
      for (int64_t k = 0; k < n; ++k) lower[k] = -range[k];
    }
    if (upper.size == 0) upper = range;
  }
  lower = spread(lower, n, "lower");
  upper = spread(upper, n, "upper");
  std::vector<int64_t> freeInputs;
  Vector width(n);
  for (int64_t k = 0; k < n; ++k) {
    // Swapping is done per input, after spreading, so one reversed pair does not affect the
    // others.
    if (lower[k] > upper[k]) std::swap(lower[k], upper[k]);
    width[k] = upper[k] - lower[k];
    if (width[k] > upper[k] * kEpsilon) freeInputs.push_back(k);
  }
  // Five guesses per input within limits: 2 inputs give 50, 30 give 150 and 200 give 500.
  const int64_t count = clamp(5 * n, 50, 500);
  const int64_t d = static_cast<int64_t>(freeInputs.size());
  // No rows means no starting points; the caller then goes straight to the refinement from the
  // zero bias.
  if (d == 0) return Matrix(0, n);
  LHSDesignOptions options;
  options.seed = params.seed;
  options.criterion = 1;
  options.iterations = 5;
  options.randomize = true;
  const Matrix design = generateLHS(count, d, &options);
  // When d == n, design column f belongs to input f, so each entry below is computed only from the
  // entry at its own position. That holds even if both matrices share storage.
  Matrix guesses = d == n ? design : Matrix(count, n);
  par::parallelFor(
      count,
      [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) {
          // The design has no column for inputs left out of freeInputs, so every entry first gets
          // the midpoint of its bounds and the sampled ones are then overwritten.
          if (d != n)
            for (int64_t k = 0; k < n; ++k) guesses(i, k) = 0.5 * (lower[k] + upper[k]);
          for (int64_t f = 0; f < d; ++f) {
            const int64_t k = freeInputs[static_cast<std::size_t>(f)];
            // Maps a design value onto the bounds: lower -1, width 2 and value 0.25 give -0.5.
            guesses(i, k) = lower[k] + width[k] * design(i, f);
          }
        }
      },
      par::planStaticParFor(count, n));
  return guesses;
}

}  // namespace

Vector findModelInputBias(const Matrix& X, const Matrix& F, const SomeFunction& model,
                          const FindModelInputBiasParameters& params) {
  if (model.sizeX() != X.cols)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "Dimensionality of the input (X) learning sample (%1%) doesn't conform to the model "
                       "input size (%2%)") %
                   X.cols % model.sizeX())
                      .str());
  if (model.sizeF() != F.cols)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "Dimensionality of the output (F) learning sample (%1%) doesn't conform to the "
                       "model output size (%2%)") %
                   F.cols % model.sizeF())
                      .str());
  if (X.rows != F.rows)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "The number of vectors in the input (X) and the output (F) samples are different: "
                       "%1% != %2%") %
                   X.rows % F.rows)
                      .str());
  if (params.accelerationLevel < 1 || params.accelerationLevel > 5)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "Invalid acceleration level given: %1% (valid acceleration range is [1, 5])") %
                   params.accelerationLevel)
                      .str());
  // Must precede guess generation and the objective, which both need at least one row.
  if (X.rows == 0) wrongArgument("The learning sample holds no points");

  const int64_t m = X.rows, n = X.cols;
  // Both limits follow the sample size: 16 points give 16 and 20, while 1000 points give 50 and
  // 100.
  const int localLimit = static_cast<int>(clamp(m, 10, 50));
  const int finalLimit = static_cast<int>(clamp(m, 20, 100));
  Vector lower, upper;
  Matrix guesses = generateInitialBiases(X, params, lower, upper);

  const BiasedModelMSE objective(X, F, &model);
  const SimulatedAnnealing::Objective value = [&objective](const Vector& b) { return objective(b); };
  const ConjugateGradient1D::Objective withGradient = [&objective](const Vector& b, Vector& g) {
    return objective(b, g);
  };
  const std::string label = "MSE of biased " + (params.name.empty() ? std::string("model") : params.name);
  vex::qx::ILog* log = params.logger.get();

  // The unshifted model is the baseline: a guess must have a strictly lower error to replace the
  // zero bias.
  Vector bias(n, 0.0);
  double best = objective(bias);
  std::mutex mutex;
  const int64_t count = guesses.rows;
  par::iterateOver(
      count,
      [&](int64_t i) {
        SimulatedAnnealing annealing(10, 0, params.seed);
        annealing.objectiveName = label;
        // Acceleration is capped at 3 here but not in the final refinement: level 5 runs these
        // searches at 3 and the refinement at 5.
        ConjugateGradient1D local(localLimit, std::max((localLimit + 2) / 3, 1), std::min(params.accelerationLevel, 3));
        local.objectiveName = label;
        // Called from several workers at once and outside the mutex, so the logger must accept
        // concurrent calls.
        if (log)
          log->log(
              vex::qx::ILog::Debug,
              (qv::toolbox::text::classicFormat("Searching bias using initial guess #%1% of %2%...") % (i + 1) % count)
                  .str()
                  .c_str());
        Vector x(n, guesses.rowPtr(i), 1);
        annealing.minimize(value, x, lower, upper);
        // Continues from the point annealing left in x. The empty bounds let it leave the box, so
        // the result may lie outside the given limits.
        const double v = local.minimize(withGradient, x, ConjugateGradient1D::Callback(), Vector(), Vector());
        if (!std::isfinite(v)) return;
        bool improved = false;
        {
          // Comparison and both assignments share one lock, so best and bias always belong to the
          // same guess. On equal errors the one stored first stays.
          std::lock_guard<std::mutex> lock(mutex);
          if (v < best) {
            best = v;
            bias = x.clone();
            improved = true;
          }
        }
        if (improved && log) log->log(vex::qx::ILog::Debug, bracketed("New bias found: ", x).c_str());
      },
      par::AnyDomain);

  ConjugateGradient1D refinement(finalLimit, std::max((finalLimit + 2) / 3, 1), params.accelerationLevel);
  refinement.objectiveName = label;
  refinement.log = params.logger;
  // Works on a clone because minimize changes its argument, and the unrefined bias must survive if
  // the result is rejected.
  Vector refined = bias.clone();
  // A result that is not finite is dropped. With a best error of 0.5, a refined 0.5 is accepted
  // and 0.6 is not; if the best error is not finite, any finite result wins.
  const double v = refinement.minimize(withGradient, refined, ConjugateGradient1D::Callback(), Vector(), Vector());
  // The refinement replaces the best bias only when it is at least as good.
  if (std::isfinite(v) && !(std::isfinite(best) && v > best)) bias = refined;
  if (log) log->log(vex::qx::ILog::Debug, bracketed("The bias found is: ", bias).c_str());
  return bias;
}

// Expresses the shift as input normalization: subtracting a mean of -b and dividing by 1 yields x
// + b. For b = 0.3, the input 0.25 reaches the model as 0.55. Outputs pass through an identity
// normalizer, and the result is built on a clone, not on the caller's model.
SomeFunction* createInputBiasedModel(const Matrix& X, const Matrix& F, const SomeFunction& model,
                                     const FindModelInputBiasParameters& params) {
  const Vector bias = findModelInputBias(X, F, model, params);
  Vector mean(bias.size), deviation(bias.size, 1.0);
  for (int64_t k = 0; k < bias.size; ++k) mean[k] = -bias[k];
  auto input = std::make_shared<StdDataNormalizer>();
  input->initialize(mean, deviation);
  const std::shared_ptr<StdDataNormalizer> output(StdDataNormalizer::identity(model.sizeF()));
  const std::shared_ptr<SomeFunction> copy(model.clone());
  return MapStdApplicator::create(copy, input, output);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
