/*
 * Chooses a penalty ratio and strength for each output by cross-validation, then fits the linear
 * coefficients on all rows. optimize() drives a Worker through init(), fit() and fillParameters()
 * in that order: init() prepares the data and the alpha grids, fit() averages the fold errors over
 * those grids, picks the minimum and ends in refit(). The data matrices are shared by the parallel
 * tasks, so they change only between parallel loops, when the next validation block is swapped to
 * the front. Rows stay centred and weight-scaled to the end, which is why intercepts are rebuilt
 * from separately kept means.
 */
#include "tarn/hda/training/ElasticNetCV.h"

#include "linalg/Kernels.h"
#include "tarn/codegen/Literals.h"
#include "tarn/hda/DesignMatrix.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/model/TrainingHelpers.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/RSMOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <boost/random/mersenne_twister.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

[[noreturn]] void throwOverflowError(bool weighted);

namespace HDA2 {
namespace ElasticNetCV {

namespace ex = qv::toolbox::exception;
namespace la = linalg;
namespace opt = qv::toolbox::options;
namespace ro = rsm_options;
using la::Matrix;
using la::Vector;

namespace {

// Marks the error of a validation block whose weights vanish, and is the starting value of the
// search for the best error, so a search that finds nothing finite is recognisable afterwards.
const double kInfinity = std::numeric_limits<double>::infinity();

// Moves u towards zero by a and stops at zero: with a = 1, u = 3 gives 2, u = -3 gives -2 and u =
// 0.5 gives 0. This is what makes coefficients exactly zero.
double softThreshold(double u, double a) {
  const double s = u > 0 ? 1.0 : (u < 0 ? -1.0 : 0.0);
  return s * std::max(std::fabs(u) - a, 0.0);
}

std::vector<double> sortedUnique(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Coordinates of a sweep: cyclic, or drawn uniformly by a seeded generator.
class CoordinateOrder {
 public:
  // The 32-bit range of the generator is cut into p equal buckets; the fallback of 1 only avoids a
  // division by zero when p is not positive. A null seed selects the cyclic order.
  CoordinateOrder(int64_t p, const uint32_t* seed)
      : p_(p), bucket_(p > 0 ? (uint64_t(1) << 32) / static_cast<uint64_t>(p) : 1) {
    if (seed) generator_.reset(new boost::random::mt19937(*seed));
  }
  int64_t operator()(int64_t step) {
    if (!generator_) return step;
    if (p_ == 1) return 0;
    // Draws beyond the last full bucket are rejected to keep the choice uniform. For p = 3 the
    // bucket is 1431655765 wide, so the draw 4294967295 would give index 3 and is drawn again.
    for (;;) {
      const int64_t j = static_cast<int64_t>(static_cast<uint64_t>((*generator_)()) / bucket_);
      if (j <= p_ - 1) return j;
    }
  }

 private:
  int64_t p_;
  uint64_t bucket_;
  std::unique_ptr<boost::random::mt19937> generator_;
};

// The rows of one cross-validation round's training part.
struct FoldSystem {
  // The training rows are the contiguous range starting at first. With gram set, XtX and YtX are
  // filled and Xt stays empty; otherwise only Xt is filled. The means are set by fit() only when
  // an intercept is fitted.
  int64_t first = 0, count = 0;
  bool gram = false;
  Matrix XtX, YtX, Xt;
  Vector inputMeans, outputMeans;
};

// One candidate ratio with its grid. alphaGrid and cvError have a row per output and a column per
// alpha; seeds is empty unless the descent is stochastic, and is then flat, with output o and
// alpha k at o * K + k.
struct RatioPath {
  double ratio = 1;
  Matrix alphaGrid;
  Matrix cvError;
  std::vector<uint32_t> seeds;
};

struct Choice {
  double ratio = 1, alpha = 0;
  uint32_t seed = 0;
};

// Holds the problem by reference and the regressors by plain pointer, so both must outlive it.
// init() must run before fit(), and fillParameters() reads what both leave behind.
class Worker {
 public:
  Worker(const SomeFunction* regressors, const ApproximationProblemDefinition& problem, bool fitIntercept)
      : regressors_(regressors), problem_(problem), fitIntercept_(fitIntercept) {
    const auto& o = problem.options;
    tolerance_ = ro::ElasticNetTolerance.readAndValidate(o);
    maxIterations_ = ro::ElasticNetMaxIterations.readAndValidate(o);
    stochastic_ = ro::ElasticNetStochasticCoordinateDescent.readAndValidate(o);
    log_ = problem.progress ? problem.progress->rootLog() : nullptr;
  }

  void init();
  void fit();
  void fillParameters(ElasticNetParameters& parameters) const;

  Matrix coefficients;
  Vector intercepts;

 private:
  void centerData();
  void computeAlphaGrid(RatioPath& path, int64_t K, const Matrix& Z) const;
  void swapRowBlocks(int64_t start, int64_t n);
  Vector foldErrors(int64_t o, const RatioPath& path, const FoldSystem& T, int64_t validationRows) const;
  Matrix computePath(int64_t o, const RatioPath& path, const FoldSystem& T, Vector* interceptsOut) const;
  bool solve(double ratio, double alpha, const FoldSystem& T, const Vector& y, Vector& beta, int64_t o,
             const uint32_t* seed) const;
  FoldSystem system(int64_t first, int64_t count) const;
  void refit();
  void reportModel() const;
  // Called from the workers of the path and fold loops at once.
  void warn(const std::string& text) const {
    if (!log_) return;
    const std::lock_guard<std::mutex> lock(logMutex_);
    log_->log(vex::qx::ILog::Warn, text.c_str());
  }
  // Takes no lock, so call it only outside the parallel loops, as fit(), refit() and reportModel()
  // do.
  void info(vex::qx::ILog::ELogLevel level, const std::string& text) const {
    if (log_) log_->log(level, text.c_str());
  }

  const SomeFunction* regressors_;
  const ApproximationProblemDefinition& problem_;
  bool fitIntercept_;
  std::vector<RatioPath> paths_;
  Matrix X_, Y_;
  // Square roots of the sample weights, not the weights themselves; empty for an unweighted
  // sample. Squaring an entry gives the weight back.
  Vector w_;
  mutable std::mutex logMutex_;
  bool weighted_ = false;
  Vector inputMeans_, outputMeans_;
  std::vector<Choice> choices_;
  double tolerance_;
  uint32_t maxIterations_;
  bool stochastic_;
  vex::qx::ILog* log_;
};

// Turns weighted least squares into the plain kind: after centring on the weighted means, each row
// of X_ and Y_ is multiplied by the root of its weight, so a squared residual carries the full
// weight. Without an intercept nothing is centred.
void Worker::centerData() {
  const Sample& sample = problem_.samples.trainSample;
  const Matrix& noise = sample.supplementary.outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0)
    QV_THROW(ex::WrongDataException() << ex::ErrMessage("The elastic net cannot use output noise variance given."));
  const int64_t N = sample.inputs.rows, p = regressors_->sizeF(), m = sample.outputs.cols;
  X_ = Matrix(N, p);
  if (N > 0) calculateFunctionValues(*regressors_, sample.inputs, false, X_);
  // Cloned because the centring, scaling and row swaps below work in place and must not reach the
  // caller's sample.
  Y_ = sample.outputs.clone();
  const Vector& w = sample.supplementary.weights;
  weighted_ = w.size > 0;
  double W = 0;
  for (int64_t i = 0; i < w.size; ++i) W += w[i];
  if (fitIntercept_) {
    inputMeans_ = Vector(p, 0.0);
    outputMeans_ = Vector(m, 0.0);
    for (int64_t i = 0; i < N; ++i) {
      // The factors sum to one. With weights 1 and 3 the rows count 0.25 and 0.75; a zero weight
      // total gives zero means instead of a division by zero.
      const double f = weighted_ ? (W != 0 ? w[i] / W : 0.0) : 1.0 / static_cast<double>(N);
      for (int64_t j = 0; j < p; ++j) inputMeans_[j] += f * X_(i, j);
      for (int64_t o = 0; o < m; ++o) outputMeans_[o] += f * Y_(i, o);
    }
    for (int64_t i = 0; i < N; ++i) {
      for (int64_t j = 0; j < p; ++j) X_(i, j) -= inputMeans_[j];
      for (int64_t o = 0; o < m; ++o) Y_(i, o) -= outputMeans_[o];
    }
  }
  if (weighted_) {
    w_ = Vector(N, 0.0);
    for (int64_t i = 0; i < N; ++i) {
      const double s = W > 0 ? std::sqrt(w[i]) : 0.0;
      w_[i] = s;
      for (int64_t j = 0; j < p; ++j) X_(i, j) *= s;
      for (int64_t o = 0; o < m; ++o) Y_(i, o) *= s;
    }
  }
}

// Spaces K alphas geometrically from the largest useful one down to eps times it. Z holds the
// products of outputs and regressors, one row per output.
void Worker::computeAlphaGrid(RatioPath& path, int64_t K, const Matrix& Z) const {
  const int64_t m = Z.rows;
  const double N = static_cast<double>(X_.rows);
  // A pure ridge candidate takes the grid of a small L1 share: its own would be infinite.
  const double r = std::max(path.ratio, 1e-3);
  const double eps = ro::ElasticNetEps.readAndValidate(problem_.options);
  path.alphaGrid = Matrix(m, K);
  for (int64_t o = 0; o < m; ++o) {
    double top = 0;
    for (int64_t j = 0; j < Z.cols; ++j) top = std::max(top, std::fabs(Z(o, j)));
    // In solve() the L1 threshold is N * alpha * ratio, which at amax equals top for ratios of at
    // least 1e-3. No regressor product exceeds it there, so a start from zero keeps all
    // coefficients at zero.
    const double amax = top / (r * N), amin = amax * eps;
    // Written first so that a grid of one alpha holds amin; a longer grid then gets amax at the
    // front.
    path.alphaGrid(o, K - 1) = amin;
    if (K > 1) {
      path.alphaGrid(o, 0) = amax;
      // Interpolating the base-ten exponents gives equal factors between neighbours: amax = 1, eps
      // = 0.001 and K = 4 yield 1, 0.1, 0.01, 0.001.
      const double L = std::log(amax) / 2.302585092994046, Lmin = std::log(amin) / 2.302585092994046;
      for (int64_t k = 1; k < K - 1; ++k)
        path.alphaGrid(o, k) = std::pow(10.0, L - static_cast<double>(k) * (L - Lmin) / static_cast<double>(K - 1));
    }
  }
}

void Worker::init() {
  // Has to come first, since the products in Z and the row count used for the grid are taken from
  // the prepared matrices.
  centerData();
  const auto& o = problem_.options;
  const std::vector<double> given = ro::ElasticNetL1Ratio.parse(opt::valueToString(ro::ElasticNetL1Ratio.readValue(o)));
  // The negated test also rejects NaN, for which both comparisons are false.
  for (const double v : given)
    if (!(v >= 0 && v <= 1))
      QV_THROW(ex::WrongOptionException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "The L1/L2 penalty ratio candidates list contains invalid value %1%. Floats "
                                      "between 0. and 1. are expected.") %
                                  v)
                                     .str()));
  std::vector<double> ratios = sortedUnique(given);
  // An empty list means a pure L1 penalty.
  if (ratios.empty()) ratios.push_back(1.0);
  const int64_t m = Y_.cols;
  const std::vector<double> alphas = ro::ElasticNetAlphas.parse(opt::valueToString(ro::ElasticNetAlphas.readValue(o)));
  Matrix Z;
  if (alphas.empty()) {
    Z = Matrix(m, X_.cols);
    la::cblas_dgemm(true, false, 1.0, Y_, X_, 0.0, Z);
  }
  // Given alphas run upwards and are the same for every output and ratio, whereas a computed grid
  // runs downwards and differs per output.
  const std::vector<double> list = sortedUnique(alphas);
  for (const double a : list)
    if (!std::isfinite(a))
      QV_THROW(ex::WrongOptionException()
               << ex::ErrMessage("The penalty terms multipliers list contains NaN or infinite value."));
  for (const double r : ratios) {
    RatioPath path;
    path.ratio = r;
    if (alphas.empty()) {
      computeAlphaGrid(path, ro::ElasticNetAlphaGridSize.readAndValidate(o), Z);
    } else {
      path.alphaGrid = Matrix(m, static_cast<int64_t>(list.size()));
      for (int64_t out = 0; out < m; ++out)
        for (std::size_t k = 0; k < list.size(); ++k) path.alphaGrid(out, static_cast<int64_t>(k)) = list[k];
    }
    paths_.push_back(path);
  }
  // All path seeds are drawn here, serially, so the parallel solves never touch the shared
  // generator and their results do not depend on thread scheduling. Changing the order of these
  // draws changes seeded results.
  if (stochastic_)
    for (RatioPath& path : paths_)
      for (int64_t i = 0; i < m * path.alphaGrid.cols; ++i) path.seeds.push_back((*problem_.generator)());
}

