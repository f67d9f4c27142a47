// The cubic B-spline factory: dataset checks, normalization, sorted unique points, knot
// placement, the regularization search and the coefficient solve.

#include "tarn/bspline/training/CubicSplineFactory.h"

#include "core/ILog.h"
#include "linalg/Bandr.h"
#include "linalg/Exceptions.h"
#include "linalg/ParallelLoop.h"
#include "linalg/lapack/Lapack.h"
#include "tarn/bspline/BandMatrix.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace BSpline {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using linalg::Vector;

namespace {

// The option is a function-local static, so it is constructed on first use, whichever comes first:
// the reference below or a factory's constructor.
const opt::HalfOpenRangeOption<unsigned int>& numberExtraKnots() {
  static const opt::HalfOpenRangeOption<unsigned int> option({"/BSpline/NumberExtraKnots"}, 3u, 2u, 4u);
  return option;
}

const opt::HalfOpenRangeOption<double>& maximalConditionality() {
  static const opt::HalfOpenRangeOption<double> option({"/BSpline/MaximalConditionality"}, 1e12, 1.0,
                                                       std::numeric_limits<double>::infinity());
  return option;
}

const opt::Option<bool>& dontNormalizeOutput() {
  static const opt::Option<bool> option("/BSpline/DontNormalizeOutput", false);
  return option;
}

// Registered while the library loads, so that option validation knows them.
const auto& gExtraKnots = numberExtraKnots();
const auto& gConditionality = maximalConditionality();
const auto& gDontNormalize = dontNormalizeOutput();

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
constexpr double kTiny = std::numeric_limits<double>::min();

[[noreturn]] void wrongData(const std::string& message) {
  QV_THROW(ex::WrongDataException() << ex::ErrMessage(message));
}

}  // namespace

// The callback set here has nothing behind it but is never a null pointer, so the training steps
// can ask it for a log without a check of their own.
CubicSplineFactory::CubicSplineFactory(const opt::OptionsMap& options)
    : options_(options), progressCallback_(std::make_shared<ProgressCallback>(nullptr, nullptr)) {
  extraKnotsCount_ = static_cast<int64_t>(numberExtraKnots().readAndValidate(options_));
  knots_ = Vector();
  extendedKnots_ = Vector();
}

CubicSplineFactory::~CubicSplineFactory() = default;

void CubicSplineFactory::resetProgressCallback() {
  progressCallback_ = std::make_shared<ProgressCallback>(nullptr, nullptr);
}

// The steps depend on each other's members and must keep this order: normalizers, sorted points
// and outputs, unique points, outer knots, the regressor band with its offset, then the factor of
// the regularized covariance. The final solve reuses that factor, so nothing may overwrite it in
// between. With regressorsOnly the factor is kept and the coefficients stay empty.
void CubicSplineFactory::train(bool regressorsOnly, const Matrix& x, const Matrix& y,
                               const std::shared_ptr<ProgressCallback>& callback) {
  // Every exit leaves the factory without a reference to the caller's callback.
  struct Reset {
    CubicSplineFactory* factory;
    ~Reset() {
      // The destructor may run while an exception is unwinding, where a second one escaping would
      // end the program. If creating the empty callback fails, the pointer is simply dropped.
      try {
        factory->resetProgressCallback();
      } catch (...) {
        factory->progressCallback_.reset();
      }
    }
  } reset{this};
  if (callback) progressCallback_ = callback;
  // Saved now because fillExtraKnots raises a count of 2 to 3, and the start of the regularization
  // search depends on the value asked for.
  const int64_t requestedExtraKnots = extraKnotsCount_;
  checkDataset(x, y);
  initializeMinmax(x, y);
  prepareSortedData(x, y);
  checkAndRemoveDuplicates();
  fillExtraKnots();
  extendedKnots_ = Vector();
  updateExtendedKnots();
  bandOffset_ = calculateRegressorsMatrix(regressorsBand_);
  setupRegularization(requestedExtraKnots != 3);
  coefficients_ = Matrix();
  if (regressorsOnly) return;
  Matrix rhs;
  calculateRightHandSides(true, rhs);
  const int64_t m = regressorsCount();
  // rhs holds one output per row, which the column-major solver reads as one right-hand side per
  // column. The solution replaces it in place, and the bandwidth is one less than the stored
  // columns because the diagonal takes one.
  bandMatrix::dpbtrs(linalg::CblasColMajor, linalg::CblasLower, m, regularizedCovariance_.cols - 1, rhs.rows,
                     regularizedCovariance_.data, regularizedCovariance_.ld, rhs.data, rhs.ld);
  coefficients_ = rhs;
}

