/*
 * Fits the output layer of a model by linear least squares from accumulated products instead of
 * the points themselves: the Gram matrix of the regressors, their products with the outputs, and
 * the means. The constructor settles weights, output means and the total sum of squares; init then
 * runs allocate, accumulate and finish, and finish either centres the matrices or borders them
 * with a constant regressor. The solving, error and selection methods refuse to run before that.
 * Solutions are turned into coefficients and a constant term according to the mode. optimizeModel
 * selects regressors by giving each its own penalty and dropping those whose penalty reaches an
 * upper bound.
 */
#include "tarn/hda/training/RegressorsMatrix.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/lapack/EigenValues.h"
#include "tarn/hda/training/Regularizator.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/Random.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/model/TrainingHelpers.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/model/SampleValidation.h"
#include "tarn/train/framework/HDAOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace qv {
namespace k4core {
namespace model {

namespace ex = qv::toolbox::exception;
namespace la = linalg;
using la::Matrix;
using la::Vector;

// Raised where sums, means or products come out infinite or NaN; with weights in use the message
// names them as a possible cause too.
void throwOverflowError(bool weighted) {
  QV_THROW(ex::WrongDataException() << ex::ErrMessage(
               (qv::toolbox::text::classicFormat(
                    "Numerical overflow is detected: please consider rescaling of the training dataset "
                    "samples%1%.") %
                (weighted ? " and/or points weights" : ""))
                   .str()));
}

namespace HDA2 {

namespace {

const int64_t kBlockRows = 128;
// A regressor whose values spread less than this over the sample is treated as constant by
// optimizeModel and cannot be selected.
const double kMinRange = 1e-5;

[[noreturn]] void notInitialised() {
  QV_THROW(
      ex::WrongArgumentException() << ex::ErrMessage("The preprocessed regressor matrixes havn't been initialized"));
}

[[noreturn]] void unconformed() { QV_THROW(la::UnconformedDimensions()); }

[[noreturn]] void unknownMode(int mode) {
  ex::UnknownEnumerator e;
  QV_THROW(e << ex::ErrName("internal regressors evaluation mode") << ex::ErrValue(std::to_string(mode)));
}

// Rows r..r+R-1 and columns c..c+C-1, sharing the buffer.
Matrix view(const Matrix& A, int64_t r, int64_t c, int64_t R, int64_t C) {
  // subarray takes the last row and column inclusively, hence the -1. Writes through the view
  // reach A, which accumulate relies on.
  return A.subarray(r, r + R - 1, c, c + C - 1);
}

// An empty matrix counts as finite, so a sample without rows or a mode without products is not
// reported as an overflow.
bool finite(const Matrix& A) { return A.rows == 0 || A.cols == 0 || la::allFinite(A); }
bool finite(const Vector& v) { return v.size == 0 || la::allFinite(v); }

// Copies the lower triangle over the upper one. Callers fill or update the entries with column <=
// row and must call this before the full matrix is read.
void symmetrise(Matrix& G) {
  for (int64_t i = 0; i < G.rows; ++i)
    for (int64_t j = 0; j < i; ++j) G(j, i) = G(i, j);
}

// Overflow-safe Euclidean norm accumulation (scale and scaled sum of squares).
struct ScaledSum {
  // The sum of squares so far is scale * scale * sum, with scale the largest magnitude met. Adding
  // 3 and then 4 gives scale 3, sum 1, then sum 1 + 9/16 = 1.5625 with scale 4, and 16 * 1.5625 =
  // 25.
  double scale = 0, sum = 1;
  void add(double v) {
    const double a = std::fabs(v);
    // Zeros change nothing. A NaN is stored in scale, where no later comparison can replace it, so
    // it survives to the result.
    if (a == 0 || std::isnan(a)) {
      if (std::isnan(a)) scale = a;
      return;
    }
    if (scale < a) {
      sum = 1 + sum * (scale / a) * (scale / a);
      scale = a;
    } else {
      // An equal value, infinite ones among them, adds exactly 1 (never inf / inf).
      const double r = a == scale ? 1.0 : a / scale;
      sum += r * r;
    }
  }
  double square() const { return scale == 0 ? 0.0 : scale * scale * sum; }
};

// sums[r] += M * (the running mean of column r of the M rows of X): mean_i = mean_{i-1} +
// (x_i - mean_{i-1}) / i. The columns advance together a row at a time, which keeps each
// column's operations and so its bits, but lets the divisions of the columns overlap
// instead of waiting on each other down one column.
void addBlockMean(const Matrix& X, std::vector<double>& running, Vector& sums) {
  const int64_t M = X.rows, p = X.cols;
  double* mean = running.data();
  // The scratch buffer is reset here, so one buffer serves block after block and both the plain
  // and the weighted means.
  std::fill(mean, mean + p, 0.0);
  for (int64_t i = 0; i < M; ++i) {
    const double count = static_cast<double>(i + 1);
    const double* row = X.rowPtr(i);
    for (int64_t r = 0; r < p; ++r) mean[r] += (row[r] - mean[r]) / count;
  }
  // Multiplying by the row count turns the block's mean back into its sum, so blocks of different
  // length add up correctly and the caller divides once at the end.
  for (int64_t r = 0; r < p; ++r) sums[r] += static_cast<double>(M) * mean[r];
}

// tr(C G C') - 2 tr(C B) for C (m x k).
double quadraticTerm(const Matrix& C, const Matrix& G, const Matrix& B) {
  // The part of the residual sum of squares that depends on the coefficients; adding the total sum
  // of squares of the outputs gives the whole. For 1 x 1 matrices C = 2, G = 3, B = 4 it is 12 -
  // 16 = -4. With no outputs or no regressors it is 0.
  const int64_t m = C.rows, k = C.cols;
  if (m == 0 || k == 0) return 0.0;
  Matrix CG(m, k);
  la::cblas_dgemm(false, false, 1.0, C, G, 0.0, CG);
  double t = 0;
  for (int64_t j = 0; j < m; ++j)
    for (int64_t r = 0; r < k; ++r) t += CG(j, r) * C(j, r) - 2 * C(j, r) * B(r, j);
  return t;
}

}  // namespace

// Sum of w * y^2 over points and outputs, about zero and not about the mean; centring is accounted
// for separately. Column norms are gathered first and then combined, so norms 3 and 4 give 25.
double totalSumOfSquares(const Sample& sample, const Vector& weights) {
  const Matrix& Y = sample.outputs;
  double total = 0;
  std::vector<ScaledSum> columns(static_cast<std::size_t>(Y.cols));
  for (int64_t i = 0; i < Y.rows; ++i) {
    // Each output is scaled by the root of its weight, so that its square carries the weight
    // itself. Negative weights count as 0, and an empty weight vector means 1 for each point.
    const double w = weights.size > 0 ? std::sqrt(std::max(weights[i], 0.0)) : 1.0;
    for (int64_t j = 0; j < Y.cols; ++j) columns[static_cast<std::size_t>(j)].add(w * Y(i, j));
  }
  ScaledSum all;
  for (const ScaledSum& c : columns) {
    // Combine the column norms into one Euclidean norm.
    all.add(std::sqrt(c.square()));
    if (std::isnan(c.scale)) return std::numeric_limits<double>::quiet_NaN();
  }
  total = all.square();
  return total;
}

// Options and cache are kept as pointers and must outlive this object. The generator is shared
// with the caller, so block orders drawn here advance the caller's sequence.
RegressorsMatrix::RegressorsMatrix(const Sample& sample, int64_t regressorCount, la::MatrixCache& cache,
                                   const toolbox::options::OptionsMap& options,
                                   const std::shared_ptr<boost::random::mt19937>& generator)
    : inputs_(sample.inputs),
      outputs_(sample.outputs),
      regressorCount_(regressorCount),
      options_(&options),
      generator_(generator),
      cache_(&cache) {
  // When an output noise variance is present, weights derived from it take the place of the
  // sample's own. Otherwise the sample's weights are used, and an empty vector makes the fit
  // unweighted.
  const Matrix& noise = sample.supplementary.outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0) {
    weights_ = Vector(noise.rows);
    toleranceToWeights(noise.rows, noise.cols, noise.data, noise.ld, 1, weights_.data, weights_.stride);
  } else {
    weights_ = sample.supplementary.weights;
  }
  if (outputs_.cols == 0) QV_THROW(la::EmptyMatrixGiven());
  if (regressorCount_ <= 0) QV_THROW(ex::WrongArgumentException());
  Sample checked = sample;
  // The check runs on a copy that holds the weights really used and no noise matrix, so the
  // derived weights are tested against the sample as well.
  checked.supplementary.weights = weights_;
  checked.supplementary.outputNoiseVariance = Matrix();
  checkDatasetConformance(inputs_.cols, outputs_.cols, checked, false);

  plainOutputMeans_ = Vector(outputs_.cols);
  {
    const Matrix means = outputs_.rows > 0 ? la::columnwiseMean(outputs_) : Matrix(1, outputs_.cols);
    for (int64_t j = 0; j < outputs_.cols; ++j) plainOutputMeans_[j] = outputs_.rows > 0 ? means(0, j) : 0.0;
  }
  if (weights_.size > 0) {
    outputMeans_ = Vector(outputs_.cols);
    calculateWeightedMean(weights_, outputs_, outputMeans_, std::numeric_limits<double>::quiet_NaN());
    totalWeight_ = 0;
    for (int64_t i = 0; i < weights_.size; ++i) totalWeight_ += weights_[i];
  } else {
    outputMeans_ = plainOutputMeans_;
    // Without weights the total weight is the row count, so the formulas W * mean further down
    // serve both cases.
    totalWeight_ = static_cast<double>(outputs_.rows);
  }
  sampleSumOfSquares_ = HDA2::totalSumOfSquares(sample, weights_);
  // Tested before products are built, since a later overflow could not be told apart from one
  // already in the outputs.
  if (!std::isfinite(sampleSumOfSquares_) || !finite(outputMeans_) || !finite(plainOutputMeans_))
    throwOverflowError(weighted());
  if (!generator_) {
    // Needed when the caller gave no generator. Seed 0 takes a fresh seed from the system, so runs
    // differ; another seed makes the block orders repeat.
    const int seed = training_options::SeedValue.readAndValidate(options);
    generator_ = std::make_shared<boost::random::mt19937>(
        static_cast<uint32_t>(seed == 0 ? std::random_device()() : static_cast<unsigned>(seed)));
  }
}

// The accumulated matrices are cloned at the end, so changing the copy's mode, as optimizeModel
// does, leaves the source intact. Options, cache and generator remain shared, and draws through
// the copy advance the same generator.
RegressorsMatrix::RegressorsMatrix(const RegressorsMatrix& o)
    : inputs_(o.inputs_),
      outputs_(o.outputs_),
      weights_(o.weights_),
      regressorCount_(o.regressorCount_),
      plainOutputMeans_(o.plainOutputMeans_),
      outputMeans_(o.outputMeans_),
      totalWeight_(o.totalWeight_),
      initialised_(o.initialised_),
      sampleSumOfSquares_(o.sampleSumOfSquares_),
      centringCorrection_(o.centringCorrection_),
      mode_(o.mode_),
      illConditioned_(o.illConditioned_),
      options_(o.options_),
      generator_(o.generator_),
      cache_(o.cache_) {
  copyPreprocessed(o, true);
}

void RegressorsMatrix::requireInitialised() const {
  if (!initialised_) notInitialised();
}

// Clears the flag first: if accumulation or the finite check throws, the object stays unusable
// until an init succeeds. The zero fill matters too, because accumulate adds to what it finds.
void RegressorsMatrix::allocate(RegressorsMode mode) {
  initialised_ = false;
  mode_ = mode;
  const int64_t p = regressorCount_, m = outputs_.cols;
  // Centered keeps the p regressors; Extended adds a last row and column for the constant
  // regressor, so three regressors give a 4 x 4 matrix.
  const int64_t k = mode == Centered ? p : mode == Extended ? p + 1 : 0;
  regressors_.gram = Matrix(k, k);
  regressors_.gram.fill(0.0);
  regressors_.cross = Matrix(k, m);
  regressors_.cross.fill(0.0);
  regressors_.plainMeans = Vector(p);
  regressors_.plainMeans.fill(0.0);
  if (weighted()) {
    regressors_.means = Vector(p);
    regressors_.means.fill(0.0);
  } else {
    // Without weights both means share one buffer. accumulate therefore sums and divides through
    // plainMeans alone; doing the same through means would count it twice.
    regressors_.means = regressors_.plainMeans;
  }
  regressors_.ranges = Vector(p);
  regressors_.ranges.fill(0.0);
}

// Adds the products block by block and turns the sums into means at the end. values has one row
// per point, or one column per point when transposed. It expects the zeroed matrices from allocate
// and leaves the constant's row and column to finish.
void RegressorsMatrix::accumulate(const Matrix& values, bool transposed) {
  const int64_t n = outputs_.rows, p = regressorCount_, m = outputs_.cols;
  const int64_t b = std::min<int64_t>(n, kBlockRows);
  // Rounded up: 300 rows give (300 + 127) / 128 = 3 blocks. Without rows there are none and no
  // division by zero.
  const int64_t blocks = b > 0 ? (n + b - 1) / b : 0;
  Matrix g = view(regressors_.gram, 0, 0, p, p);
  Matrix h = view(regressors_.cross, 0, 0, p, m);
  std::vector<double> lo(static_cast<std::size_t>(p), std::numeric_limits<double>::infinity());
  std::vector<double> hi(static_cast<std::size_t>(p), -std::numeric_limits<double>::infinity());
  // The blocks are added in a random order from the shared generator. Rounding depends on that
  // order, so equal results need an equal generator state.
  const la::IndexVector order = blocks > 0 ? randomPermutation(blocks, *generator_) : la::IndexVector();
  // Unweighted, the outputs ride in the block as m more columns, so that one symmetric
  // update gives u'y (the last m rows of its lower triangle) beside u'u: a product with
  // a few columns would pack a whole block for little arithmetic. With more outputs than
  // regressors the update's y'y part would outweigh the product it replaces.
  const bool joint = !weighted() && blocks > 0 && m <= p;
  const int64_t w = joint ? p + m : p;
  Matrix U(b, w), V(weighted() ? b : 0, weighted() ? p : 0);
  Matrix joined = joint ? Matrix(w, w) : Matrix();
  if (joint) joined.fill(0.0);
  std::vector<double> running(static_cast<std::size_t>(p));
  for (int64_t q = 0; q < blocks; ++q) {
    // The block with the highest index may be short wherever the order puts it: of 300 rows, block
    // 2 starts at 256 and holds 44.
    const int64_t L = b * order[q], M = std::min(b, n - L);
    Matrix u = view(U, 0, 0, M, p);
    for (int64_t i = 0; i < M; ++i)
      for (int64_t r = 0; r < p; ++r) u(i, r) = transposed ? values(r, L + i) : values(L + i, r);
    const Matrix y = view(outputs_, L, 0, M, m);
    addBlockMean(u, running, regressors_.plainMeans);
    const Matrix* scaled = &u;
    Matrix v;
    if (weighted()) {
      v = view(V, 0, 0, M, p);
      // Weighting one factor suffices: v'u and v'y then carry each point's weight exactly once.
      for (int64_t i = 0; i < M; ++i)
        for (int64_t r = 0; r < p; ++r) v(i, r) = weights_[L + i] * u(i, r);
      addBlockMean(v, running, regressors_.means);
      // The ranges below are then taken from the weighted values, not from the plain ones.
      scaled = &v;
      la::cblas_dgemm(true, false, 1.0, v, u, 1.0, g);
      la::cblas_dgemm(true, false, 1.0, v, y, 1.0, h);
    } else if (joint) {
      for (int64_t i = 0; i < M; ++i)
        for (int64_t j = 0; j < m; ++j) U(i, p + j) = y(i, j);
      la::cblas_dsyrk(la::CblasLower, true, 1.0, view(U, 0, 0, M, w), 1.0, joined);
    } else {
      // This update writes the lower triangle alone; the call to symmetrise after the loop fills
      // the other half.
      la::cblas_dsyrk(la::CblasLower, true, 1.0, u, 1.0, g);
      la::cblas_dgemm(true, false, 1.0, u, y, 1.0, h);
    }
    for (int64_t i = 0; i < M; ++i)
      for (int64_t r = 0; r < p; ++r) {
        const double x = (*scaled)(i, r);
        lo[static_cast<std::size_t>(r)] = std::min(lo[static_cast<std::size_t>(r)], x);
        hi[static_cast<std::size_t>(r)] = std::max(hi[static_cast<std::size_t>(r)], x);
      }
  }
  if (joint)
    for (int64_t r = 0; r < p; ++r) {
      for (int64_t s = 0; s <= r; ++s) g(r, s) = joined(r, s);
      // Row p + j of the joined triangle holds output j against the regressors. It lies below the
      // diagonal, so it has been written, and reading it by column r transposes it into place.
      for (int64_t j = 0; j < m; ++j) h(r, j) = joined(p + j, r);
    }
  symmetrise(g);
  for (int64_t r = 0; r < p; ++r) {
    regressors_.plainMeans[r] = n > 0 ? regressors_.plainMeans[r] / static_cast<double>(n) : 0.0;
    if (weighted()) regressors_.means[r] = totalWeight_ != 0 ? regressors_.means[r] / totalWeight_ : 0.0;
    // Without rows the bounds are still infinite, so the range is set to 0 instead of their
    // difference.
    regressors_.ranges[r] = n > 0 ? hi[static_cast<std::size_t>(r)] - lo[static_cast<std::size_t>(r)] : 0.0;
  }
}

// Completes the matrices for the mode and marks the object usable. The flag is set last, after the
// finite check has passed.
void RegressorsMatrix::finish(const RegressorsMatrix* reference) {
  const int64_t p = regressorCount_, m = outputs_.cols;
  if (mode_ == Centered) {
    centerMatrixes(reference);
  } else if (mode_ == Extended) {
    Matrix& G = regressors_.gram;
    // The constant regressor is 1 at each point, so its product with regressor r is the weighted
    // sum W * mean, with itself W, and with an output W times that output's mean.
    for (int64_t r = 0; r < p; ++r) G(r, p) = G(p, r) = totalWeight_ * regressors_.means[r];
    G(p, p) = totalWeight_;
    for (int64_t j = 0; j < m; ++j) regressors_.cross(p, j) = totalWeight_ * outputMeans_[j];
  }
  if (!finite(regressors_.plainMeans) || !finite(regressors_.means) || !finite(regressors_.ranges) ||
      !finite(regressors_.gram) || !finite(regressors_.cross))
    throwOverflowError(weighted());
  initialised_ = true;
}

void RegressorsMatrix::init(RegressorsMode mode, const SomeFunction& function, const RegressorsMatrix* reference) {
  // Shapes are compared before allocate, so a mismatch throws without discarding earlier results.
  if (function.sizeX() != inputs_.cols || function.sizeF() != regressorCount_) unconformed();
  allocate(mode);
  Matrix values(outputs_.rows, regressorCount_);
  if (outputs_.rows > 0) calculateFunctionValues(function, inputs_, false, values);
  accumulate(values, false);
  finish(reference);
}

void RegressorsMatrix::init(RegressorsMode mode, const Matrix& values, bool transposed,
                            const RegressorsMatrix* reference) {
  const int64_t n = outputs_.rows, p = regressorCount_;
  if (transposed ? (values.rows != p || values.cols != n) : (values.rows != n || values.cols != p)) unconformed();
  allocate(mode);
  accumulate(values, transposed);
  finish(reference);
}

// Shifts the products to data measured from a mean, without going back to the points. With values
// 1 and 3 of weight 1, W = 2, mean 2 and product 10: about the own mean 10 - 2 * 4 = 2, and about
// a reference mean of 1, 10 + 2 - 8 = 4, which is 0^2 + 2^2.
void RegressorsMatrix::centerMatrixes(const RegressorsMatrix* reference) {
  const int64_t p = regressorCount_, m = outputs_.cols;
  Matrix& G = regressors_.gram;
  Matrix& B = regressors_.cross;
  const Vector& v = regressors_.means;
  const double W = totalWeight_;
  if (reference && reference != this) {
    // The reference lends its regressor and output means, so it must be initialised and agree in
    // both counts; its number of points may differ.
    if (!reference->initialised_ || reference->regressorCount_ != p || reference->outputs_.cols != m)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("The preprocessed regressor matrixes can't be centered to the matrix given"));
    const Vector& a = reference->regressors_.means;
    const Vector& c = reference->outputMeans_;
    for (int64_t r = 0; r < p; ++r)
      for (int64_t s = 0; s <= r; ++s) G(r, s) += W * a[r] * a[s] - W * (a[r] * v[s] + v[r] * a[s]);
    symmetrise(G);
    for (int64_t r = 0; r < p; ++r)
      for (int64_t j = 0; j < m; ++j) B(r, j) += W * a[r] * c[j] - W * a[r] * outputMeans_[j] - W * v[r] * c[j];
    double correction = 0;
    // The total sum of squares moves with the outputs' origin: from about 0 to about c it changes
    // by W * c * (c - 2 * mean) per output. Residual sums are consistent only if matrices and
    // total use the same origin.
    for (int64_t j = 0; j < m; ++j) correction += W * c[j] * (c[j] - 2 * outputMeans_[j]);
    centringCorrection_ = correction;
  } else {
    for (int64_t r = 0; r < p; ++r)
      for (int64_t s = 0; s <= r; ++s) G(r, s) -= W * v[r] * v[s];
    symmetrise(G);
    for (int64_t r = 0; r < p; ++r)
      for (int64_t j = 0; j < m; ++j) B(r, j) -= W * v[r] * outputMeans_[j];
    double norm = 0;
    for (int64_t j = 0; j < m; ++j) norm += outputMeans_[j] * outputMeans_[j];
    centringCorrection_ = -W * norm;
  }
  // A total that was finite before may overflow once the correction is added, so the sum is
  // checked here.
  if (!std::isfinite(sampleSumOfSquares_ + centringCorrection_)) throwOverflowError(weighted());
}

// Goes from Centered to Extended by adding back the products of the means. This inverts centring
// at the sample's own means, so matrices centred at a reference must not be passed through it.
void RegressorsMatrix::uncenterRegressors() {
  if (mode_ == Extended) return;
  if (mode_ != Centered) unknownMode(mode_);
  const int64_t p = regressorCount_, m = outputs_.cols;
  const Vector& x = regressors_.means;
  const double W = totalWeight_;
  Matrix G(p + 1, p + 1), B(p + 1, m);
  G.fill(0.0);
  B.fill(0.0);
  for (int64_t r = 0; r < p; ++r) {
    for (int64_t s = 0; s <= r; ++s) G(r, s) = regressors_.gram(r, s) + W * x[r] * x[s];
    for (int64_t j = 0; j < m; ++j) B(r, j) = regressors_.cross(r, j) + W * x[r] * outputMeans_[j];
  }
  symmetrise(G);
  regressors_.gram = G;
  regressors_.cross = B;
  // The matrices now describe outputs about zero, so nothing is left to correct. The mode has to
  // change before finish, which then writes the constant's row and column instead of centring
  // again.
  centringCorrection_ = 0;
  mode_ = Extended;
  finish(nullptr);
}

// Gathers the rows and columns of the marked regressors in their original order: mask true, false,
// true picks 0 and 2 and gives a 2 x 2 Gram matrix. The constant's row of Extended mode is not
// carried over.
RegressorsMatrix::Regressors& RegressorsMatrix::applyModel(const std::vector<bool>& mask, Regressors& out) const {
  requireInitialised();
  if (static_cast<int64_t>(mask.size()) != regressorCount_) unconformed();
  std::vector<int64_t> marked;
  for (std::size_t r = 0; r < mask.size(); ++r)
    if (mask[r]) marked.push_back(static_cast<int64_t>(r));
  const int64_t e = static_cast<int64_t>(marked.size()), m = outputs_.cols;
  if (out.gram.rows != e || out.gram.cols != e) out.gram = Matrix(e, e);
  if (out.cross.rows != e || out.cross.cols != m) out.cross = Matrix(e, m);
  if (out.plainMeans.size != e) out.plainMeans = Vector(e);
  // Besides a wrong size, a buffer shared with plainMeans is replaced; otherwise the second write
  // below would overwrite the plain means with the weighted ones.
  if (out.means.size != e || out.means.data == out.plainMeans.data) out.means = Vector(e);
  if (out.ranges.size != e) out.ranges = Vector(e);
  for (int64_t a = 0; a < e; ++a) {
    const int64_t r = marked[static_cast<std::size_t>(a)];
    for (int64_t b = 0; b < e; ++b) out.gram(a, b) = regressors_.gram(r, marked[static_cast<std::size_t>(b)]);
    for (int64_t j = 0; j < m; ++j) out.cross(a, j) = regressors_.cross(r, j);
    out.plainMeans[a] = regressors_.plainMeans[r];
    out.means[a] = regressors_.means[r];
    out.ranges[a] = regressors_.ranges[r];
  }
  return out;
}

// Takes over what init computes; the sample, its weights and output means stay this object's own.
// A shallow copy shares the matrices, so writes to their entries show on both sides.
void RegressorsMatrix::copyPreprocessed(const RegressorsMatrix& source, bool deep) {
  initialised_ = source.initialised_;
  centringCorrection_ = source.centringCorrection_;
  mode_ = source.mode_;
  illConditioned_ = source.illConditioned_;
  const Regressors& s = source.regressors_;
  if (deep) {
    regressors_.gram = s.gram.clone();
    regressors_.cross = s.cross.clone();
    regressors_.plainMeans = s.plainMeans.clone();
    // Keeps the sharing of the two mean vectors in the clone where the source has it.
    regressors_.means = s.means.data == s.plainMeans.data ? regressors_.plainMeans : s.means.clone();
    regressors_.ranges = s.ranges.clone();
  } else {
    regressors_ = s;
  }
}

// S has one row per output. In Centered mode the constant is recovered as the output mean minus
// the coefficients times the regressor means: mean 5, coefficient 2 and regressor mean 1.5 give 2.
// In Extended mode it is simply the last column.
void RegressorsMatrix::solutionToCoefficients(const Matrix& S, Matrix& C, Vector& c0) const {
  const int64_t m = outputs_.cols, p = regressorCount_;
  c0.resize(m);
  C.resize(m, p);
  if (mode_ == Centered) {
    for (int64_t j = 0; j < m; ++j) {
      double s = outputMeans_[j];
      for (int64_t r = 0; r < p; ++r) {
        C(j, r) = S(j, r);
        s -= S(j, r) * regressors_.means[r];
      }
      c0[j] = s;
    }
  } else if (mode_ == Extended) {
    for (int64_t j = 0; j < m; ++j) {
      for (int64_t r = 0; r < p; ++r) C(j, r) = S(j, r);
      c0[j] = S(j, p);
    }
  } else {
    unknownMode(mode_);
  }
}

// Solves the products as they stand, with no penalty added.
void RegressorsMatrix::calcLS(Matrix& C, Vector& c0) const {
  requireInitialised();
  Matrix S;
  symmetricPseudoInverse(regressors_.gram, regressors_.cross, la::CblasTrans, S);
  solutionToCoefficients(S, C, c0);
}

void RegressorsMatrix::calc(double level, Matrix& C, Vector& c0) const {
  requireInitialised();
  Matrix A = regressors_.gram.clone();
  // The level is the decimal logarithm of the penalty: -3 adds 0.001 to the diagonal. It goes onto
  // a clone, so the stored matrix can be solved again at another level. In Extended mode the
  // constant is penalised along with the rest.
  const double a = std::pow(10.0, level);
  for (int64_t i = 0; i < A.rows; ++i) A(i, i) += a;
  Matrix S;
  symmetricPseudoInverse(A, regressors_.cross, la::CblasTrans, S);
  solutionToCoefficients(S, C, c0);
}

// Chooses the penalty by its error on target, starting from the level passed in and returning the
// one found. It also sets the flag that checkConditionality reads.
void RegressorsMatrix::calc(const RegressorsMatrix& target, TargetErrorType type, double& level, Matrix& C, Vector& c0,
                            double* error, Matrix* inverseFactor) {
  requireInitialised();
  target.requireInitialised();
  Regularizator regularizator(type, *this, target, cache_);
  level = regularizator.find(level);
  const double a = std::pow(10.0, level);
  const Vector& e = regularizator.eigenvalues();
  // Both ends are compared so that ascending and descending eigenvalues work alike.
  const double hi = e.size > 0 ? std::max(e[0], e[e.size - 1]) : 0.0;
  const double lo = e.size > 0 ? std::min(e[0], e[e.size - 1]) : 0.0;
  // Condition number of the penalised matrix, with negative eigenvalues counted as 0: largest 99,
  // smallest 0 and penalty 1 give 100. The penalty in the divisor keeps it from being zero.
  illConditioned_ =
      (std::max(hi, 0.0) + a) / (std::max(lo, 0.0) + a) > hda_options::ReliableCondLevel.readAndValidate(*options_);
  Matrix S;
  regularizator.solution(level, S, nullptr);
  solutionToCoefficients(S, C, c0);
  // In the ill-conditioned case the coefficients are still returned, but the error is NaN and the
  // inverse factor is left untouched, so callers must look at the flag before using it.
  if (error) *error = illConditioned_ ? std::numeric_limits<double>::quiet_NaN() : regularizator.errorEstimate(C, c0);
  if (inverseFactor && !illConditioned_) regularizator.inverseFactor(*inverseFactor);
}

// Reports on the last calc against a target; calcLS and the calc with a fixed level do not update
// this flag.
bool RegressorsMatrix::checkConditionality(double) const {
  requireInitialised();
  return !illConditioned_;
}

// Root mean square residual from the stored products, with no pass over the points. In Centered
// mode c0 enters through the penalty alone, so the result fits coefficients whose constant follows
// from the means as in solutionToCoefficients.
double RegressorsMatrix::estimateRestoreError(const Matrix& C, const Vector& c0, double penalty) const {
  requireInitialised();
  const int64_t m = outputs_.cols, p = regressorCount_;
  if (C.rows != m || C.cols != p || c0.size != m) unconformed();
  double E = 0;
  if (mode_ == Centered) {
    E = quadraticTerm(C, regressors_.gram, regressors_.cross);
  } else if (mode_ == Extended) {
    Matrix full(m, p + 1);
    for (int64_t j = 0; j < m; ++j) {
      for (int64_t r = 0; r < p; ++r) full(j, r) = C(j, r);
      // The constant goes last, where finish has put the products of the constant regressor.
      full(j, p) = c0[j];
    }
    E = quadraticTerm(full, regressors_.gram, regressors_.cross);
  } else {
    unknownMode(mode_);
  }
  double r = totalSumOfSquares() + E;
  if (penalty != 0) {
    double norm = 0;
    for (int64_t j = 0; j < m; ++j) {
      norm += c0[j] * c0[j];
      for (int64_t q = 0; q < p; ++q) norm += C(j, q) * C(j, q);
    }
    r += penalty * norm;
  }
  // For a near perfect fit the difference of large sums can round to zero or below; the answer is
  // then NaN, not 0. The divisor counts points and outputs, not weights.
  return r > 0 ? std::sqrt(r / (static_cast<double>(m) * static_cast<double>(outputs_.rows)))
               : std::numeric_limits<double>::quiet_NaN();
}

// Hands out copies that the caller may change. With regularize the penalty is already on the
// diagonal of gram and level is its logarithm; without it level is minus infinity, the logarithm
// of a zero penalty.
void RegressorsMatrix::prepareForStaticSmoothing(bool regularize, double& level, Matrix& gram, Matrix& cross) const {
  requireInitialised();
  gram = regressors_.gram.clone();
  cross = regressors_.cross.clone();
  if (regularize) {
    Regularizator regularizator(TargetErrorType::RoughGCV, *this, *this, cache_);
    level = regularizator.find(-10.0);
    const double a = std::pow(10.0, level);
    for (int64_t i = 0; i < gram.rows; ++i) gram(i, i) += a;
  } else {
    level = -std::numeric_limits<double>::infinity();
  }
}

namespace {

// tr(A B) of two symmetric p x p matrices.
double symmetricTrace(const Matrix& A, const Matrix& B) {
  // For symmetric matrices the trace of the product is the sum of entrywise products, which saves
  // forming the product.
  double t = 0;
  for (int64_t i = 0; i < A.rows; ++i)
    for (int64_t j = 0; j < A.cols; ++j) t += A(i, j) * B(i, j);
  return t;
}

// K = B' A (m x p) for symmetric A.
void coefficientsOf(const Matrix& B, const Matrix& A, Matrix& K) {
  // With A the inverse of the penalised Gram matrix, K holds the ridge coefficients, one row per
  // output.
  K.resize(B.cols, A.rows);
  la::cblas_dgemm(true, false, 1.0, B, A, 0.0, K);
}

// A := S - s s' / (1/lambda + sigma): the inverse with penalty lambda on the regressor of s.
void withPenalty(const Matrix& S, const Vector& s, double sigma, double lambda, Matrix& A) {
  // Rank-one update that avoids a new factorisation. s must be the column of S for that regressor
  // and sigma its diagonal entry. For p = 1, S = 0.5 and lambda = 2: d = 1, A = 0.5 - 0.25 = 0.25,
  // which is 1 / (2 + 2).
  const double d = 1.0 / lambda + sigma;
  A.resize(S.rows, S.cols);
  for (int64_t i = 0; i < S.rows; ++i)
    for (int64_t j = 0; j <= i; ++j) A(i, j) = S(i, j) - s[i] * s[j] / d;
  symmetrise(A);
}

// The inverse of the lower triangle of A by its Cholesky factor; false when A is not
// positive definite.
bool choleskyInverse(const Matrix& A, Matrix& inverse) {
  Matrix L = A.clone();
  try {
    // Failure may come back as a false result or as an exception; both become false here, and
    // inverse is then left unchanged.
    if (!la::dpotrf_l(L, false)) return false;
  } catch (const la::NonSPDMatrix&) {
    return false;
  }
  const int64_t p = A.rows;
  // Columns of L^-1 by forward substitution, then (L^-1)' L^-1.
  Matrix Linv(p, p);
  Linv.fill(0.0);
  for (int64_t c = 0; c < p; ++c) {
    Linv(c, c) = 1 / L(c, c);
    for (int64_t i = c + 1; i < p; ++i) {
      double t = 0;
      for (int64_t k = c; k < i; ++k) t -= L(i, k) * Linv(k, c);
      Linv(i, c) = t / L(i, i);
    }
  }
  Matrix I(p, p);
  for (int64_t i = 0; i < p; ++i)
    for (int64_t j = 0; j <= i; ++j) {
      double t = 0;
      // Starts at k = i because the entries of a lower triangular matrix above its diagonal are
      // zero.
      for (int64_t k = i; k < p; ++k) t += Linv(k, i) * Linv(k, j);
      I(i, j) = t;
    }
  symmetrise(I);
  if (!finite(I)) return false;
  inverse = I;
  return true;
}

}  // namespace

// Selects regressors by adjusting one penalty per regressor in turn to lower the generalised
// cross-validation score. mask is both the starting choice and the result; an unmarked regressor
// can come back if its values vary enough. With a validation set, a change must also pass a test
// on its residual.
void RegressorsMatrix::optimizeModel(std::vector<bool>& mask, const RegressorsMatrix* validation,
                                     const std::shared_ptr<ProgressCallback>& progress) const {
  requireInitialised();
  if (mode_ == Extended)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Regressors model can't be optimized in this mode"));
  if (mode_ != Centered) unknownMode(mode_);
  const int64_t p = regressorCount_, m = outputs_.cols;
  if (static_cast<int64_t>(mask.size()) != p) unconformed();
  if (validation && (!validation->initialised_ || validation->regressorCount_ != p || validation->outputs_.cols != m ||
                     validation->inputs_.cols != inputs_.cols))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Unconformed validation dataset"));

  const double n = static_cast<double>(outputs_.rows), W = totalWeight_;
  // The bounds scale with the mean weight W / n; without weights this is 1000. A regressor
  // penalised this much counts as removed.
  const double lambdaMax = 1000 * W / n;
  bool any = false;
  for (int64_t r = 0; r < p; ++r) {
    // Near-constant regressors are unmarked here and skipped in the sweeps, so they stay out for
    // good.
    mask[static_cast<std::size_t>(r)] = mask[static_cast<std::size_t>(r)] && regressors_.ranges[r] >= kMinRange;
    any = any || mask[static_cast<std::size_t>(r)];
  }
  double u = 0;
  if (any) {
    // The common starting penalty is searched on a deep copy reduced to the marked regressors. Its
    // count must be changed before uncenterRegressors, which sizes its loops by it.
    RegressorsMatrix copy(*this);
    Regressors marked;
    applyModel(mask, marked);
    copy.regressors_ = marked;
    copy.regressorCount_ = marked.gram.rows;
    copy.uncenterRegressors();
    Regularizator regularizator(TargetErrorType::RoughGCV, copy, copy, copy.cache_);
    u = std::pow(10.0, regularizator.find(-10.0));
  }
  // The lower bound is never above the starting penalty, so the start lies within the allowed
  // range.
  const double lambdaMin = std::min(1e-7 * W / n, u);
  std::vector<double> lambda(static_cast<std::size_t>(p));
  for (int64_t r = 0; r < p; ++r)
    lambda[static_cast<std::size_t>(r)] = mask[static_cast<std::size_t>(r)] ? u : lambdaMax;

  const Matrix& G = regressors_.gram;
  const Matrix& B = regressors_.cross;
  const double tss = totalSumOfSquares();
  const double tssV = validation ? validation->totalSumOfSquares() : 0.0;
  // The largest double lets the first sweep pass the improvement test below.
  double previous = std::numeric_limits<double>::max();
  Matrix inverse, K, Sj, candidate, Gs(p, 1);
  const double tiny = std::sqrt(std::numeric_limits<double>::epsilon());
  // Relative change of the validation residual: 99 after 100 gives -0.01. When the old residual is
  // practically zero the ratio is meaningless, and the sign of the new one decides with an
  // infinite value.
  auto relative = [&](double E, double EV) {
    return EV > tiny ? (E - EV) / EV : std::copysign(std::numeric_limits<double>::infinity(), E);
  };
  auto validationResidual = [&](const Matrix& A) {
    // Coefficients come from the training products and are judged on the validation ones. No
    // constant appears, so the sum is that of the fitted model when the validation matrices were
    // centred with this object as reference. K is scratch space shared with score.
    coefficientsOf(B, A, K);
    return tssV + quadraticTerm(K, validation->regressors_.gram, validation->regressors_.cross);
  };

  // At most five sweeps over the regressors. A stop request is honoured between sweeps, and the
  // penalties reached so far still give a mask.
  for (int sweep = 0; sweep < 5; ++sweep) {
    if (progress && !progress->watch(false)) break;
    bool factored = false;
    // If the matrix cannot be factored, the penalties are doubled for this attempt, with X = 1, 2,
    // 4 and so on; the stored lambda values are not changed.
    for (double X = 1; X < lambdaMax; X *= 2) {
      Matrix A = G.clone();
      for (int64_t r = 0; r < p; ++r) A(r, r) += X * lambda[static_cast<std::size_t>(r)];
      if (choleskyInverse(A, inverse)) {
        factored = true;
        break;
      }
    }
    // Without a positive definite penalised Gram matrix the selection keeps the mask of the
    // last completed sweep.
    if (!factored) break;
    auto score = [&](double& rss, double& y) {
      coefficientsOf(B, inverse, K);
      rss = tss + quadraticTerm(K, G, B);
      // y is the share of degrees of freedom left: with n = 100 and a trace of 20 it is 0.8.
      // Dividing by its square makes a model pay for the regressors it uses.
      y = 1 - symmetricTrace(G, inverse) / n;
      return rss / (n * y * y);
    };
    double rss = 0, y = 0;
    const double S = score(rss, y);
    // Stops when the last sweep improved the score by less than 0.1 percent, or made it worse: 1.0
    // to 0.9995 is a gain of 0.0005 and ends the search.
    if ((previous - S) / previous < 0.001) break;
    double EV = validation ? std::max(0.0, validationResidual(inverse)) : 0.0;

    for (int64_t j = 0; j < p; ++j) {
      double& lj = lambda[static_cast<std::size_t>(j)];
      // The difference nears zero when the other regressors already explain this one completely.
      // It is the divisor of the next step, so such a regressor keeps its penalty.
      if (regressors_.ranges[j] < kMinRange || std::fabs(inverse(j, j) - 1 / lj) <= 1e-15) continue;
      const double denominator = inverse(j, j) - 1 / lj;
      Sj.resize(p, p);
      // Takes the present penalty of regressor j out of the inverse. For p = 1 with inverse 0.25
      // and penalty 2: 0.25 - 0.0625 / (0.25 - 0.5) = 0.5, the inverse without it. Different
      // penalties can then be tried from Sj with withPenalty.
      for (int64_t a = 0; a < p; ++a)
        for (int64_t b = 0; b <= a; ++b) Sj(a, b) = inverse(a, b) - inverse(a, j) * inverse(b, j) / denominator;
      symmetrise(Sj);
      const Vector s = Sj.col(j).clone();
      const double sigma = Sj(j, j);
      // q = B's gives the direction in which the coefficients move: a penalty on j changes them by
      // -q s' / (1/lambda + sigma).
      Vector q(m);
      for (int64_t c = 0; c < m; ++c) {
        double t = 0;
        for (int64_t r = 0; r < p; ++r) t += B(r, c) * s[r];
        q[c] = t;
      }
      // g = s'G s is how fast the trace in y falls as the penalty takes effect, and g * qq is the
      // curvature of the residual sum along the same change.
      double g = 0, qq = 0;
      for (int64_t a = 0; a < p; ++a) {
        double t = 0;
        for (int64_t b = 0; b < p; ++b) t += G(a, b) * s[b];
        Gs(a, 0) = t;
        g += s[a] * t;
      }
      for (int64_t c = 0; c < m; ++c) qq += q[c] * q[c];
      const double T = symmetricTrace(G, Sj) - n;
      // h = s' (G Sj - I) B q = (G s)' Sj (B q) - s' (B q).
      double h = 0;
      {
        Vector Bq(p);
        for (int64_t r = 0; r < p; ++r) {
          double t = 0;
          for (int64_t c = 0; c < m; ++c) t += B(r, c) * q[c];
          Bq[r] = t;
        }
        for (int64_t a = 0; a < p; ++a) {
          double t = 0;
          for (int64_t b = 0; b < p; ++b) t += Sj(a, b) * Bq[b];
          h += Gs(a, 0) * t;
        }
        for (int64_t r = 0; r < p; ++r) h -= s[r] * Bq[r];
      }
      // Setting the derivative of the score to zero in t = 1 / (1/lambda + sigma) gives t = alpha
      // / (y * g * qq), and solving for lambda gives the next line. rss and y are held at their
      // current values, so this is one step of an iteration that the sweeps repeat.
      const double alpha = y * h + g * rss / n;
      const double stationary = alpha / (y * g * qq - alpha * sigma);
      double lc = 0;
      // A negative penalty is not allowed, so one end of the range is taken. The value compared
      // with is the penalty at which y would vanish and the score has its pole; the side on which
      // the stationary point lies picks the end.
      if (stationary < 0)
        lc = stationary > T / (g - T * sigma) ? lambdaMin : lambdaMax;
      else
        lc = std::max(lambdaMin, stationary);

      // NaN stands for no change: the regressor keeps its penalty unless a value is accepted
      // below.
      double accepted = std::numeric_limits<double>::quiet_NaN(), residual = EV;
      if (!validation) {
        accepted = lc;
      } else {
        bool done = false;
        // For a regressor in the model, removal is tried before the finer adjustment and wins if
        // the validation residual rises by no more than 0.1 percent, which favours small models.
        if (lj < lambdaMax && lc < lambdaMax) {
          withPenalty(Sj, s, sigma, lambdaMax, candidate);
          const double off = std::max(0.0, validationResidual(candidate));
          if (relative(off, EV) <= 0.001) {
            accepted = lambdaMax;
            residual = off;
            done = true;
          }
        }
        if (!done) {
          withPenalty(Sj, s, sigma, lc, candidate);
          const double Ec = validationResidual(candidate);
          const double rho = relative(Ec, EV);
          bool take = false;
          // Removal tolerates a rise of 0.1 percent, a return needs a fall of more than 0.1
          // percent, and a changed penalty inside the model must not raise the residual. The gap
          // between the first two keeps a regressor from switching back and forth over tiny
          // differences.
          if (lc >= lambdaMax)
            take = lj < lambdaMax && rho <= 0.001;
          else
            take = lj >= lambdaMax ? rho < -0.001 : rho <= 0;
          if (take) {
            accepted = lc;
            residual = Ec;
          }
        }
      }
      if (!std::isnan(accepted)) {
        // The accepted penalty goes into the inverse at once, and rss, y and the validation
        // residual are refreshed with it, because the next regressor's step is computed from them.
        withPenalty(Sj, s, sigma, accepted, candidate);
        inverse = candidate.clone();
        lj = accepted;
        if (validation) EV = residual;
        score(rss, y);
      }
    }
    // Keeps the score from the start of this sweep, so the next sweep's test measures what this
    // one gained.
    previous = S;
  }
  // A stationary penalty may lie above lambdaMax as well as exactly on it; both mean that the
  // regressor is left out.
  for (int64_t r = 0; r < p; ++r) mask[static_cast<std::size_t>(r)] = lambda[static_cast<std::size_t>(r)] < lambdaMax;
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
