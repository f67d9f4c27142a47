/*
 * Scores a candidate input by the squared posterior covariance between it and the points of a box,
 * averaged over the box up to a factor and summed over the outputs of a model's Gaussian
 * processes. The work that does not depend on the candidate is done once in create: each
 * Gaussian-process part is checked and turned into a record of normalized points, a Cholesky
 * factor and pairwise kernel integrals. calculateGain then needs only the candidate's own
 * covariances and integrals, two triangular solves and a quadratic form per record. Points, bounds
 * and candidate must all pass through the same input normalizer, because the kernel integrals are
 * taken in normalized coordinates.
 */
#include "tarn/common/gpcomponents/IntegratedMSEGain.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/lapack/EigenValues.h"
#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace model {
namespace details {

namespace ex = qv::toolbox::exception;
namespace par = qv::toolbox::parallel;
using linalg::Matrix;
using linalg::Vector;

namespace {

[[noreturn]] void refuse(const char* message) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message)); }

// All that one Gaussian-process part needs for scoring candidates. Points and bounds are in
// normalized units and have one entry per input the normalizer keeps.
struct Record {
  std::shared_ptr<GP::GPCalculator> gp;
  Matrix normalizedBasePoints;
  Vector lowerBounds, upperBounds;
  Matrix choleskyFactor;
  Vector inputFactors;
  // Lower triangle stored row by row: the pair (p, q) with q <= p sits at p(p + 1)/2 + q, so (3,
  // 1) is entry 7.
  Vector pairIntegrals;
  int64_t outputs = 0;

  // The box average of the product of the kernels centred at c and d, up to a factor of
  // the covariance parameters alone.
  double integral(const double* c, int64_t incC, const double* d, int64_t incD) const {
    double product = 0.6266570686577502;
    for (int64_t i = 0; i < inputFactors.size; ++i) {
      const double beta = inputFactors[i];
      const double ci = c[i * incC], di = d[i * incD];
      // Two equally wide Gaussian bumps at ci and di multiply to one bump at their midpoint m,
      // scaled by exp(-beta (ci - di)^2 / 2). That leaves a single erf difference per input;
      // dividing by u - l makes it an average, so the width must not be zero.
      const double m = 0.5 * (ci + di), root = std::sqrt(2.0 * beta);
      const double l = lowerBounds[i], u = upperBounds[i];
      product *= (std::erf(root * (u - m)) - std::erf(root * (l - m))) * std::exp(-beta * (ci - di) * (ci - di) / 2.0) /
                 ((u - l) * beta);
    }
    return product;
  }
};

class IntegratedMSEGainCalculatorImpl : public IntegratedMSEGainCalculator {
 public:
  explicit IntegratedMSEGainCalculatorImpl(std::vector<Record> records) : records_(std::move(records)) {}

  // With v the weights of the base points for the candidate z, P their pair integrals and w their
  // integrals with z, each record adds (v'Pv - 2v'w + integral(z, z)) times its outputs. A null x
  // gives NaN, and a model with constant parts only gives 0.
  double calculateGain(const double* x, int64_t incX) const override {
    if (!x) return std::numeric_limits<double>::quiet_NaN();
    double gain = 0.0;
    for (const Record& r : records_) {
      const std::unique_ptr<GP::CovarianceCalculator> k(r.gp->createCovarianceCalculator(r.gp->covarianceParameters));
      const int64_t M = r.normalizedBasePoints.rows, n = r.normalizedBasePoints.cols;
      Vector z(n);
      r.gp->inputNormalizer->apply(x, incX, z.data, 1);
      Vector v(M), w(M);
      par::parallelFor(
          M,
          [&](int64_t begin, int64_t end) {
            for (int64_t j = begin; j < end; ++j) {
              const double* b = r.normalizedBasePoints.rowPtr(j);
              // v starts as the covariances with the candidate and w as the integrals with it.
              // Each worker writes only its own indices, so no lock is needed.
              v[j] = k->calc(z.data, 1, b, 1);
              w[j] = r.integral(b, 1, z.data, 1);
            }
          },
          par::planStaticParFor(M, 0));
      // The first solve applies the inverse of L, the second that of its transpose, both in place.
      // Together they turn the covariances into weights, and the order cannot be swapped.
      linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, r.choleskyFactor, v);
      linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, r.choleskyFactor, v);
      par::parallelFor(
          M,
          [&](int64_t begin, int64_t end) {
            for (int64_t j = begin; j < end; ++j) {
              const double* row = r.pairIntegrals.data + j * (j + 1) / 2;
              double s = 0.0;
              for (int64_t q = 0; q < j; ++q) s += row[q] * v[q];
              // On the right w[j] is still the integral; it is then replaced by row j's share of
              // the total. Only the lower triangle is stored, so off-diagonal products count twice
              // and the diagonal once.
              w[j] = v[j] * (v[j] * row[j] + 2.0 * (s - w[j]));
            }
          },
          par::planGuidedParFor(M, M / 2));
      // Summed serially, so the order of addition does not depend on how the rows were split among
      // threads.
      double sum = 0.0;
      for (int64_t j = 0; j < M; ++j) sum += w[j];
      // The outputs of one process share its covariance and weights, so one value is multiplied by
      // their number.
      gain += (sum + r.integral(z.data, 1, z.data, 1)) * static_cast<double>(r.outputs);
    }
    return gain;
  }

 private:
  std::vector<Record> records_;
};