void CubicSplineFactory::checkDataset(const Matrix& x, const Matrix& y) const {
  if (y.rows == 0 || y.cols == 0) wrongData("Empty output dataset given");
  if (x.rows != y.rows)
    wrongData((qv::toolbox::text::classicFormat(
                   "The number of input points doesn't match the number of output vectors (%d != %d)") %
               x.rows % y.rows)
                  .str());
  // A non-finite output would make every coefficient NaN.
  for (int64_t i = 0; i < y.rows; ++i)
    for (int64_t j = 0; j < y.cols; ++j)
      if (!std::isfinite(y(i, j))) QV_THROW(ex::NanInfDataException());
}

// Inputs are scaled by their minimum and maximum with bounds 0 and 1. Exactly one column may vary:
// a dataset whose inputs are all constant is refused with the same message as one with several
// varying columns.
void CubicSplineFactory::initializeMinmax(const Matrix& x, const Matrix& y) {
  if (dontNormalizeOutput().readAndValidate(options_)) {
    outputNormalizer_.reset(createIdentityMinmaxNormalizer(y.cols));
  } else {
    outputNormalizer_.reset(MinmaxDataNormalizer::create(false, y, Vector(), linalg::IndexVector()));
  }
  Vector lo, hi;
  calculateWeightedMinmax(Vector(), x, lo, hi, linalg::CblasRowwise, std::numeric_limits<double>::quiet_NaN());
  auto input = std::make_shared<MinmaxDataNormalizer>(0.0, 1.0);
  input->initialize(lo, hi, true);
  inputNormalizer_ = input;
  if (inputNormalizer_->usedSize() != 1) wrongData("Invalid input dataset: only 1 non-constant axis allowed");
}

// Sorts row numbers instead of the data; the stable sort keeps equal inputs in dataset order. The
// points go into the middle of knots_ with N free slots on either side: 5 rows and N = 3 give 11
// slots, points in 3 to 7. Outputs are stored with one column per point, hence the stride of ld
// when writing.
void CubicSplineFactory::prepareSortedData(const Matrix& x, const Matrix& y) {
  const int64_t rows = x.rows, N = extraKnotsCount_, column = inputNormalizer_->usedComponents()[0];
  std::vector<int64_t> order(static_cast<std::size_t>(rows));
  std::iota(order.begin(), order.end(), int64_t(0));
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return x(a, column) < x(b, column); });
  knots_ = Vector(rows + 2 * N, 0.0);
  extendedKnots_ = Vector();
  points_ = Vector();
  normalizedOutputs_ = Matrix(y.cols, rows);
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t r = order[static_cast<std::size_t>(i)];
    inputNormalizer_->apply(x.rowPtr(r), 1, &knots_[N + i], 1);
    outputNormalizer_->apply(y.rowPtr(r), 1, normalizedOutputs_.data + i, normalizedOutputs_.ld);
  }
}