// Brings the validation block to the front so the training rows form one contiguous range. X_, Y_
// and w_ must be permuted together. Swaps are not undone: earlier rounds touched only rows before
// start, so the block at start is still in its original place and each row is validated once.
void Worker::swapRowBlocks(int64_t start, int64_t n) {
  if (start == 0) return;
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < X_.cols; ++j) std::swap(X_(i, j), X_(start + i, j));
    for (int64_t j = 0; j < Y_.cols; ++j) std::swap(Y_(i, j), Y_(start + i, j));
    if (w_.size > 0) std::swap(w_[i], w_[start + i]);
  }
}

// Prepares the data for solves on a row range. With fewer regressors than rows it forms the p x p
// products once for all alphas and outputs; otherwise it stores the transpose, where each
// regressor is a row. The bounds passed to subarray are inclusive, hence the separate case for an
// empty range.
FoldSystem Worker::system(int64_t first, int64_t count) const {
  FoldSystem T;
  T.first = first;
  T.count = count;
  const int64_t p = X_.cols;
  const Matrix Xt = count > 0 ? X_.subarray(first, first + count - 1, 0, p - 1) : Matrix(0, p);
  const Matrix Yt = count > 0 ? Y_.subarray(first, first + count - 1, 0, Y_.cols - 1) : Matrix(0, Y_.cols);
  T.gram = p < count;
  if (T.gram) {
    T.XtX = Matrix(p, p);
    la::gramOfColumns(1.0, Xt, T.XtX);
    T.YtX = Matrix(Y_.cols, p);
    la::cblas_dgemm(true, false, 1.0, Yt, Xt, 0.0, T.YtX);
  } else {
    T.Xt = Matrix(p, count);
    if (count > 0) la::transpose(Xt, T.Xt);
  }
  return T;
}