// The lower Cholesky factor of K + s I, raising s until it factors (13 attempts).
Matrix regularizedFactor(const Matrix& K, double s) {
  const int64_t M = K.rows;
  Vector diagonal(M);
  // Factoring overwrites the diagonal of A, so the original is kept for later attempts.
  for (int64_t i = 0; i < M; ++i) diagonal[i] = K(i, i);
  Matrix A = K.clone();
  for (int t = 12;; --t) {
    for (int64_t i = 0; i < M; ++i) A(i, i) = diagonal[i] + s;
    bool ok = false;
    try {
      ok = linalg::dpotrf_l(A, false);
    } catch (const linalg::NonSPDMatrix&) {
      ok = false;
    }
    if (ok) break;
    if (t == 0) QV_THROW(linalg::NonSPDMatrix() << ex::ErrMessage("Cannot regularize covariance matrix."));
    // The failed attempt may have overwritten the lower triangle; the untouched upper one restores
    // it, as K is symmetric.
    for (int64_t i = 0; i < M; ++i)
      for (int64_t j = 0; j < i; ++j) A(i, j) = A(j, i);
    for (int64_t i = 0; i < M; ++i) A(i, i) = diagonal[i] + s;
    const std::pair<double, double> extremes = linalg::minmaxEigenvalues(A, nullptr);
    // The new shift lifts the smallest eigenvalue to about the largest divided by 10^t. With
    // extremes -1e-9 and 100 at t = 12, s grows by 1.1e-9. The first argument makes a positive s
    // grow even when the second would not.
    s = std::max(s * 1.0000000000000002, s + extremes.second / std::pow(10.0, t) - extremes.first);
  }
  // The upper triangle still holds values of K, which are not part of the factor.
  for (int64_t i = 0; i < M; ++i)
    for (int64_t j = i + 1; j < M; ++j) A(i, j) = 0.0;
  return A;
}

}  // namespace

std::unique_ptr<IntegratedMSEGainCalculator> IntegratedMSEGainCalculator::create(
    Matrix basePoints, const SomeFunction* model, const std::vector<std::pair<double, double>>& bounds) {
  if (basePoints.rows == 0) refuse("Cannot integrate over an empty set of points.");
  std::vector<GPComponent> components;
  if (!model || !collectGPComponents(model, components)) refuse("The approximator given is not GP-based approximator");
  std::vector<Record> records;
  for (const GPComponent& part : components) {
    // Constant parts have no posterior covariance and add nothing.
    if (!part.gp) continue;
    GP::GPCalculator& gp = *part.gp;
    if (gp.covarianceFunctionType != GP::GPCalculator::Wlp)
      refuse("The GP-based approximator given must use Wlp covariance function.");
    if (!isPlainGPCalculator(gp))
      refuse(
          "The GP-based approximator must not be smoothed, must not have a trend, and must not have a priori known "
          "noise variance.");
    // Base points carry all inputs of the model, so they are compared with size(); the normalized
    // copies below have only usedSize() columns.
    if (!gp.inputNormalizer || basePoints.cols != gp.inputNormalizer->size())
      refuse("The dimension of the matrix of base points does not match the model.");
    if (basePoints.cols != static_cast<int64_t>(bounds.size()))
      refuse("The dimension of the matrix of base points does not match the integration bounds.");
    if (!gp.isErrorPredictionReady()) gp.initializeErrorPrediction();

    Record r;
    r.gp = part.gp;
    const StdDataNormalizer& norm = *gp.inputNormalizer;
    const int64_t n = norm.usedSize(), M = basePoints.rows;
    std::vector<double> lower(bounds.size()), upper(bounds.size());
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      lower[i] = bounds[i].first;
      upper[i] = bounds[i].second;
    }
    r.lowerBounds = Vector(n);
    r.upperBounds = Vector(n);
    norm.apply(lower.data(), 1, r.lowerBounds.data, 1);
    norm.apply(upper.data(), 1, r.upperBounds.data, 1);
    // Each input's integral divides by the width of its bounds and by its weight.
    for (int64_t i = 0; i < n; ++i)
      if (!(r.upperBounds[i] - r.lowerBounds[i] > 0))
        refuse("The integration bounds must have a positive width in every input.");
    const std::unique_ptr<GP::CovarianceCalculator> k(gp.createCovarianceCalculator(gp.covarianceParameters));
    r.normalizedBasePoints = Matrix(M, n);
    par::parallelFor(
        M,
        [&](int64_t begin, int64_t end) {
          for (int64_t j = begin; j < end; ++j)
            norm.apply(basePoints.rowPtr(j), 1, r.normalizedBasePoints.rowPtr(j), 1);
        },
        par::planStaticParFor(M, 2 * n));
    Matrix K;
    k->batchCalc(linalg::CblasRowwise, r.normalizedBasePoints, linalg::CblasRowwise, r.normalizedBasePoints, K);
    // The first shift is the noise variance: a log deviation of -3 gives exp(-6), about 0.0025.
    r.choleskyFactor = regularizedFactor(K, std::exp(2.0 * gp.covarianceParameters.logNoiseStd));
    const Vector& theta = gp.covarianceParameters.inputwiseParameters;
    r.inputFactors = Vector(theta.size);
    for (int64_t i = 0; i < theta.size; ++i) {
      r.inputFactors[i] = std::exp(2.0 * theta[i]);
      // The integral divides by this weight. A large parameter such as 400 overflows to infinity
      // and -400 underflows to zero; both are refused, as is NaN.
      if (!(r.inputFactors[i] > 0) || !std::isfinite(r.inputFactors[i]))
        refuse("The covariance function must have a positive finite weight of every input.");
    }
    const int64_t packed = M * (M + 1) / 2;
    r.pairIntegrals = Vector(packed);
    par::parallelFor(
        packed,
        [&](int64_t begin, int64_t end) {
          for (int64_t a = begin; a < end; ++a) {
            // Inverts the packed index. For a = 7, sqrt(14.25) - 0.5 is about 3.27, so p = 3 and q
            // = 7 - 6 = 1. Running over the flat index gives each step one integral, so equal
            // chunks carry equal work.
            int64_t p = static_cast<int64_t>(std::floor(std::sqrt(2.0 * static_cast<double>(a) + 0.25) - 0.5));
            while (p * (p + 1) / 2 > a) --p;  // guard the rounding of the square root
            while ((p + 1) * (p + 2) / 2 <= a) ++p;
            const int64_t q = a - p * (p + 1) / 2;
            r.pairIntegrals[a] = r.integral(r.normalizedBasePoints.rowPtr(p), 1, r.normalizedBasePoints.rowPtr(q), 1);
          }
        },
        par::planStaticParFor(packed, 0));
    // Outputs dropped by the normalizer are not counted; without a normalizer the part has weight
    // 0 in the gain.
    r.outputs = gp.outputNormalizer ? gp.outputNormalizer->usedSize() : 0;
    records.push_back(std::move(r));
  }
  return std::unique_ptr<IntegratedMSEGainCalculator>(new IntegratedMSEGainCalculatorImpl(std::move(records)));
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