// Compacts the sorted points in place, u being the number kept so far. For 0, 0, 0.5, 1 the second
// 0 is skipped, 0.5 moves to slot 1 and 1 to slot 2, leaving u = 3. A repeated input is dropped
// only if its outputs agree with the kept ones within kEpsilon; otherwise the training data is
// contradictory and an exception is thrown.
void CubicSplineFactory::checkAndRemoveDuplicates() {
  const int64_t N = extraKnotsCount_, raw = knots_.size - 2 * N, outputs = normalizedOutputs_.rows;
  const int64_t column = inputNormalizer_->usedComponents()[0];
  // Undoes the input normalization so that messages show the value in the caller's units.
  auto sampleUnits = [&](double t) {
    return inputNormalizer_->minimum()[column] +
           inputNormalizer_->inverseGain()[column] * (t - inputNormalizer_->lowerBound());
  };
  Matrix& Y = normalizedOutputs_;
  int64_t u = 1;
  for (int64_t j = 1; j < raw; ++j) {
    // The comparison is with the last point kept, not with the previous raw one, so a run of tiny
    // steps can't merge points that are far apart in total.
    if (knots_[N + j] - knots_[N + u - 1] <= kEpsilon) {
      for (int64_t o = 0; o < outputs; ++o)
        if (std::fabs(Y(o, j) - Y(o, u - 1)) > kEpsilon)
          wrongData(
              (qv::toolbox::text::classicFormat("Ambiguous input point %g found") % sampleUnits(knots_[N + j])).str());
      if (vex::qx::ILog* log = progressCallback_->rootLog())
        log->log(vex::qx::ILog::Info, (qv::toolbox::text::classicFormat("Duplicated input point %g has been removed") %
                                       sampleUnits(knots_[N + j]))
                                          .str()
                                          .c_str());
      continue;
    }
    if (u < j) {
      knots_[N + u] = knots_[N + j];
      for (int64_t o = 0; o < outputs; ++o) Y(o, u) = Y(o, j);
    }
    ++u;
  }
  if (u < 2)
    wrongData((qv::toolbox::text::classicFormat("The number of unique input points is too small (%d < 2)") % u).str());
  // The ends are inclusive, so u + 2 * N slots remain. Those behind the last point may hold
  // leftovers of moved points until fillExtraKnots writes them.
  knots_ = knots_.subarray(0, u + 2 * N - 1).clone();
  normalizedOutputs_ = Y.subarray(0, outputs - 1, 0, u - 1).clone();
}

void CubicSplineFactory::fillExtraKnots() {
  const int64_t N = extraKnotsCount_, n = knots_.size - 2 * N;
  // The points are copied out first, since the knots written below overwrite the slots they are
  // read from.
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) x[std::size_t(i)] = knots_[N + i];
  auto X = [&](int64_t i) { return x[static_cast<std::size_t>(i)]; };
  double e, f;
  if (improvedExtrapolationStep(options_, X(0), X(n - 1), e)) {
    f = e;
  } else {
    // Without a step from the options, the outer knots continue the first and the last interval
    // between points.
    e = X(1) - X(0);
    f = X(n - 1) - X(n - 2);
  }
  const double l = X(0), r = X(n - 1);
  // With N = 2 the array has n + 4 slots, and three outer knots per side leave n - 2 for the inner
  // ones. Knots then no longer coincide with points, so the points get their own vector. For n =
  // 5, D = 2 and h = 1: slots 3, 4 and 5 receive X(0), X(2) and X(4). Both end points are kept
  // because their shift is 0.
  if (N == 2) {
    points_ = Vector(n);
    for (int64_t i = 0; i < n; ++i) points_[i] = X(i);
    extraKnotsCount_ = 3;
    if (n >= 4) {
      const double D = static_cast<double>(n - 3);
      const int64_t h = (n - 4 + n % 2) / 2;
      for (int64_t j = h; j >= 0; --j) knots_[j + 3] = X(j) + (2.0 * static_cast<double>(j) / D) * (X(j + 1) - X(j));
      for (int64_t k = h + 3; k <= n - 1; ++k)
        knots_[k + 1] = X(k) - (2.0 * static_cast<double>(n - 1 - k) / D) * (X(k) - X(k - 1));
    }
  }
  const int64_t size = knots_.size;
  // With l = 0 and e = 0.25, slots 2, 1 and 0 become -0.25, -0.5 and -0.75; the right side mirrors
  // this in the last three slots.
  for (int64_t k = 1; k <= 3; ++k) {
    knots_[3 - k] = l - static_cast<double>(k) * e;
    knots_[size - 4 + k] = r + static_cast<double>(k) * f;
  }
}

