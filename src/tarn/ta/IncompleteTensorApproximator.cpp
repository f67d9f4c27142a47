// The incomplete tensor approximator: weights of its grid points, the target error of the
// refit and its exact step, the conjugate-gradient fit, copies and its stored record.

#include "tarn/ta/IncompleteTensorApproximator.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using BSpline::CubicSplineRegressors;
using linalg::FNDArray;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Both versions go through loadVersionXX with the version as a template argument; save writes
// version 2.
const FunctionLoader version1(signatures::TA_IncompleteTensorApproximator_V1,
                              &loadLayout<SomeFunction, &IncompleteTensorApproximator::loadVersionXX, 1>);
const FunctionLoader version2(signatures::TA_IncompleteTensorApproximator_V2,
                              &loadLayout<SomeFunction, &IncompleteTensorApproximator::loadVersionXX, 2>);

const char* const kSchemeName = "storage scheme of incomplete tensor approximator's 'holes-and-weights' information";

[[noreturn]] void unknownScheme() {
  ex::UnknownEnumerator e;
  QV_THROW(e << ex::ErrName(kSchemeName));
}

// An empty shape gives 1, the empty product.
int64_t product(const IndexVector& shape) {
  int64_t p = 1;
  for (int64_t i = 0; i < shape.size; ++i) p *= shape[i];
  return p;
}

// out = t multiplied along axis a by M (out_i' = sum_j M(i', j) t_j), or by M' when
// transposed; the axis's extent becomes the row (column) count of M.
void modeProduct(const Vector& t, IndexVector& shape, int64_t a, const Matrix& M, bool transposed, Vector& out) {
  const int64_t n = shape[a], rows = transposed ? M.cols : M.rows;
  if ((transposed ? M.rows : M.cols) != n) QV_THROW(linalg::UnconformedDimensions());
  // The first axis varies fastest. For shape 2 x 3 x 4 and a = 1, inner is 2 and outer is 4, and
  // element (k, j, o) sits at k + 2 * (j + 3 * o). Every unfolded vector here, grid values and
  // coefficients alike, relies on this order.
  int64_t inner = 1, outer = 1;
  for (int64_t k = 0; k < a; ++k) inner *= shape[k];
  for (int64_t k = a + 1; k < shape.size; ++k) outer *= shape[k];
  out = Vector(inner * rows * outer, 0.0);
  for (int64_t o = 0; o < outer; ++o)
    for (int64_t i = 0; i < rows; ++i) {
      double* dst = out.data + inner * (i + rows * o);
      for (int64_t j = 0; j < n; ++j) {
        const double c = transposed ? M(j, i) : M(i, j);
        // A zero entry adds nothing. Skipping it saves the inner loop for the mostly zero spline
        // matrices and for the empty triangle of a Cholesky factor.
        if (c == 0.0) continue;
        const double* src = t.data + inner * (j + n * o);
        for (int64_t k = 0; k < inner; ++k) dst[k] += c * src[k];
      }
    }
  shape[a] = rows;
}

// t multiplied along every axis by its matrix.
Vector allModes(const Vector& t, const IndexVector& given, const std::vector<Matrix>& matrices, bool transposed) {
  // modeProduct overwrites the extent of the axis it has handled, so it works on a copy of the
  // shape. The next axis then sees the new extents of the earlier ones.
  IndexVector shape = given.clone();
  Vector current = t, next;
  for (int64_t a = 0; a < shape.size; ++a) {
    modeProduct(current, shape, a, matrices[static_cast<std::size_t>(a)], transposed, next);
    std::swap(current, next);
  }
  return current;
}

// The chunks of a reduction over n elements: their length depends on n alone.
int64_t chunkLength(int64_t n) {
  if (n <= 0) return 1;
  // The length is n / 32 rounded up, then raised to a multiple of 8 (of n when n is smaller). For
  // n = 20 this gives 8 and the chunks 8, 8 and 4. For n = 10 it also gives 8, but 10 is below 12,
  // so one chunk takes everything instead of leaving a short rest.
  const int64_t q = std::min<int64_t>(8, n);
  int64_t c = (n + 31) / 32;
  c = (c + q - 1) / q * q;
  if (n < c + c / 2) c = n;
  return c;
}

// The Euclidean norm by a running scale and sum of squares.
struct ScaledNorm {
  // The sum of squares is held relative to the largest magnitude so far, so squaring very large or
  // very small values neither overflows nor vanishes. Adding 3 and then 4 gives scale 4 and ssq 1
  // + 0.75 * 0.75 = 1.5625, hence 4 * 1.25 = 5.
  double scale = 0.0, ssq = 1.0;
  void add(double v) {
    if (v == 0.0) return;
    const double a = std::fabs(v);
    if (scale < a) {
      ssq = 1.0 + ssq * (scale / a) * (scale / a);
      scale = a;
    } else {
      // An equal value, infinite ones among them, adds exactly 1 (never inf / inf).
      const double r = a == scale ? 1.0 : a / scale;
      // A NaN fails the comparison above and ends up here, so it spreads into ssq and into the
      // final norm instead of being dropped.
      ssq += r * r;
    }
  }
  double value() const { return scale * std::sqrt(ssq); }
};