// Solves for one output and one alpha, starting from beta and leaving the result there. On failure
// beta gets its starting values back, so a half-finished descent never becomes a result or the
// start of the next alpha.
bool Worker::solve(double ratio, double alpha, const FoldSystem& T, const Vector& y, Vector& beta, int64_t o,
                   const uint32_t* seed) const {
  const double n = static_cast<double>(y.size);
  // The penalties grow with the number of rows because the squared error is a sum, not a mean.
  // With n = 20, alpha = 0.1 and ratio = 0.5 both a and b are 1. A ratio of zero also makes a zero
  // and triggers the warning.
  const double a = n * alpha * ratio, b = n * alpha - a;
  if (a == 0) warn("Coordinate descent with alpha=0 may lead to unexpected results and is discouraged.");
  const Vector kept = beta.clone();
  bool converged = false;
  if (T.gram && T.XtX.rows > 0) {
    CoordinateDescentSettings settings;
    settings.tolerance = tolerance_;
    settings.maxIterations = maxIterations_;
    if (stochastic_) settings.seed = seed;
    converged = coordinateDescentGram(a, b, T.XtX, T.YtX.row(o).clone(), la::cblas_dnrm2(y), beta, settings);
  } else {
    converged = coordinateDescent(a, b, T.Xt, y, beta, seed ? *seed : 0, problem_);
  }
  if (!converged)
    for (int64_t j = 0; j < beta.size; ++j) beta[j] = kept[j];
  return converged;
}