// Takes the base-10 exponent of the weight and overwrites regularizedCovariance_ with the factor.
// The exponent is NaN until the factorization succeeds, so after a failure it equals no candidate
// and the stale contents can't be taken for a valid factor.
bool CubicSplineFactory::factorize(double exponent, const Matrix& covariance, const Matrix& penalty) {
  factoredExponent_ = std::numeric_limits<double>::quiet_NaN();
  calculateRegularizedCovariance(BandByColumns, std::pow(10.0, exponent), covariance, penalty, regularizedCovariance_);
  const bool ok =
      bandMatrix::dpbtrf(linalg::CblasColMajor, linalg::CblasLower, regularizedCovariance_.rows,
                         regularizedCovariance_.cols - 1, regularizedCovariance_.data, regularizedCovariance_.ld);
  if (ok) factoredExponent_ = exponent;
  return ok;
}

// Works in two stages. The first raises the weight until the matrix factorizes and its condition
// number meets the limit, remembering the best exponent seen. The second, skipped in exact-fit
// mode, searches near that exponent for a lower cross-validation error and never goes below it, so
// conditioning keeps the upper hand.
void CubicSplineFactory::setupRegularization(bool fromMinusTen) {
  Matrix G, P;
  calculateCovariance(regressorsBand_, G);
  calculatePenaltyMatrix(P);
  const double limit = maximalConditionality().readAndValidate(options_);
  // log10(2^-52) is about -15.65; rounded to quarters the search starts at -15.75.
  double c = fromMinusTen ? -10.0 : std::round(4 * std::log10(kEpsilon)) / 4;
  double previous = std::numeric_limits<double>::infinity(), chosen = std::numeric_limits<double>::quiet_NaN();
  bool firstFailure = true;
  double pMin = std::numeric_limits<double>::infinity(), pMax = -pMin;
  for (int64_t i = 0; i < P.rows; ++i)
    for (int64_t j = 0; j < P.cols; ++j) {
      pMin = std::min(pMin, P(i, j));
      pMax = std::max(pMax, P(i, j));
    }
  // The weight grows by a quarter decade a step; the search ends at the latest when the
  // weight is no longer finite.
  while (previous > limit && std::isfinite(std::pow(10.0, c))) {
    if (factorize(c, G, P)) {
      const double kappa = conditionNumber(std::pow(10.0, c), G, P);
      // Since previous starts at infinity, the first weight that factorizes is accepted even with
      // an infinite condition number. A moderate rise is tolerated and the search goes on; only a
      // rise above ten times the best value ends it.
      if (kappa <= previous) {
        previous = kappa;
        chosen = c;
      } else if (kappa > 10 * previous) {
        break;
      }
    } else if (firstFailure) {
      firstFailure = false;
      // A penalty that is zero throughout can't repair a failed factorization however large its
      // weight, so further steps would be pointless.
      if (P.rows > 0 && P.cols > 0 && std::fabs(P(0, 0)) <= kTiny && pMax - pMin <= 2 * kTiny) break;
    }
    c += 0.25;
  }
  if (std::isnan(chosen))
    QV_THROW(
        linalg::FailedToConverge() << ex::ErrMessage("Failed to regularize B-spline regressors covariance matrix"));
  double best = chosen;
  if (!training_options::ExactFitMode.readAndValidate(options_)) {
    double m = std::max(-10.0, chosen);
    double t = crossValidationError(std::pow(10.0, m), G, P);
    if (!std::isnan(t)) {
      double w = 0.25;
      bool improved = true;
      m += w;
      // A success repeats the step; the first failure after one turns back with half the step, and
      // further failures keep halving. From -10 with no success the trials are -9.75, -9.875,
      // -9.9375, closing in on -10 again. Each failure halves the step once, so the eighth brings
      // 0.25 below 0.001 and ends the search.
      while (std::fabs(w) >= 0.001 && m >= chosen) {
        const double v = crossValidationError(std::pow(10.0, m), G, P);
        if (!std::isnan(v) && v < t) {
          t = v;
          improved = true;
          if (factorize(m, G, P)) best = m;
        } else {
          w *= improved ? -0.5 : 0.5;
          improved = false;
        }
        m += w;
      }
    }
  }
  // The factor kept is that of the weight chosen.
  if (!(factoredExponent_ == best) && !factorize(best, G, P))
    QV_THROW(
        linalg::FailedToConverge() << ex::ErrMessage("Failed to regularize B-spline regressors covariance matrix"));
  smoothing_ = 0.0;
  baseRegularization_ = std::pow(10.0, best);
}