// Sum over chunks (in order) of chunk length times the running mean of term(k).
template <class F>
double chunkedSum(int64_t n, F term) {
  const int64_t c = chunkLength(n);
  double total = 0.0;
  for (int64_t b = 0; b < n; b += c) {
    const int64_t e = std::min(n, b + c);
    double mean = 0.0;
    // Updates the mean without forming the plain sum: the terms 2, 4 and 6 give the means 2, 3 and
    // 4, and the chunk then adds 4 * 3 = 12.
    for (int64_t k = b; k < e; ++k) mean += (term(k) - mean) / static_cast<double>(k - b + 1);
    total += mean * static_cast<double>(e - b);
  }
  return total;
}

// The norm of the chunk norms of value(k) over the elements where it is taken.
template <class F>
double chunkedNorm(int64_t n, F value) {
  // Squares of the chunk norms add up to the square of the whole norm, so nesting the two
  // accumulators changes nothing but rounding. No elements give 0.
  const int64_t c = chunkLength(n);
  ScaledNorm all;
  for (int64_t b = 0; b < n; b += c) {
    ScaledNorm chunk;
    for (int64_t k = b; k < std::min(n, b + c); ++k) chunk.add(value(k));
    all.add(chunk.value());
  }
  return all.value();
}

// The lower Cholesky factor of a dense symmetric matrix; NonSPDMatrix when it has none.
Matrix cholesky(const Matrix& A) {
  const int64_t m = A.rows;
  Matrix L(m, m, 0.0);
  for (int64_t j = 0; j < m; ++j) {
    double s = A(j, j);
    for (int64_t k = 0; k < j; ++k) s -= L(j, k) * L(j, k);
    // Written as a negation so that a NaN pivot is rejected together with zero and negative ones.
    // Only the lower triangle of A is read.
    if (!(s > 0.0)) QV_THROW(linalg::NonSPDMatrix());
    const double d = std::sqrt(s);
    L(j, j) = d;
    for (int64_t i = j + 1; i < m; ++i) {
      double v = A(i, j);
      for (int64_t k = 0; k < j; ++k) v -= L(i, k) * L(j, k);
      L(i, j) = v / d;
    }
  }
  return L;
}

// Keeps the latest objective values, up to the capacity, and gives the relative drop from the
// oldest to the newest. With capacity 3 and the values 10, 9 and 8 it is (10 - 8) / 10 = 0.2;
// appending 7.2 drops the 10 and gives (9 - 7.2) / 9 = 0.2.
class RelativeImprovementWindow {
 public:
  explicit RelativeImprovementWindow(uint32_t capacity) : capacity_(std::max<uint32_t>(capacity, 1)) {}
  void append(double f) {
    values_.push_back(f);
    if (values_.size() > capacity_) values_.pop_front();
  }
  double value() const {
    // Until the window is full the improvement counts as infinite, so no finite threshold can end
    // the fit early.
    if (values_.size() < capacity_) return std::numeric_limits<double>::infinity();
    const double oldest = values_.front();
    // A ratio to a zero, negative or NaN value would mean nothing, so it is reported as no
    // improvement.
    if (!(oldest > 0.0)) return 0.0;
    return (oldest - values_.back()) / oldest;
  }

 private:
  std::size_t capacity_;
  std::deque<double> values_;
};

void logAt(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

}  // namespace

IncompleteTensorApproximator::IncompleteTensorApproximator(const TensorApproximator& source)
    : TensorApproximator(source) {}

// The index and weight vectors are cloned, so later changes to one object's lists do not reach the
// other.
void IncompleteTensorApproximator::copyHolesAndWeights(IncompleteTensorApproximator& to) const {
  to.storageScheme_ = storageScheme_;
  to.holes_ = holes_.clone();
  to.learningPoints_ = learningPoints_.clone();
  to.learningPointsWeights_ = learningPointsWeights_.clone();
  to.settings_ = settings_;
}

// Stores the lists as given. Indices must lie in [0, gridSize()), and the weighted scheme needs
// one weight per learning point, because unfoldWeights uses them directly as positions in the
// unfolded grid.
void IncompleteTensorApproximator::setHolesAndWeights(int32_t scheme, IndexVector holes, IndexVector learningPoints,
                                                      Vector weights) {
  storageScheme_ = scheme;
  holes_ = std::move(holes);
  learningPoints_ = std::move(learningPoints);
  learningPointsWeights_ = std::move(weights);
}

// The base class makes its own copy first, and an incomplete approximator is then built around it
// with this object's grid information. The intermediate copy is released on return.
SomeFunction* IncompleteTensorApproximator::clone() const {
  std::unique_ptr<SomeFunction> base(TensorApproximator::clone());
  const auto* model = dynamic_cast<const TensorApproximator*>(base.get());
  if (!model)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(
                 "Clone of the TensorApproximator object isn't TensorApproximator object!"));
  std::unique_ptr<IncompleteTensorApproximator> copy(new IncompleteTensorApproximator(*model));
  copyHolesAndWeights(*copy);
  return copy.release();
}

// Tensor approximators returned by the base class are wrapped again, since otherwise the parts
// would lose their holes and weights. Each part gets the same lists, as these refer to grid points
// and not to outputs. Models of other types pass through unchanged.
std::vector<std::shared_ptr<SomeFunction>> IncompleteTensorApproximator::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  std::vector<std::shared_ptr<SomeFunction>> models = TensorApproximator::decomposeModelOutputs(outputs, grouped);
  for (auto& m : models) {
    if (dynamic_cast<const IncompleteTensorApproximator*>(m.get())) continue;
    if (const auto* plain = dynamic_cast<const TensorApproximator*>(m.get())) {
      auto replaced = std::make_shared<IncompleteTensorApproximator>(*plain);
      copyHolesAndWeights(*replaced);
      m = replaced;
    }
  }
  return models;
}

// The shape of the first block stands for the grid of all blocks. Without training values the size
// is 0.
int64_t IncompleteTensorApproximator::gridSize() const {
  return trainingValues_.empty() ? 0 : product(trainingValues_[0].shape);
}

// Expands the stored scheme to one weight per grid point. On five points the holes {1, 3} give 1,
// 0, 1, 0, 1, and the learning points {0, 2} give 1, 0, 1, 0, 0. A vector of another length or
// stride is replaced, since the callers index it densely.
void IncompleteTensorApproximator::unfoldWeights(Vector& weights) const {
  const int64_t n = gridSize();
  if (weights.size != n || weights.stride != 1) weights = Vector(n);
  switch (storageScheme_) {
    case HolesList:
      for (int64_t k = 0; k < n; ++k) weights[k] = 1.0;
      for (int64_t i = 0; i < holes_.size; ++i) weights[holes_[i]] = 0.0;
      break;
    case LearningPointsList:
      for (int64_t k = 0; k < n; ++k) weights[k] = 0.0;
      for (int64_t i = 0; i < learningPoints_.size; ++i) weights[learningPoints_[i]] = 1.0;
      break;
    case WeightedLearningPointsList:
      for (int64_t k = 0; k < n; ++k) weights[k] = 0.0;
      for (int64_t i = 0; i < learningPoints_.size; ++i) weights[learningPoints_[i]] = learningPointsWeights_[i];
      break;
    default:
      unknownScheme();
  }
}

void IncompleteTensorApproximator::elementwiseMultiplyByWeights(Vector& values, Vector work) const {
  const int64_t n = gridSize();
  if (values.size != n)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("The unfolded outputs vector has invalid length: %2% != %1%") % n %
                  values.size)
                     .str()));
  // A list of holes needs no buffer, as only the holes change. For learning points the products
  // are gathered in a zeroed buffer, which clears all unlisted points: the values 3, 4, 5 with
  // weight 2 at point 1 become 0, 8, 0.
  switch (storageScheme_) {
    case HolesList:
      for (int64_t i = 0; i < holes_.size; ++i) values[holes_[i]] = 0.0;
      return;
    case LearningPointsList:
    case WeightedLearningPointsList: {
      if (work.size < n || work.stride != 1) work = Vector(n);
      for (int64_t k = 0; k < n; ++k) work[k] = 0.0;
      const bool weighted = storageScheme_ == WeightedLearningPointsList;
      for (int64_t i = 0; i < learningPoints_.size; ++i) {
        const int64_t p = learningPoints_[i];
        work[p] = weighted ? learningPointsWeights_[i] * values[p] : values[p];
      }
      for (int64_t k = 0; k < n; ++k) values[k] = work[k];
      return;
    }
    default:
      unknownScheme();
  }
}

// Lays the matrix out with the column index fastest, so with four columns C(1, 2) becomes element
// 6. storeBlockCoefficients is the exact inverse, and both must keep to the axis order of
// modeProduct.
Vector IncompleteTensorApproximator::blockCoefficients(int64_t block) const {
  const Matrix& C = coefficients_[static_cast<std::size_t>(block)];
  Vector beta(C.rows * C.cols);
  for (int64_t r = 0; r < C.rows; ++r)
    for (int64_t c = 0; c < C.cols; ++c) beta[c + C.cols * r] = C(r, c);
  return beta;
}

void IncompleteTensorApproximator::storeBlockCoefficients(int64_t block, const Vector& beta) {
  Matrix& C = coefficients_[static_cast<std::size_t>(block)];
  Matrix fresh(C.rows, C.cols);
  for (int64_t r = 0; r < C.rows; ++r)
    for (int64_t c = 0; c < C.cols; ++c) fresh(r, c) = beta[c + C.cols * r];
  C = fresh;
}

// Evaluates the block at all grid nodes by applying each axis's regressor matrix in turn, which
// avoids ever forming the full product matrix. The result follows the order of the unfolded
// training values, holes included.
Vector IncompleteTensorApproximator::calculateLearningDatasetPredictions(int64_t block) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  std::vector<Matrix> basis;
  IndexVector shape(d);
  for (int64_t a = 0; a < d; ++a) {
    const auto* spline = dynamic_cast<const CubicSplineTensorFactor*>(factors_[factorSlot(a, block)].get());
    if (!spline)
      QV_THROW(ex::NotImplementedException() << ex::ErrMessage("iTA technique can use BSPL approximators only"));
    Matrix band, B;
    const int64_t ku = spline->regressors().calculateRegressorsMatrix(band);
    spline->regressors().unpackRegressorsMatrix(band, ku, false, B);
    basis.push_back(B);
    shape[a] = B.cols;
  }
  return allModes(blockCoefficients(block), shape, basis, false);
}

// Prepares one block for the fit in new coordinates. With A = L L' for the regularized covariance
// of an axis and B its regressors, the unknowns are x = L' beta along each axis and the
// predictions are R' x with R = L^-1 B'. The squared length of x then holds the regularized
// quadratic form, which leaves the conjugate gradients a better conditioned problem.
void IncompleteTensorApproximator::initializePremodel(Premodel& P, int64_t block) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  const FNDArray& values = trainingValues_[static_cast<std::size_t>(block)];
  P.gridShape = values.shape.clone();
  P.gridSize = product(P.gridShape);
  P.coefficientShape = IndexVector(d);
  P.coefficientCount = 1;
  P.whitenedRegressors.assign(static_cast<std::size_t>(d), Matrix());
  P.choleskyFactors.assign(static_cast<std::size_t>(d), Matrix());
  for (int64_t g = 0; g < d; ++g) {
    const auto* spline = dynamic_cast<const CubicSplineTensorFactor*>(factors_[factorSlot(g, block)].get());
    if (!spline)
      QV_THROW(ex::NotImplementedException() << ex::ErrMessage("iTA technique can use BSPL approximators only"));
    const CubicSplineRegressors& regressors = spline->regressors();
    // A filled regularization table has one row per block and one column per axis and replaces the
    // spline's own base term. The smoothing term is added in both cases.
    const bool given = regularization_.rows > 0 && regularization_.cols > 0;
    const double lambda =
        regressors.smoothing() + (given ? regularization_(block, g) : regressors.baseRegularization());
    // A cubic spline basis has four functions fewer than knots, so 10 knots give 6 coefficients.
    const int64_t m = regressors.knots().size - 4;
    P.coefficientShape[g] = m;
    P.coefficientCount *= m;
    Matrix band, B, G, Omega, A;
    const int64_t ku = regressors.calculateRegressorsMatrix(band);
    regressors.unpackRegressorsMatrix(band, ku, false, B);
    if (B.rows != P.gridShape[g] || B.cols != m) QV_THROW(linalg::UnconformedDimensions());
    CubicSplineRegressors::calculateCovariance(band, G);
    regressors.calculatePenaltyMatrix(Omega);
    CubicSplineRegressors::calculateRegularizedCovariance(CubicSplineRegressors::Dense, lambda, G, Omega, A);
    const Matrix L = cholesky(A);
    // R = L^-1 B' by forward substitution, one grid node per column.
    Matrix R(m, B.rows, 0.0);
    for (int64_t j = 0; j < B.rows; ++j)
      for (int64_t i = 0; i < m; ++i) {
        double v = B(j, i);
        // Row i uses the finished rows above it in the same column, so i has to ascend.
        for (int64_t k = 0; k < i; ++k) v -= L(i, k) * R(k, j);
        R(i, j) = v / L(i, i);
      }
    P.whitenedRegressors[static_cast<std::size_t>(g)] = R;
    P.choleskyFactors[static_cast<std::size_t>(g)] = L;
  }
  P.outputs = Vector(P.gridSize);
  values.unfold(P.outputs);
  unfoldWeights(P.weights);
  Vector wy(P.gridSize, 0.0);
  const Vector& y = P.outputs;
  const Vector& w = P.weights;
  // The sign is already turned here, so calculateTargetError can add rightHandSide to the gradient
  // as it stands.
  for (int64_t k = 0; k < P.gridSize; ++k)
    if (w[k] != 0.0) wy[k] = -y[k] * w[k];
  // The sum of w * y * y is the constant term of the objective. It does not move the minimum, but
  // with it the objective can be compared with an absolute threshold.
  const double norm = chunkedNorm(P.gridSize, [&](int64_t k) { return w[k] != 0.0 ? std::sqrt(w[k]) * y[k] : 0.0; });
  P.weightedOutputsSquaredNorm = norm * norm;
  P.rightHandSide = allModes(wy, P.gridShape, P.whitenedRegressors, false);
}

// Computes the weighted squared error plus the penalty, and its gradient. The squared length of x
// equals the squared predictions of the full grid plus the penalty, so the sum over the grid needs
// just the difference to that: (w - 1) * s * s - 2 * w * y * s. For w = 1, y = 2 and s = 3 it adds
// -12; with y * y = 4 and the 9 contained in the length of x this makes (3 - 2)^2 = 1.
double IncompleteTensorApproximator::calculateTargetError(const Premodel& P, const Vector& x, Vector& gradient) const {
  if (x.size != P.coefficientCount) QV_THROW(linalg::UnconformedDimensions());
  Vector s = allModes(x, P.coefficientShape, P.whitenedRegressors, true);
  const Vector& w = P.weights;
  const Vector& y = P.outputs;
  const double E = chunkedSum(P.gridSize, [&](int64_t k) {
    const double v = s[k], u = (w[k] - 1.0) * v;
    return (u - 2.0 * w[k] * y[k]) * v;
  });
  // The predictions are overwritten by their part of the gradient, so the sum E has to be finished
  // before this loop.
  for (int64_t k = 0; k < P.gridSize; ++k) s[k] *= (w[k] - 1.0);
  const double xn = chunkedNorm(x.size, [&](int64_t i) { return x[i]; });
  const double f = E + P.weightedOutputsSquaredNorm + xn * xn;
  const Vector J = allModes(s, P.gridShape, P.whitenedRegressors, false);
  if (gradient.size != x.size || gradient.stride != 1) gradient = Vector(x.size);
  for (int64_t i = 0; i < x.size; ++i) gradient[i] = 2.0 * (P.rightHandSide[i] + J[i] + x[i]);
  return f;
}

// Gives the exact minimum along p, since the objective is quadratic: -0.5 * S over the curvature.
// With S = -8, U = 2, below = 1 and above = 0 the step is 4 / 3. A zero direction gives 0 / 0,
// which the finite test in minimizeTargetError catches.
double IncompleteTensorApproximator::Premodel::calculateOptimalStep(const Vector& p, const Vector& g) const {
  if (p.size != coefficientCount || g.size != coefficientCount) QV_THROW(linalg::UnconformedDimensions());
  const Vector z = allModes(p, coefficientShape, whitenedRegressors, true);
  // The curvature contains (w - 1) * z * z, whose sign depends on the weight. Two norms keep both
  // square roots real; points of weight 1 add to neither, and a hole counts fully in below.
  const double below =
      chunkedNorm(gridSize, [&](int64_t k) { return weights[k] < 1.0 ? std::sqrt(1.0 - weights[k]) * z[k] : 0.0; });
  const double above =
      chunkedNorm(gridSize, [&](int64_t k) { return weights[k] > 1.0 ? std::sqrt(weights[k] - 1.0) * z[k] : 0.0; });
  const double S = chunkedSum(p.size, [&](int64_t i) { return p[i] * g[i]; });
  const double U = chunkedNorm(p.size, [&](int64_t i) { return p[i]; });
  return -0.5 * S / (U * U - below * below + above * above);
}

// Turns the block's current coefficients into the fit's coordinates, x = L' beta along every axis.
// postprocess undoes this.
Vector IncompleteTensorApproximator::createInitialPoint(const Premodel& P, int64_t block) const {
  const Vector beta = blockCoefficients(block);
  if (beta.size != P.coefficientCount) QV_THROW(linalg::UnconformedDimensions());
  return allModes(beta, P.coefficientShape, P.choleskyFactors, true);
}

// Solves L' beta = x axis by axis to return from the fit's coordinates to spline coefficients, and
// writes the result over x.
void IncompleteTensorApproximator::Premodel::postprocess(Vector& x) const {
  IndexVector shape = coefficientShape.clone();
  Vector current = x.clone();
  for (int64_t a = 0; a < shape.size; ++a) {
    const Matrix& L = choleskyFactors[static_cast<std::size_t>(a)];
    const int64_t m = shape[a];
    int64_t inner = 1, outer = 1;
    for (int64_t k = 0; k < a; ++k) inner *= shape[k];
    for (int64_t k = a + 1; k < shape.size; ++k) outer *= shape[k];
    // L' u = v along the axis, by back substitution.
    for (int64_t o = 0; o < outer; ++o)
      for (int64_t k = 0; k < inner; ++k) {
        double* v = current.data + k + inner * m * o;
        // Entry j needs the finished entries after it, so j descends. For L with the rows (2, 0)
        // and (1, 1) and v = (5, 1), the last entry is 1 and the first is (5 - 1) / 2 = 2.
        for (int64_t j = m - 1; j >= 0; --j) {
          double s = v[inner * j];
          for (int64_t i = j + 1; i < m; ++i) s -= L(i, j) * v[inner * i];
          v[inner * j] = s / L(j, j);
        }
      }
  }
  for (int64_t i = 0; i < x.size; ++i) x[i] = current[i];
}

// A limit other than 0 is used up to the cap, while 0 asks for a derived one. That starts from the
// M coefficients and is lowered by the grid lists: with M = 300, 200 learning points give 200, and
// 40 holes give 260.
uint32_t IncompleteTensorApproximator::effectiveIterationLimit(int64_t M) const {
  if (settings_.gradientMaximumIterations != 0) return std::min(settings_.gradientMaximumIterations, iterationCap());
  int64_t m = M;
  if (learningPoints_.size > 0)
    m = std::min(learningPoints_.size, M);
  else if (holes_.size > 0 && holes_.size <= M)
    m = M - holes_.size;
  // A threshold above the double rounding unit bounds the count once more by window over
  // threshold, rounded: a window of 50 and a threshold of 0.01 allow 5000 iterations.
  if (settings_.relativeImprovementThreshold > 2.220446049250313e-16)
    m = std::min<int64_t>(m, static_cast<int64_t>(std::floor(
                                 settings_.objectiveConvergenceWindow / settings_.relativeImprovementThreshold + 0.5)));
  // At least one iteration remains, even when the holes equal M in number and the difference above
  // is 0.
  return static_cast<uint32_t>(std::max<int64_t>(std::min<int64_t>(m, 4294967295LL), 1));
}

uint32_t IncompleteTensorApproximator::iterationCap() const {
  // Conjugate gradients reach the minimum of a block's quadratic in as many steps as it
  // has coefficients, rounding aside: four times the largest block's count, and some more.
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  // Counted in doubles, so a product over many axes cannot wrap around. A largest block of 100
  // coefficients gives a cap of 1424.
  double largest = 0.0;
  for (int64_t b = 0; b < static_cast<int64_t>(trainingValues_.size()); ++b) {
    double M = 1.0;
    for (int64_t g = 0; g < d; ++g) M *= static_cast<double>(factors_[factorSlot(g, b)]->regressorsCount());
    largest = std::max(largest, M);
  }
  return static_cast<uint32_t>(std::min(4.0 * largest + 1024.0, 4294967295.0));
}

// Bounds the cost of the refit before a load starts it. A grid without holes or learning points
// returns at once, because it needs no iterations.
void IncompleteTensorApproximator::requireJustifiedRefit() const {
  if (holes_.size == 0 && learningPoints_.size == 0) return;
  if (settings_.gradientMaximumIterations > iterationCap())
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(
                 "The iteration limit of the incomplete tensor approximator exceeds what its coefficients need"));
  // The premodel's dense Cholesky factor of every axis.
  double stored = 0.0, work = 0.0;
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  for (int64_t b = 0; b < static_cast<int64_t>(trainingValues_.size()); ++b) {
    const FNDArray& values = trainingValues_[static_cast<std::size_t>(b)];
    stored += static_cast<double>(values.totalElements());
    // The cost grows with the square of each axis's regressor count: axes of 10 and 20 add 100 +
    // 400 = 500, which is held against the number of stored training values times the permitted
    // ratio.
    for (int64_t g = 0; g < d; ++g) {
      const double m = static_cast<double>(factors_[factorSlot(g, b)]->regressorsCount());
      work += m * m;
    }
  }
  model::details::requireJustifiedWork(
      work, model::details::kJustifiedWorkRatio * stored,
      "The incomplete tensor approximator's axes are larger than the stored training values can justify");
}

// Minimizes the block's objective by Fletcher-Reeves conjugate gradients with an exact step,
// starting from x and updating it in place. Each pass evaluates the objective, runs the stopping
// tests and then takes one step. On every return x holds the last finite point, which the caller
// stores whatever the status; a non-finite objective throws instead.
IncompleteTensorApproximator::CoefficientsFitStatus IncompleteTensorApproximator::minimizeTargetError(
    const Premodel& P, Vector& x, const FitControl* control, FitReport* report) const {
  const int64_t n = x.size;
  vex::qx::ILog* log = control ? control->log : nullptr;
  const Settings& s = settings_;
  const uint32_t Z = effectiveIterationLimit(P.coefficientCount);
  // Dividing the gradient norm by this gives a root mean square, so the threshold means the same
  // for small and large blocks.
  const double rootN = std::sqrt(static_cast<double>(n));
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  using qv::toolbox::text::classicFormat;
  if (log) {
    logAt(log, vex::qx::ILog::Info, "  optimizing regression coefficients...");
    logAt(log, vex::qx::ILog::Info, "    optimization convergence criteria:");
    logAt(log, vex::qx::ILog::Info, (classicFormat("    - the maximum number of iterations          %1%") % Z).str());
    logAt(log, vex::qx::ILog::Info,
          (classicFormat("    - objective threshold                       %1$.5g") % s.objectiveConvergenceThreshold)
              .str());
    logAt(log, vex::qx::ILog::Info,
          (classicFormat("    - threshold of the norm of objective grad.  %1$.5g") % s.gradientConvergenceThreshold)
              .str());
    logAt(log, vex::qx::ILog::Info,
          (classicFormat("    - optimization time threshold               %1% sec. (min. %2% iterations)") %
           s.gradientTimeout % s.gradientMinimumIterations)
              .str());
    logAt(log, vex::qx::ILog::Info,
          (classicFormat("    - avg. rel. objective improvement threshold %1$.5g over %2% iterations") %
           s.relativeImprovementThreshold % s.objectiveConvergenceWindow)
              .str());
  }
  auto nextReport = start + std::chrono::seconds(10);
  std::unique_ptr<RelativeImprovementWindow> window;
  // A window as long as the iteration limit or longer is left out, as is one with a threshold of
  // 0.
  if (s.relativeImprovementThreshold > 0 && s.objectiveConvergenceWindow < Z)
    window.reset(new RelativeImprovementWindow(s.objectiveConvergenceWindow));
  Vector g(n), p(n);
  double f = std::numeric_limits<double>::infinity(), r = 0.0, previousNorm = 1.0, initial = 1.0;
  uint32_t k = 0;
  // Captures by reference, so the log and the report show the objective, gradient and iteration
  // count at the moment of stopping.
  auto done = [&](CoefficientsFitStatus status, const std::string& message) {
    if (log) {
      logAt(log, vex::qx::ILog::Info, "  Done. " + message);
      logAt(
          log, vex::qx::ILog::Info,
          (classicFormat("  - objective               %1$.5g (threshold %2$.5g)") % f % s.objectiveConvergenceThreshold)
              .str());
      logAt(
          log, vex::qx::ILog::Info,
          (classicFormat("  - norm of objective grad. %1$.5g (threshold %2$.5g)") % r % s.gradientConvergenceThreshold)
              .str());
    }
    if (report) report->iterations = k;
    return status;
  };
  for (;;) {
    f = calculateTargetError(P, x, g);
    const double gn = chunkedNorm(n, [&](int64_t i) { return g[i]; });
    r = gn / rootN;
    if (!std::isfinite(f)) {
      done(Failed,
           (classicFormat("Optimization failed to converge after %1% iterations due to an overflow error.") % k).str());
      QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(
                   "The coefficient fit of the incomplete tensor approximator reached a non-finite objective"));
    }
    const auto now = Clock::now();
    if (log && now >= nextReport) {
      std::string line =
          (classicFormat("    iteration #%1$-5d | objective %2$-13.5g | norm of objective grad. %3$-13.5g") % k % f % r)
              .str();
      if (window && std::isfinite(window->value()))
        line += (classicFormat(" | avg. rel. improvement %1$-12.3g") % window->value()).str();
      logAt(log, vex::qx::ILog::Info, line);
      nextReport = now + std::chrono::seconds(10);
    }
    // The gradient test is relative as well as absolute: where the holes leave directions
    // that only a small regularization holds, the objective is so flat along them that its
    // gradient falls below the threshold long before the minimum. The gradient must also
    // have fallen by the threshold's factor from the start (which is the absolute
    // test alone when the start's gradient is above 1, and for a start with no gradient at
    // all, which is the minimum).
    if (k == 0) initial = r > 0 ? std::min(r, 1.0) : 1.0;
    // With a threshold of 1e-6, a fit starting at a gradient of 0.01 must get below 1e-8, and one
    // starting at 50 must get below 1e-6.
    if (s.objectiveConvergenceThreshold >= f || s.gradientConvergenceThreshold * initial > r)
      return done(Converged, "Optimization converged.");
    // The clock counts in training alone and needs both the minimum iterations and the elapsed
    // time. A load passes no control, so its result does not depend on the speed of the machine.
    if (control && control->training && k >= s.gradientMinimumIterations &&
        std::chrono::duration<double>(now - start).count() > static_cast<double>(s.gradientTimeout)) {
      if (report) report->stoppedByClock = true;
      return done(LimitReached,
                  (classicFormat("Optimization failed to converge within %1% seconds.") % s.gradientTimeout).str());
    }
    if (window) {
      window->append(f);
      const double v = window->value();
      if (s.relativeImprovementThreshold > v)
        return done(Failed,
                    (classicFormat("Optimization did not converge because the relative improvement in the objective "
                                   "over the last %1% of iterations is less than the threshold: %2% < %3%.") %
                     s.objectiveConvergenceWindow % v % s.relativeImprovementThreshold)
                        .str());
    }
    if (control && control->proceed && !control->proceed(false))
      return done(Stopped, "Optimization was stopped by the user.");
    if (k == 0) {
      for (int64_t i = 0; i < n; ++i) p[i] = -g[i];
    } else {
      // The squared ratio of the new gradient norm to the previous one: norms of 4 and then 2
      // carry over a quarter of the old direction. The first step has no old direction and follows
      // the negative gradient.
      const double beta = (gn / previousNorm) * (gn / previousNorm);
      for (int64_t i = 0; i < n; ++i) p[i] = beta * p[i] - g[i];
    }
    const double alpha = P.calculateOptimalStep(p, g);
    // The whole step is tested before any element changes, so an overflow leaves x at the last
    // finite point.
    bool finite = true;
    for (int64_t i = 0; i < n && finite; ++i) finite = std::isfinite(x[i] + alpha * p[i]);
    if (!finite)
      return done(
          Failed,
          (classicFormat("Optimization failed to converge after %1% iterations due to an overflow error.") % (k + 1))
              .str());
    for (int64_t i = 0; i < n; ++i) x[i] += alpha * p[i];
    ++k;
    previousNorm = gn;
    if (k >= Z)
      return done(LimitReached, (classicFormat("Optimization failed to converge after %1% iterations") % k).str());
  }
}

// Fits all blocks and stores the coefficients. Reaching a limit, stalling or being stopped still
// gives true, with the coefficients reached so far; errors come as exceptions.
bool IncompleteTensorApproximator::optimizeRegressionCoefficients(const FitControl* control,
                                                                  vex::qx::ILog::ELogLevel level) {
  // The fit of the base class comes first: it is the final result for a complete grid and the
  // starting point of the iterations otherwise.
  TensorApproximator::calculateCoefficients();
  if (holes_.size == 0 && learningPoints_.size == 0) return true;
  // No fit runs beyond the cap, and the stored limit says so: a load accepts no more.
  settings_.gradientMaximumIterations = std::min(settings_.gradientMaximumIterations, iterationCap());
  vex::qx::ILog* log = control ? control->log : nullptr;
  const std::vector<Matrix> base = coefficients_;
  FitReport clock;
  CoefficientsFitStatus status = Converged;
  Premodel P;
  for (int64_t b = 0; b < static_cast<int64_t>(coefficients_.size()); ++b) {
    logAt(log, level,
          (qv::toolbox::text::classicFormat("Optimizing regression coefficients for output #%1%") % b).str());
    logAt(log, vex::qx::ILog::Info, "  creating initial point...");
    initializePremodel(P, b);
    Vector x = createInitialPoint(P, b);
    // After a stop the remaining blocks skip the iterations but still pass through postprocess,
    // which takes the initial point back to the base fit's coefficients, up to rounding.
    if (status != Stopped) {
      FitReport report;
      status = minimizeTargetError(P, x, control, &report);
      // Keeps the report of the first block that ran out of time; its iteration count becomes the
      // common limit below.
      if (report.stoppedByClock && !clock.stoppedByClock) clock = report;
    }
    logAt(log, vex::qx::ILog::Info, "  postprocessing...");
    // x is still in the fit's coordinates, so it must be converted before it is stored.
    P.postprocess(x);
    storeBlockCoefficients(b, x);
    if (control && control->proceed && !control->proceed(true)) {
      if (control->stopMessage) logAt(log, vex::qx::ILog::Warn, control->stopMessage());
      status = Stopped;
    }
  }
  if (clock.stoppedByClock) {
    // A load refits without the clock: the iterations the clock allowed become the limit,
    // and every block is fitted again under it, so that the stored model is what a load
    // computes.
    settings_.gradientMaximumIterations = std::max<uint32_t>(clock.iterations, 1);
    // The second pass begins again with the base fit, so it does not continue from the
    // coefficients of the timed pass.
    FitControl quiet;
    quiet.proceed = nullptr;
    return optimizeRegressionCoefficients(&quiet, level);
  }
  return true;
}

// Runs without log, clock or stop request, which makes the refit after a load repeatable.
bool IncompleteTensorApproximator::calculateCoefficients() {
  return optimizeRegressionCoefficients(nullptr, vex::qx::ILog::Info);
}

// Writes the base record inside this one, then the scheme, the lists it uses and the settings.
// loadVersionXX reads the same order, so a change here needs a matching change there and a new
// version.
void IncompleteTensorApproximator::save(vex::qx::IFile* file) const {
  if (!isConsistent())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Tensor approximator is in invalid state"));
  if (storageScheme_ < HolesList || storageScheme_ > WeightedLearningPointsList)
    QV_THROW(ex::IOStreamWriteError() << ex::ErrMessage(
                 "Unknown storage scheme of incomplete tensor approximator's 'holes-and-weights' information"));
  beginObjectSave(file, version2.signature);
  TensorApproximator::save(file);
  const int16_t scheme = static_cast<int16_t>(storageScheme_);
  vex::qx::ifile::raw_save<int16_t>(file, 1, &scheme);
  // Only the lists belonging to the scheme are written; the scheme ahead of them tells the loader
  // which to expect.
  if (storageScheme_ == HolesList) linalg::saveIndexVector(file, holes_);
  if (storageScheme_ != HolesList) linalg::saveIndexVector(file, learningPoints_);
  if (storageScheme_ == WeightedLearningPointsList) linalg::saveVector(file, learningPointsWeights_);
  const Settings& s = settings_;
  vex::qx::ifile::raw_save<double>(file, 1, &s.gradientConvergenceThreshold);
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &s.gradientMaximumIterations);
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &s.gradientMinimumIterations);
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &s.gradientTimeout);
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &s.objectiveConvergenceWindow);
  vex::qx::ifile::raw_save<double>(file, 1, &s.relativeImprovementThreshold);
  vex::qx::ifile::raw_save<double>(file, 1, &s.objectiveConvergenceThreshold);
}

// Reads the plain approximator, the grid information and the settings, and then fits the
// coefficients anew. The settings must therefore be complete before the fit, as they decide where
// it stops.
SomeFunction* IncompleteTensorApproximator::loadVersionXX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  std::unique_ptr<SomeFunction> base(SomeFunction::load(file));
  const auto* plain = dynamic_cast<const TensorApproximator*>(base.get());
  // The inner record must be a plain tensor approximator. Another type, or an incomplete
  // approximator nested in itself, is refused.
  if (!plain || dynamic_cast<const IncompleteTensorApproximator*>(plain)) QV_THROW(ex::IOStreamReadError());
  std::unique_ptr<IncompleteTensorApproximator> model(new IncompleteTensorApproximator(*plain));
  base.reset();
  int16_t scheme = 0;
  vex::qx::ifile::raw_load<int16_t>(file, 1, &scheme);
  model->storageScheme_ = scheme;
  const int64_t grid = model->gridSize();
  // Indices strictly ascending inside the grid, checked before any refit uses them.
  auto checked = [grid](const IndexVector& v) {
    // Strict ascent also rules out duplicates: 0, 3, 3 is refused just like 2, 1.
    for (int64_t i = 0; i < v.size; ++i)
      if (v[i] < 0 || v[i] >= grid || (i > 0 && !(v[i] > v[i - 1])))
        QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(
                     "The holes or learning points of the incomplete tensor approximator are not ascending grid "
                     "indices"));
  };
  switch (scheme) {
    case HolesList:
      linalg::loadIndexVector(file, model->holes_);
      checked(model->holes_);
      break;
    case LearningPointsList:
      linalg::loadIndexVector(file, model->learningPoints_);
      checked(model->learningPoints_);
      break;
    case WeightedLearningPointsList:
      linalg::loadIndexVector(file, model->learningPoints_);
      checked(model->learningPoints_);
      linalg::loadVector(file, model->learningPointsWeights_);
      // Without weights the record is treated as an unweighted list, in which each learning point
      // counts 1.
      if (model->learningPointsWeights_.size == 0) {
        model->storageScheme_ = LearningPointsList;
      } else if (model->learningPointsWeights_.size != model->learningPoints_.size) {
        QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(
                     (qv::toolbox::text::classicFormat(
                          "The number of learning sample points differs from the number of learning sample "
                          "points weights: %1% != %2%") %
                      model->learningPoints_.size % model->learningPointsWeights_.size)
                         .str()));
      }
      break;
    default:
      QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(
                   "Unknown storage scheme of incomplete tensor approximator's 'holes-and-weights' information"));
  }
  Settings& s = model->settings_;
  vex::qx::ifile::raw_load<double>(file, 1, &s.gradientConvergenceThreshold);
  vex::qx::ifile::raw_load<uint32_t>(file, 1, &s.gradientMaximumIterations);
  if (version >= 2) {
    vex::qx::ifile::raw_load<uint32_t>(file, 1, &s.gradientMinimumIterations);
    vex::qx::ifile::raw_load<uint32_t>(file, 1, &s.gradientTimeout);
    vex::qx::ifile::raw_load<uint32_t>(file, 1, &s.objectiveConvergenceWindow);
    vex::qx::ifile::raw_load<double>(file, 1, &s.relativeImprovementThreshold);
    vex::qx::ifile::raw_load<double>(file, 1, &s.objectiveConvergenceThreshold);
  } else {
    // Version 1 records hold just the gradient threshold and the iteration limit. These values
    // switch the other tests off: a threshold of 0 creates no window, and no finite objective
    // falls to minus infinity.
    s.gradientMinimumIterations = 4294967295u;
    s.gradientTimeout = 4294967295u;
    s.objectiveConvergenceWindow = 4294967295u;
    s.relativeImprovementThreshold = 0.0;
    s.objectiveConvergenceThreshold = -std::numeric_limits<double>::infinity();
  }
  // Must precede the fit, whose cost it bounds, and follow the settings, whose iteration limit it
  // checks.
  model->requireJustifiedRefit();
  if (!model->calculateCoefficients()) QV_THROW(ex::IOStreamReadError());
  model->updateWorkspaceSizes();
  if (!model->isConsistent())
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("The incomplete tensor approximator lodaded isn't valid"));
  return model.release();
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