// Returns one row of coefficients per alpha for output o, reusing neighbouring solutions as
// starting points. It may itself run inside the parallel loop of fit(), so it only reads the
// shared members.
Matrix Worker::computePath(int64_t o, const RatioPath& path, const FoldSystem& T, Vector* interceptsOut) const {
  const int64_t K = path.alphaGrid.cols, p = X_.cols;
  Vector y(T.count);
  for (int64_t i = 0; i < T.count; ++i) y[i] = Y_(T.first + i, o);
  Matrix B(K, p);
  B.fill(0.0);
  std::atomic<bool> anyConverged(false);
  auto solveAt = [&](int64_t k, int64_t from) {
    if (from > 0)
      for (int64_t j = 0; j < p; ++j) B(k, j) = B(from, j);
    // Nothing copies beta back, so the code relies on this row sharing its storage with B.
    Vector beta = B.row(k);
    const uint32_t* seed = path.seeds.empty() ? nullptr : &path.seeds[static_cast<std::size_t>(o * K + k)];
    if (solve(path.ratio, path.alphaGrid(o, k), T, y, beta, o, seed)) anyConverged.store(true);
  };
  // The first ten alphas in order, each from the one before; then ten chains of stride ten
  // on the worker pool, each starting from the first ten and writing its own rows.
  for (int64_t k = 0; k < std::min<int64_t>(K, 10); ++k) solveAt(k, k - 1);
  // With K = 30, chain 3 solves rows 13 and 23. No two chains write the same row, and the first
  // ten rows are final before the pool starts.
  if (K > 10)
    toolbox::parallel::iterateOver(10, [&](int64_t c) {
      for (int64_t k = 10 + c; k < K; k += 10) solveAt(k, k - 10);
    });
  if (!anyConverged.load())
    warn("Elastic net objective did not converge. You might want to increase the number of iterations.");
  if (interceptsOut) {
    interceptsOut->resize(K);
    for (int64_t k = 0; k < K; ++k) {
      // The intercept follows from the training means, output mean minus coefficients times input
      // means, and is on the centred scale of X_ and Y_.
      double s = fitIntercept_ ? T.outputMeans[o] : 0.0;
      if (fitIntercept_)
        for (int64_t j = 0; j < p; ++j) s -= B(k, j) * T.inputMeans[j];
      (*interceptsOut)[k] = s;
    }
  }
  return B;
}

// Mean squared validation error for each alpha over the first n rows, which fit() has swapped into
// place.
Vector Worker::foldErrors(int64_t o, const RatioPath& path, const FoldSystem& T, int64_t n) const {
  Vector b;
  const Matrix B = computePath(o, path, T, &b);
  const int64_t K = B.rows, p = X_.cols;
  Vector e(K, 0.0);
  double Q = 1;
  if (weighted_) {
    double s = 0;
    for (int64_t i = 0; i < n; ++i) s += w_[i] * w_[i];
    // Q is the block's mean weight, so dividing by n and Q gives the weighted squared error over
    // the weight sum. A vanishing Q would blow up the quotient, so every alpha gets infinity
    // instead.
    Q = s / static_cast<double>(n);
    if (Q <= std::numeric_limits<double>::min()) return Vector(K, kInfinity);
  }
  for (int64_t k = 0; k < K; ++k) {
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) {
      double r = -Y_(i, o);
      for (int64_t j = 0; j < p; ++j) r += X_(i, j) * B(k, j);
      // The rows already carry the root weight, so the intercept needs the same factor.
      r += (weighted_ ? w_[i] : 1.0) * b[k];
      sum += r * r;
    }
    e[k] = sum / static_cast<double>(n) / Q;
  }
  return e;
}

void Worker::fit() {
  const int64_t N = X_.rows, m = Y_.cols, p = X_.cols;
  // Capping the folds at the number of rows gives each block at least one row.
  const int64_t F = std::min<int64_t>(ro::ElasticNetSubsetCount.readAndValidate(problem_.options), N);
  for (RatioPath& path : paths_) path.cvError = Matrix(m, path.alphaGrid.cols, 0.0);
  int64_t start = 0;
  for (int64_t round = 0; round < F; ++round) {
    if (problem_.progress && !problem_.progress->watch(false)) break;
    info(vex::qx::ILog::Info,
         (qv::toolbox::text::classicFormat("Elastic net model fitting round #%1% of %2%") % (round + 1) % F).str());
    // Spreads the remainder over the later blocks: 10 rows in 3 folds give 3, 3 and 4. A single
    // fold trains and validates on all rows.
    const int64_t n = (N - start) / (F - round);
    swapRowBlocks(start, n);
    const int64_t trainFirst = F == 1 ? 0 : n, trainCount = F == 1 ? N : N - n;
    start += n;
    if (weighted_) {
      bool allZero = true;
      for (int64_t i = 0; i < n && allZero; ++i) allZero = w_[i] == 0;
      if (allZero) continue;
    }
    FoldSystem T = system(trainFirst, trainCount);
    if (fitIntercept_) {
      // The training rows' means in the centred scale: minus the validation offsets.
      Vector sx(p, 0.0), sy(m, 0.0);
      double denominator = static_cast<double>(trainCount);
      if (weighted_) {
        double Wt = 0;
        for (int64_t i = trainFirst; i < trainFirst + trainCount; ++i) Wt += w_[i] * w_[i];
        if (Wt == 0) continue;
        denominator = Wt;
        // X_ and Y_ carry one root of the weight, so multiplying by w_ restores the full weight.
        // The centred total is zero, so the training sum is the negated validation sum: a sum of 3
        // against 12 unweighted training rows gives a mean of -0.25.
        for (int64_t i = 0; i < n; ++i) {
          for (int64_t j = 0; j < p; ++j) sx[j] += w_[i] * X_(i, j);
          for (int64_t o = 0; o < m; ++o) sy[o] += w_[i] * Y_(i, o);
        }
      } else {
        for (int64_t i = 0; i < n; ++i) {
          for (int64_t j = 0; j < p; ++j) sx[j] += X_(i, j);
          for (int64_t o = 0; o < m; ++o) sy[o] += Y_(i, o);
        }
      }
      T.inputMeans = Vector(p);
      T.outputMeans = Vector(m);
      for (int64_t j = 0; j < p; ++j) T.inputMeans[j] = F == 1 ? 0.0 : -sx[j] / denominator;
      for (int64_t o = 0; o < m; ++o) T.outputMeans[o] = F == 1 ? 0.0 : -sy[o] / denominator;
    }
    // One task per path and output, each moving its own row of errors.
    toolbox::parallel::iterateOver(static_cast<int64_t>(paths_.size()) * m, [&](int64_t task) {
      RatioPath& path = paths_[static_cast<std::size_t>(task / m)];
      const int64_t o = task % m;
      const Vector e = foldErrors(o, path, T, n);
      for (int64_t k = 0; k < e.size; ++k)
        path.cvError(o, k) += (e[k] - path.cvError(o, k)) / static_cast<double>(round + 1);
    });
  }
  choices_.assign(static_cast<std::size_t>(m), Choice());
  for (int64_t o = 0; o < m; ++o) {
    double best = kInfinity;
    Choice& choice = choices_[static_cast<std::size_t>(o)];
    for (const RatioPath& path : paths_) {
      int64_t at = 0;
      // Strict comparisons settle ties by order: the first alpha of a grid wins, and between paths
      // the smaller ratio, because the ratios are sorted.
      for (int64_t k = 1; k < path.cvError.cols; ++k)
        if (path.cvError(o, k) < path.cvError(o, at)) at = k;
      if (best > path.cvError(o, at)) {
        best = path.cvError(o, at);
        choice.ratio = path.ratio;
        choice.alpha = path.alphaGrid(o, at);
      }
    }
    if (!std::isfinite(best)) throwOverflowError(weighted_);
    info(vex::qx::ILog::Info,
         (qv::toolbox::text::classicFormat("Optimal parameters for output #%1%:\n  L1/L2 penalization ratio is "
                                           "%2$.15g\n  The amount of penalization (alpha) is %3$.15g") %
          o % choice.ratio % choice.alpha)
             .str());
  }
  refit();
}

// Solves once per output on all rows with the chosen penalties, starting from zero coefficients.
// If that fails, solve() restores the zeros, and with an intercept the output's model is its mean.
void Worker::refit() {
  const int64_t N = X_.rows, m = Y_.cols, p = X_.cols;
  const FoldSystem all = system(0, N);
  coefficients = Matrix(m, p, 0.0);
  intercepts = fitIntercept_ ? Vector(m, 0.0) : Vector();
  for (int64_t o = 0; o < m; ++o) {
    Vector y(N);
    for (int64_t i = 0; i < N; ++i) y[i] = Y_(i, o);
    Choice& choice = choices_[static_cast<std::size_t>(o)];
    // Drawn even for the cyclic order, so the generator advances by one per output either way.
    choice.seed = (*problem_.generator)();
    Vector beta = coefficients.row(o);
    if (!solve(choice.ratio, choice.alpha, all, y, beta, o, &choice.seed))
      warn((qv::toolbox::text::classicFormat(
                "Elastic net objective for output #%1% did not converge. You might want to increase the "
                "number of iterations.") %
            o)
               .str());
  }
  if (fitIntercept_)
    for (int64_t o = 0; o < m; ++o) {
      // Uses the original means, so this intercept applies to the regressors and outputs as given:
      // means 2 and 0.5 with coefficient 2 give 1.
      double s = outputMeans_[o];
      for (int64_t j = 0; j < p; ++j) s -= coefficients(o, j) * inputMeans_[j];
      intercepts[o] = s;
    }
  reportModel();
}

void Worker::reportModel() const {
  if (!log_) return;
  const int64_t m = coefficients.rows, p = coefficients.cols;
  if (const auto* design = dynamic_cast<const DesignMatrix*>(regressors_)) {
    info(vex::qx::ILog::Debug, "Optimal model created:");
    for (int64_t o = 0; o < m; ++o) {
      std::string line;
      if (fitIntercept_) line += (qv::toolbox::text::classicFormat("%1$.15g") % intercepts[o]).str();
      // Zero terms are left out, and the forced sign in the format joins the remaining ones into a
      // sum.
      for (int64_t j = 0; j < p; ++j)
        if (coefficients(o, j) != 0)
          line += (qv::toolbox::text::classicFormat("%1$+.15g*%2%") % coefficients(o, j) % design->printOutputName(j))
                      .str();
      info(vex::qx::ILog::Debug, "y" + std::to_string(o) + "=" + (line.empty() ? "0." : line));
    }
  } else {
    auto list = [](const Vector& v) {
      qv::toolbox::text::ClassicStringStream s;
      s << "[";
      for (int64_t i = 0; i < v.size; ++i) s << (i ? "," : "") << v[i];
      s << "]";
      return s.str();
    };
    info(vex::qx::ILog::Debug, "Optimal coefficients (outputwise):");
    for (int64_t o = 0; o < m; ++o) info(vex::qx::ILog::Debug, list(coefficients.row(o)));
    info(vex::qx::ILog::Debug, "Optimal intercept (outputwise):");
    info(vex::qx::ILog::Debug, list(intercepts));
  }
}

void Worker::fillParameters(ElasticNetParameters& parameters) const {
  const int64_t N = X_.rows, m = Y_.cols;
  if (fitIntercept_) {
    parameters.outputMeans = outputMeans_;
    parameters.inputMeans = inputMeans_;
  }
  parameters.outputNorms = Vector(m);
  // Norms of the centred and weighted outputs, not of the original ones.
  for (int64_t o = 0; o < m; ++o) parameters.outputNorms[o] = la::cblas_dnrm2(Y_.col(o));
  parameters.tolerance = tolerance_;
  parameters.maxIterations = maxIterations_;
  parameters.penalties.clear();
  parameters.seeds.clear();
  const double n = static_cast<double>(N);
  for (const Choice& c : choices_) {
    // Must stay the same formula as in solve(), with the full row count, so that the stored pair
    // is what refit() used.
    const double a = n * c.alpha * c.ratio;
    parameters.penalties.emplace_back(a, n * c.alpha - a);
    if (stochastic_) parameters.seeds.push_back(c.seed);
  }
}

}  // namespace

// Keeps the residual r = y - X beta up to date and minimises over one coefficient at a time. beta
// is both the starting point and the result, and is left as it stands on failure.
bool coordinateDescent(double a, double b, const Matrix& Xt, const Vector& y, Vector& beta, uint32_t seed,
                       const ApproximationProblemDefinition& problem) {
  const int64_t p = Xt.rows, n = Xt.cols;
  const auto& options = problem.options;
  const double tol = ro::ElasticNetTolerance.readAndValidate(options);
  const uint32_t limit = ro::ElasticNetMaxIterations.readAndValidate(options);
  const bool stochastic = ro::ElasticNetStochasticCoordinateDescent.readAndValidate(options);
  Vector nu(p);
  for (int64_t j = 0; j < p; ++j) {
    const double v = la::cblas_dnrm2(Xt.row(j));
    nu[j] = v * v;
  }
  Vector r = y.clone();
  for (int64_t j = 0; j < p; ++j)
    if (beta[j] != 0)
      for (int64_t i = 0; i < n; ++i) r[i] -= Xt(j, i) * beta[j];
  const double yNorm = la::cblas_dnrm2(y);
  const double tolScaled = tol * yNorm * yNorm;
  double gap = tol + 1;
  CoordinateOrder order(p, stochastic ? &seed : nullptr);
  // Polls the callback about every 256 coordinate updates: every 256 sweeps for p = 1, every 3 for
  // p = 100, and every sweep for large p.
  const int64_t period = std::max<int64_t>(1, static_cast<int64_t>(256.0 / static_cast<double>(p) + 0.5));
  for (uint32_t t = 1; t <= limit; ++t) {
    if (static_cast<int64_t>(t) % period == 0 && problem.progress && !problem.progress->watch(false))
      return gap <= tolScaled;
    double betaMax = 0, deltaMax = 0;
    for (int64_t s = 0; s < p; ++s) {
      const int64_t j = order(s);
      // An all-zero regressor cannot change the fit, and with b = 0 it would cause a division by
      // zero below.
      if (nu[j] == 0) continue;
      const double old = beta[j];
      // Takes the regressor's own share out of the residual, so u is its product with what the
      // others leave unexplained. With u = 6, a = 1, nu = 4 and b = 1 the new coefficient is 1.
      if (old != 0)
        for (int64_t i = 0; i < n; ++i) r[i] += old * Xt(j, i);
      double u = 0;
      for (int64_t i = 0; i < n; ++i) u += Xt(j, i) * r[i];
      beta[j] = softThreshold(u, a) / (nu[j] + b);
      if (beta[j] != 0)
        for (int64_t i = 0; i < n; ++i) r[i] -= beta[j] * Xt(j, i);
      deltaMax = std::max(deltaMax, std::fabs(beta[j] - old));
      betaMax = std::max(betaMax, std::fabs(beta[j]));
    }
    // The gap costs another pass over the data, so it is computed only once the largest step is
    // small against the largest coefficient, when all visited coefficients are zero, or in the
    // last sweep.
    if (betaMax != 0 && deltaMax >= betaMax * tol && t < limit) continue;
    double D = 0, l1 = 0, l2 = 0, ry = 0, R2 = 0;
    for (int64_t j = 0; j < p; ++j) {
      double s = 0;
      for (int64_t i = 0; i < n; ++i) s += Xt(j, i) * r[i];
      D = std::max(D, std::fabs(s - b * beta[j]));
      l1 += std::fabs(beta[j]);
      l2 += beta[j] * beta[j];
    }
    for (int64_t i = 0; i < n; ++i) {
      ry += r[i] * y[i];
      R2 += r[i] * r[i];
    }
    double c = 1;
    // The residual serves as dual point only if no product exceeds a, so it is shrunk to fit: D =
    // 4 and a = 2 give c = 0.5 and a factor of 0.625 on R2.
    if (a > 0 && D > a) {
      c = a / D;
      gap = 0.5 * R2 * (1 + c * c);
    } else {
      gap = R2;
    }
    gap += a * l1 - c * ry + 0.5 * b * (1 + c * c) * l2;
    if (gap <= tolScaled) return true;
  }
  return false;
}

void optimize(const SomeFunction* regressors, const ApproximationProblemDefinition& problem, Matrix& coefficients,
              Vector* intercepts, ElasticNetParameters* parameters) {
  if (!regressors)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Null pointer to regressors function given"));
  if (regressors->sizeF() <= 0)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The elastic net needs at least one regressor"));
  // A null intercepts pointer also switches off the centring. The outputs are assigned only after
  // fit() returns, so an exception leaves them unchanged.
  Worker worker(regressors, problem, intercepts != nullptr);
  worker.init();
  worker.fit();
  coefficients = worker.coefficients;
  if (intercepts) *intercepts = worker.intercepts;
  if (parameters && (!problem.progress || problem.progress->watch(false))) worker.fillParameters(*parameters);
}

}  // namespace ElasticNetCV
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