// Reduces the band matrix to tridiagonal form and takes the ratio of its largest to its smallest
// eigenvalue, which dsterf returns in ascending order. It builds its own matrix because the one in
// the member has been replaced by its factor.
double CubicSplineFactory::conditionNumber(double lambda, const Matrix& covariance, const Matrix& penalty) const {
  Matrix A;
  calculateRegularizedCovariance(BandByDiagonals, lambda, covariance, penalty, A);
  const int64_t m = A.cols;
  Vector d(m), e(m);
  linalg::bandr(false, A, d, e);
  if (linalg::dsterf(d, e) != m) return std::numeric_limits<double>::infinity();
  const double lo = d[0], hi = d[m - 1];
  // Zero, negative or NaN values of lo fail this test, and the bound also keeps hi / lo from
  // overflowing.
  return lo > (hi + hi) * kTiny ? hi / lo : std::numeric_limits<double>::infinity();
}

// Root mean square of the leave-one-out errors, obtained from a single fit: the residual of a
// point divided by 1 - h, h being its leverage. A residual of 0.1 with h = 0.5 counts as 0.2. The
// first and last points are left out, so two points or fewer give NaN, as does a failed
// factorization; the caller treats NaN as no improvement. The factor is local, which leaves the
// member's factor intact.
double CubicSplineFactory::crossValidationError(double lambda, const Matrix& covariance, const Matrix& penalty) const {
  const int64_t n = normalizedOutputs_.cols, outputs = normalizedOutputs_.rows, m = regressorsCount();
  if (n <= 2) return std::numeric_limits<double>::quiet_NaN();
  Matrix L;
  calculateRegularizedCovariance(BandByColumns, lambda, covariance, penalty, L);
  const int64_t kd = L.cols - 1;
  if (!bandMatrix::dpbtrf(linalg::CblasColMajor, linalg::CblasLower, m, kd, L.data, L.ld))
    return std::numeric_limits<double>::quiet_NaN();
  // The hat matrix is B A^-1 B': the fitted values are B c with A c = R' y, and the
  // leverage of point a is b_a' A^-1 b_a, which needs only the band of A^-1 (b_a holds at
  // most four neighbouring regressors). That band follows from the factor A = L L' by
  // L' A^-1 = L^-1, row by row from the last (selected inversion), in O(m kd^2).
  Matrix c;
  calculateRightHandSides(true, c);
  bandMatrix::dpbtrs(linalg::CblasColMajor, linalg::CblasLower, m, kd, outputs, L.data, L.ld, c.data, c.ld);
  Matrix S(m, kd + 1, 0.0);  // S(i, d) = A^-1(i, i + d)
  // A^-1 is symmetric and only its upper band is stored, so index pairs may lie at most kd apart.
  auto inverse = [&](int64_t i, int64_t j) { return i <= j ? S(i, j - i) : S(j, i - j); };
  for (int64_t i = m - 1; i >= 0; --i) {
    const double diagonal = L(i, 0);
    // j runs down to the diagonal because S(i, 0) needs the other entries of row i, read through
    // symmetry. For a 1 x 1 factor of 2 the result is 1 / 2 / 2 = 0.25, the inverse of 4.
    for (int64_t j = std::min(i + kd, m - 1); j >= i; --j) {
      double sum = j == i ? 1.0 / diagonal : 0.0;
      for (int64_t k = i + 1; k <= std::min(i + kd, m - 1); ++k) sum -= L(i, k - i) * inverse(k, j);
      S(i, j - i) = sum / diagonal;
    }
  }
  const Matrix& band = regressorsBand_;
  const int64_t ku = bandOffset_;
  std::vector<double> errors(static_cast<std::size_t>(n));
  // The range is shifted by one to skip the first point. Each pass writes only its own errors
  // entry, and the mean is formed serially afterwards, so the split into ranges doesn't affect it.
  linalg::details::parallelFor(
      n - 2,
      [&](int64_t begin, int64_t end) {
        for (int64_t a = begin + 1; a < end + 1; ++a) {
          // The non-zero regressors of point a.
          int64_t index[8], count = 0;
          double value[8];
          for (int64_t row = 0; row < band.rows && count < 8; ++row) {
            // Inverts the band layout used in calculateRightHandSides, where row i of column k
            // belongs to point k + i - bandOffset_. With a = 5 and ku = 2, rows 0 to 3 give
            // regressors 7, 6, 5 and 4.
            const int64_t k = a + ku - row;
            if (k < 0 || k >= m || band(row, k) == 0.0) continue;
            index[count] = k;
            value[count++] = band(row, k);
          }
          double h = 0.0, r = 0.0;
          for (int64_t p = 0; p < count; ++p)
            for (int64_t q = 0; q < count; ++q) h += value[p] * value[q] * inverse(index[p], index[q]);
          for (int64_t o = 0; o < outputs; ++o) {
            double fitted = 0.0;
            for (int64_t p = 0; p < count; ++p) fitted += value[p] * c(o, index[p]);
            r = std::hypot(r, normalizedOutputs_(o, a) - fitted);
          }
          const double loo = r / (1.0 - h);
          errors[std::size_t(a)] = loo * loo / static_cast<double>(outputs);
        }
      },
      linalg::details::planStatic(n - 2, 4 * (band.rows + 4 + outputs)));
  double mean = 0.0;
  // A running mean that avoids a large sum: errors 4 and 2 give 4, then 4 + (2 - 4) / 2 = 3.
  for (int64_t a = 1; a <= n - 2; ++a) mean += (errors[std::size_t(a)] - mean) / static_cast<double>(a);
  return std::sqrt(mean);
}

// Multiplies the transposed regressor matrix by the outputs, visiting only the stored band. Each
// output fills its own row or column of out, so parallel ranges never write the same element. Band
// slots that fall before the first or after the last point are skipped.
void CubicSplineFactory::calculateRightHandSides(bool byOutputRows, Matrix& out) const {
  const int64_t outputs = normalizedOutputs_.rows, n = normalizedOutputs_.cols, m = regressorsCount();
  out = byOutputRows ? Matrix(outputs, m, 0.0) : Matrix(m, outputs, 0.0);
  const Matrix& band = regressorsBand_;
  linalg::details::parallelFor(
      outputs,
      [&](int64_t begin, int64_t end) {
        for (int64_t o = begin; o < end; ++o)
          for (int64_t i = 0; i < band.rows; ++i)
            for (int64_t k = 0; k < std::min(m, band.cols); ++k) {
              const int64_t p = k + i - bandOffset_;
              if (p < 0 || p >= n) continue;
              (byOutputRows ? out(o, k) : out(k, o)) += band(i, k) * normalizedOutputs_(o, p);
            }
      },
      linalg::details::planStatic(outputs, m * band.rows));
}

}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv
