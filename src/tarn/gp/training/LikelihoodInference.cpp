/*
 * Computes the negative log likelihood of a Gaussian process, summed over the output rows of Y,
 * and on request its derivatives, the posterior weights with inverses, and a training residual.
 * For each output, inferLikelihood builds a normalized covariance, solves it either by refining a
 * stored inverse or by Cholesky, and turns the weights alpha, the log determinant and a quadratic
 * form into one term of the sum. The derivatives reuse the same inverse and alpha, so they must
 * follow the solve. When the outputs share one covariance, the first output's work is kept and the
 * later ones only solve for their own alpha.
 */
#include "tarn/gp/training/LikelihoodInference.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "tarn/gp/CovarianceAdditiveCalculator.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/CovarianceExpPeriodCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/gp/training/ApproximateMatrixInversion.h"
#include "tarn/gp/training/CholeskyInverse.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using details::variance;
using linalg::Matrix;
using linalg::Vector;

// Sets only an upper bound: one serialized value above 50 fails the whole set, while large
// negative values pass. inferLikelihood answers a failure with NaN rather than an exception.
bool checkParameters(const TrainCovarianceFunctionParameters& parameters) {
  Vector all;
  parameters.serialize(all, -1);
  for (int64_t i = 0; i < all.size; ++i)
    if (all[i] > 50.0) return false;
  return true;
}

// Averages |targets[i] - (K weights)[i]| over the rows. Each chunk adds up its own rows, and the
// chunk sums are then added in chunk order, so the order in which workers finish does not affect
// the result.
double meanTrainingResidual(const Matrix& K, const Vector& weights, const Vector& targets) {
  const int64_t n = targets.size;
  if (K.rows != n || K.cols != n || weights.size != n) QV_THROW(linalg::UnconformedDimensions());
  if (n == 0) return 0.0;
  // Chunks of whole cache-line groups of rows, at least 2 threads' worth of parts.
  int64_t q = (linalg::details::l1CacheSize() / 64) / n;
  // Here q becomes the number of rows of n doubles that fit in the L1 cache, at least 8 but no
  // more than n. With 32768 bytes and n = 100, 512 lines / 100 gives 5, so q = 40 rows, or 32000
  // bytes.
  q = std::min<int64_t>(8 * std::max<int64_t>(q, 1), n);
  const int64_t p = linalg::details::defaultParts();
  int64_t c = (n + p - 1) / p + q - 1;
  // Rounds each part's share of rows up to a multiple of q. For n = 100, p = 4 and q = 40, 25 + 39
  // = 64 comes down to 40, giving chunks of 40, 40 and 20 rows. Below one and a half chunks, all
  // rows stay in one.
  c = c / q * q;
  const int64_t chunk = (c <= 0 || n < c + c / 2) ? n : c;
  const int64_t chunks = (n + chunk - 1) / chunk;
  std::vector<double> sums(static_cast<std::size_t>(chunks), 0.0);
  linalg::details::parallelFor(
      chunks,
      [&](int64_t b, int64_t e) {
        for (int64_t t = b; t < e; ++t) {
          double s = 0.0;
          for (int64_t i = t * chunk; i < std::min(n, (t + 1) * chunk); ++i) {
            const double* k = K.rowPtr(i);
            double r = 0.0;
            for (int64_t j = 0; j < n; ++j) r += k[j] * weights[j];
            s += std::fabs(targets[i] - r);
          }
          // Each chunk writes only its own element, so the workers need no lock.
          sums[static_cast<std::size_t>(t)] = s;
        }
      },
      linalg::details::planStatic(chunks, chunk * n));
  double total = 0.0;
  for (double s : sums) total += s;
  return total / static_cast<double>(n);
}

// Tries to solve C solution = y iteratively, starting from the inverse stored in the slot. With
// noWriteBack the preconditioner is held fixed and the slot's log determinant is not updated,
// which suits further outputs on the same covariance. A false result means the caller has to get
// the solution another way, and solution may have been replaced by an empty vector.
bool approximateInverse(int64_t slot, const Matrix& C, const Vector& y, bool noWriteBack,
                        TrainPosteriorParameters& posterior, Vector& solution) {
  if (posterior.mode == TrainPosteriorParameters::NoInverses) {
    solution = Vector();
    return false;
  }
  ApproximateMatrixInversionOptions options;
  options.tolerance = 1e-4;
  options.maxInitialResidual = 0.75;
  options.maxIterations = 10;
  options.fixedPreconditioner = noWriteBack;
  const std::size_t s = static_cast<std::size_t>(slot);
  // The slot must already exist in both arrays; nothing is resized here.
  if (s >= posterior.inverseCovariances.size() || slot >= posterior.logDeterminants.size)
    QV_THROW(linalg::UnconformedDimensions());
  ApproximateMatrixInversion state{posterior.inverseCovariances[s], solution, posterior.logDeterminants[slot]};
  const bool ok = approximateSymmetricalMatrixInversion(linalg::CblasLower, C, y, options, state);
  // The inversion works on the lower triangle, so a successful update is mirrored to give later
  // readers a full symmetric inverse.
  if (ok && !noWriteBack) {
    posterior.logDeterminants[slot] = state.logDeterminant;
    Matrix& H = posterior.inverseCovariances[s];
    linalg::copyLowerToUpper(H.rows, H.data, H.ld);
  }
  return ok;
}

namespace {

// Position of each interaction magnitude among the cardinalities as the additive
// calculator orders them (ascending, stable).
std::vector<int64_t> interactionPositions(const linalg::IndexVector& cardinalities) {
  std::vector<int64_t> order(static_cast<std::size_t>(cardinalities.size));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int64_t a, int64_t b) { return cardinalities[a] < cardinalities[b]; });
  // Inverts the permutation: order lists the indices by ascending cardinality, position tells
  // where each index went. Cardinalities {3, 1, 2} give order {1, 2, 0} and position {2, 0, 1}.
  std::vector<int64_t> position(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) position[static_cast<std::size_t>(order[k])] = static_cast<int64_t>(k);
  return position;
}

// Eight doubles handled as one value. Loads and stores go through memcpy because the vectors that
// hold the points and sums need not be aligned to 64 bytes.
typedef double Lanes __attribute__((vector_size(64)));

// At power 2, s_r[k] = sum over j < i0 + r of w_r[j] (x_{i0+r,k} - x_jk)^2 for the R rows
// from i0, in the order of j, eight inputs at a time: points in rows of width dp (a
// multiple of 8, zero-padded), the R sums of a block of inputs advancing together.
template <int R>
__attribute__((target("avx512f,avx512vl"))) void squaredSumsWide(int64_t i0, int64_t dp, const double* packed,
                                                                 const double* const* w, double* sums) {
  for (int64_t k0 = 0; k0 < dp; k0 += 8) {
    Lanes xi[R], acc[R];
    for (int r = 0; r < R; ++r) {
      std::memcpy(&xi[r], packed + (i0 + r) * dp + k0, sizeof(Lanes));
      acc[r] = Lanes{};
    }
    // The points before i0 are common to all R rows, so one load of a point serves every
    // accumulator.
    for (int64_t j = 0; j < i0; ++j) {
      Lanes xj;
      std::memcpy(&xj, packed + j * dp + k0, sizeof xj);
      for (int r = 0; r < R; ++r) {
        const Lanes delta = xi[r] - xj;
        acc[r] += w[r][j] * (delta * delta);
      }
    }
    // The rows of the group also need the earlier points within the group itself. With i0 = 8, row
    // 10 has taken points 0 to 7 above and now takes 8 and 9, so its terms still come in ascending
    // order. Row i0 has nothing to add here.
    for (int r = 1; r < R; ++r)
      for (int64_t j = i0; j < i0 + r; ++j) {
        Lanes xj;
        std::memcpy(&xj, packed + j * dp + k0, sizeof xj);
        const Lanes delta = xi[r] - xj;
        acc[r] += w[r][j] * (delta * delta);
      }
    for (int r = 0; r < R; ++r) std::memcpy(sums + r * dp + k0, &acc[r], sizeof(Lanes));
  }
}

}  // namespace

// Adds to gradient[k] the value scale * parameterFactors[k] times the sum over pairs j < i of
// (Kinv_ij - alpha_i alpha_j / v) K_ij |x_ik - x_jk|^power. Pairs below the diagonal are enough:
// the diagonal has zero distance, and the mirrored pair cancels the factor one half of the general
// trace formula. The gradient is accumulated, not overwritten, so the caller must reset it before
// the first output.
void weightedLpShapeGradient(const CovarianceExpARDCalculator& kernel, const Matrix& X, const Matrix& K,
                             const Matrix& Kinv, const Vector& alpha, double v, double scale, Vector& gradient) {
  const int64_t n = X.rows, d = kernel.variance.size;
  if (X.cols != d || K.rows != n || K.cols != n || Kinv.rows != n || Kinv.cols != n || alpha.size != n ||
      gradient.size != d)
    QV_THROW(linalg::UnconformedDimensions());
  if (d == 0) return;
  // One row of d partial sums per point, added in point order. Each sum runs over the
  // earlier points in order; the d sums of a row advance together, point by point, as
  // independent chains.
  std::vector<double> rows(static_cast<std::size_t>(n * d), 0.0);
  const double power = kernel.power;
  // Row i's sums take i points: chunks of eight rows, dealt to the workers back and forth
  // so that each gets as much of the triangle as the others.
  const int64_t m = 8, chunks = (n + m - 1) / m;
  // Turns a chunk number into its range of rows, the last one cut at n. For n = 37 there are 5
  // chunks, the last with rows 32 to 36. Each body writes only the partial sums of its own rows.
  const auto inRowChunks = [&](const std::function<void(int64_t, int64_t)>& body) {
    linalg::details::parallelForDealt(
        chunks, [&](int64_t t) { body(t * m, std::min(n, (t + 1) * m)); },
        linalg::details::planStatic(chunks, m * n * (d + 1) / 2));
  };
  if (power == 2.0 && linalg::details::avx512Supported()) {
    // Four rows at a time over padded points; each sum has the terms and the order of the
    // loop below.
    const int64_t dp = (d + 7) / 8 * 8;
    // Padding lets the kernel read whole groups of eight inputs: d = 3 takes 8 columns and d = 11
    // takes 16. The sums of the padded columns are dropped when the results are copied out.
    std::vector<double> packed(static_cast<std::size_t>(n * dp), 0.0);
    for (int64_t i = 0; i < n; ++i) std::copy(X.rowPtr(i), X.rowPtr(i) + d, packed.data() + i * dp);
    inRowChunks(
        [&](int64_t b, int64_t e) {
          // The scratch buffers belong to one call of the body, so chunks running at the same time
          // do not share them.
          std::vector<double> w(static_cast<std::size_t>(4 * n)), sums(static_cast<std::size_t>(4 * dp));
          const double* rowsOfW[4] = {w.data(), w.data() + n, w.data() + 2 * n, w.data() + 3 * n};
          for (int64_t i0 = b; i0 < e; i0 += 4) {
            const int64_t count = std::min<int64_t>(4, e - i0);
            for (int64_t r = 0; r < count; ++r) {
              const int64_t i = i0 + r;
              const double* ki = K.rowPtr(i);
              const double* hi = Kinv.rowPtr(i);
              const double ai = alpha[i] / v;
              double* wr = w.data() + r * n;
              // Only the weights for j < i are filled. The rest of the row may hold values from an
              // earlier group, and squaredSumsWide does not read that far.
              for (int64_t j = 0; j < i; ++j) wr[j] = (hi[j] - ai * alpha[j]) * ki[j];
            }
            if (count == 4) {
              squaredSumsWide<4>(i0, dp, packed.data(), rowsOfW, sums.data());
            } else {
              // A short last group goes row by row. Each row passes its own index as i0, so all
              // its earlier points fall in the kernel's common loop; both the weight pointer and
              // the output move on by r.
              for (int64_t r = 0; r < count; ++r)
                squaredSumsWide<1>(i0 + r, dp, packed.data(), rowsOfW + r, sums.data() + r * dp);
            }
            for (int64_t r = 0; r < count; ++r)
              std::copy(sums.data() + r * dp, sums.data() + r * dp + d, rows.data() + (i0 + r) * d);
          }
        });
  } else {
    inRowChunks(
        [&](int64_t b, int64_t e) {
          std::vector<double> w(static_cast<std::size_t>(n));
          for (int64_t i = b; i < e; ++i) {
            const double* ki = K.rowPtr(i);
            const double* hi = Kinv.rowPtr(i);
            const double* xi = X.rowPtr(i);
            const double ai = alpha[i] / v;
            // The weight of a pair does not depend on the input, so it is computed once and reused
            // for all d sums of the row.
            for (int64_t j = 0; j < i; ++j) w[static_cast<std::size_t>(j)] = (hi[j] - ai * alpha[j]) * ki[j];
            double* s = rows.data() + i * d;
            if (power == 2.0) {
              for (int64_t j = 0; j < i; ++j) {
                const double wj = w[static_cast<std::size_t>(j)];
                const double* xj = X.rowPtr(j);
                for (int64_t k = 0; k < d; ++k) {
                  const double delta = xi[k] - xj[k];
                  s[k] += wj * (delta * delta);
                }
              }
            } else if (power == 1.0) {
              for (int64_t j = 0; j < i; ++j) {
                const double wj = w[static_cast<std::size_t>(j)];
                const double* xj = X.rowPtr(j);
                for (int64_t k = 0; k < d; ++k) s[k] += wj * std::fabs(xi[k] - xj[k]);
              }
            } else {
              for (int64_t j = 0; j < i; ++j) {
                const double wj = w[static_cast<std::size_t>(j)];
                const double* xj = X.rowPtr(j);
                for (int64_t k = 0; k < d; ++k) s[k] += wj * std::pow(std::fabs(xi[k] - xj[k]), power);
              }
            }
          }
        });
  }
  // This last addition runs on the calling thread in point order, which keeps the result
  // independent of how the rows were dealt out.
  for (int64_t k = 0; k < d; ++k) {
    double s = 0.0;
    for (int64_t i = 0; i < n; ++i) s += rows[static_cast<std::size_t>(i * d + k)];
    gradient[k] += scale * kernel.parameterFactors[k] * s;
  }
}

// Returns the objective summed over the rows of Y, or NaN if checkParameters refuses p; in that
// case derivatives and posterior are left untouched and residual is 0. Mismatched dimensions and a
// covariance that cannot be factorized throw. Derivatives are reset here and then accumulated over
// the outputs.
double inferLikelihood(const InferenceContext& context, const Matrix& X, const Matrix& Y,
                       const TrainCovarianceFunctionParameters& p, TrainCovarianceFunctionDerivatives* derivatives,
                       TrainPosteriorParameters* posterior, double* residual) {
  const GPCalculator& model = *context.model;
  const int64_t n = X.rows;
  const int64_t q = Y.rows;
  if (residual) *residual = 0.0;
  if (!checkParameters(p)) return std::numeric_limits<double>::quiet_NaN();
  if (Y.cols != n && q > 0) QV_THROW(linalg::UnconformedDimensions());

  const Matrix& T = context.trendCovariance;
  const bool hasTrend = T.rows > 0 || T.cols > 0;
  if (hasTrend && (T.rows != n || T.cols != n)) QV_THROW(linalg::UnconformedDimensions());

  linalg::MatrixCache::Workspace ws(context.cache);
  if (context.kernel && (context.kernel->rows != n || context.kernel->cols != n))
    QV_THROW(linalg::UnconformedDimensions());
  // A kernel supplied by the context is used as it stands, so it must have been computed from the
  // same X and p.
  Matrix* ownKernel = context.kernel ? nullptr : &ws.allocateMatrix(n, n);
  const Matrix& K = ownKernel ? *ownKernel : *context.kernel;
  const bool keepInverse = posterior && posterior->mode != TrainPosteriorParameters::NoInverses;
  std::unique_ptr<CovarianceCalculator> covariance(model.createCovarianceCalculator(p));
  // The weighted L_p kernel differentiates by its log weights in closed form from K.
  const auto* weightedLp = dynamic_cast<const CovarianceExpARDCalculator*>(covariance.get());
  // The closed form yields one derivative per input, stored contiguously. If the parameters do not
  // map one to one onto the inputs, the general path by derivative matrices takes over.
  if (weightedLp && (weightedLp->variance.size != p.inputwiseParameters.size || p.inputwiseParameters.stride != 1 ||
                     X.cols != weightedLp->variance.size))
    weightedLp = nullptr;
  // The closed form needs no derivative matrix, but with a trend the magnitude derivatives still
  // do.
  Matrix* D = derivatives && (!weightedLp || hasTrend) ? &ws.allocateMatrix(n, n) : nullptr;
  Matrix* ownInverse = derivatives && !keepInverse ? &ws.allocateMatrix(n, n) : nullptr;
  // Receives the inverse of the Cholesky factor on the way to Kinv.
  Matrix* factorInverse = nullptr;
  if (ownKernel) covariance->batchCalc(linalg::CblasRowwise, X, linalg::CblasRowwise, X, *ownKernel);
  Matrix& S = ws.allocateMatrix(n, n);
  // Without a residual, R stands for S itself, so building R fills S. With one, R is separate and
  // keeps the covariance as it was before regularization and factorization.
  Matrix R = residual ? ws.allocateMatrix(n, n) : S;
  if (derivatives) resetDerivatives(*derivatives, p);

  // A trend is mixed in with each output's own magnitudes, so the covariance can be shared only
  // without one.
  const bool shared = model.hasSharedCovariance() && !hasTrend;
  bool approximate = false;
  if (posterior) {
    posterior->prepare(n, q, !shared);
    approximate = posterior->mode == TrainPosteriorParameters::StartFromValues;
  }
  enum State { None, Factorized, Approximated } state = None;
  Vector* ownAlpha = posterior ? nullptr : &ws.allocateVector(n);
  const Matrix noSmoothing;
  const auto* additive = dynamic_cast<const CovarianceAdditiveCalculator*>(covariance.get());
  const auto* periodic = dynamic_cast<const CovarianceExpPeriodCalculator*>(covariance.get());

  double m = 0.0, mean = 0.0;
  for (int64_t w = 0; w < q; ++w) {
    const Vector y = Y.row(w);
    Vector alpha = posterior ? posterior->alpha.row(w) : *ownAlpha;
    const int64_t slot = shared ? 0 : w;
    Matrix Kinv = keepInverse ? posterior->inverseCovariances[static_cast<std::size_t>(slot)]
                              : (ownInverse ? *ownInverse : Matrix());
    double Q = 0.0;
    bool solved = false;
    // S, Kinv and m still hold the first output's results. If that output was approximated, S is
    // still the covariance and can be solved iteratively again, with the stored inverse as the
    // fallback. If it was factorized, S now holds the Cholesky factor, and the triangular solves
    // below are used.
    if (w > 0 && shared) {
      if (approximate && state != Factorized) {
        if (!approximateInverse(slot, S, y, true, *posterior, alpha)) {
          // The failed attempt may have rebound alpha, so it is pointed at the posterior row again
          // before the product is written.
          alpha = posterior->alpha.row(w);
          linalg::cblas_dgemv(false, 1.0, Kinv, y, 0.0, alpha);
        }
        Q = linalg::cblas_dot(y, alpha);
        solved = true;
      }
    } else {
      model.buildOutputCovariance(w, p, K, T, R);
      if (residual) S.inject(R);
      model.regularizeOutputCovariance(w, noSmoothing, S, &p);
      if (approximate && approximateInverse(slot, S, y, false, *posterior, alpha)) {
        state = Approximated;
        m = posterior->logDeterminants[slot] * 0.5 / static_cast<double>(n);
        Q = linalg::cblas_dot(y, alpha);
        solved = true;
      } else {
        if (!linalg::dpotrf_l(S, false)) QV_THROW(linalg::NonSPDMatrix());
        state = Factorized;
        m = 0.0;
        // A running mean of the log diagonal of the factor, so n * m is half the log determinant.
        // Diagonal 2 and 8 gives m = ln 4 and a log determinant of 2 * 2 * ln 4 = ln 256.
        for (int64_t i = 0; i < n; ++i) m += (std::log(S(i, i)) - m) / static_cast<double>(i + 1);
        if (keepInverse) posterior->logDeterminants[slot] = 2.0 * m * static_cast<double>(n);
        if (derivatives || keepInverse) {
          // D can lend its storage because its contents are not needed until the derivatives
          // below, which overwrite it first.
          if (!factorInverse) factorInverse = D ? D : &ws.allocateMatrix(n, n);
          inverseFromCholesky(S, Kinv, *factorInverse);
        }
      }
    }
    if (!solved) {
      alpha.inject(y);
      linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, S, alpha);
      // The quadratic form must be taken between the two solves, while alpha holds z from L z = y.
      // For a 1 by 1 covariance of 4 and y = 6, z = 3 and Q = 9; the second solve then gives alpha
      // = 1.5, and y * alpha is 9 as well.
      const double z = linalg::cblas_dnrm2(alpha);
      Q = z * z;
      linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, S, alpha);
    }
    if (residual) *residual += meanTrainingResidual(R, alpha, y);

    const double s = variance(p.logCovarianceMagnitude[w]);
    const double t = hasTrend ? variance(p.logTrendMagnitude[w]) : 0.0;
    const double v = s + t;
    // S is normalized, with the total prior variance v left out, so v enters the quadratic form
    // here. Alpha stays undivided, which is why the derivative formulas divide by v themselves.
    Q /= v;

    if (derivatives) {
      const double c = 2.0 * v;
      // The derivative of the objective when the normalized covariance changes by A: half the
      // trace of Kinv A, minus alpha' A alpha / (2 v).
      auto term = [&](const Matrix& A) {
        return 0.5 * linalg::trace(false, true, Kinv, A) - linalg::xtAx(A, alpha) / c;
      };
      // With a trend the kernel makes up only s / v of the normalized covariance, for example 0.75
      // for s = 3 and t = 1, and its derivatives shrink by the same share.
      const double shapeScale = hasTrend ? s / v : 1.0;
      if (weightedLp) {
        weightedLpShapeGradient(*weightedLp, X, K, Kinv, alpha, v, shapeScale, derivatives->inputwiseParameters);
      } else {
        for (int64_t i = 0; i < p.inputwiseParameters.size; ++i) {
          covariance->batchDerivativeByParameter(i, linalg::CblasRowwise, X, linalg::CblasRowwise, X, *D);
          if (hasTrend) linalg::cblas_dscal(shapeScale, *D);
          derivatives->inputwiseParameters[i] += term(*D);
        }
      }
      if (additive) {
        const auto position = interactionPositions(p.interactionCardinalities);
        for (int64_t i = 0; i < p.logInteractionMagnitudes.size; ++i) {
          // The calculator numbers the interaction magnitudes after the inputwise parameters and
          // in sorted order, while the result goes back to the caller's index i.
          covariance->batchDerivativeByParameter(p.inputwiseParameters.size + position[static_cast<std::size_t>(i)],
                                                 linalg::CblasRowwise, X, linalg::CblasRowwise, X, *D);
          if (hasTrend) linalg::cblas_dscal(shapeScale, *D);
          derivatives->logInteractionMagnitudes[i] += term(*D);
        }
      }
      if (periodic) {
        for (int64_t i = 0; i < p.inputwiseParameters.size; ++i) {
          covariance->batchDerivativeByParameter(p.inputwiseParameters.size + i, linalg::CblasRowwise, X,
                                                 linalg::CblasRowwise, X, *D);
          if (hasTrend) linalg::cblas_dscal(shapeScale, *D);
          derivatives->frequencies[i] += term(*D);
        }
      }
      // g_i: the derivative of the objective by the i-th diagonal element, doubled.
      std::vector<double> g(static_cast<std::size_t>(n));
      for (int64_t i = 0; i < n; ++i) g[static_cast<std::size_t>(i)] = Kinv(i, i) - alpha[i] * alpha[i] / v;
      if (hasTrend) {
        D->inject(K);
        model.regularizeOutputCovariance(w, noSmoothing, *D, &p);
        linalg::cblas_dscal(2.0 * s / v, *D);
        derivatives->logCovarianceMagnitude[w] += term(*D);
        D->inject(T);
        model.regularizeOutputCovariance(w, noSmoothing, *D, &p);
        linalg::cblas_dscal(2.0 * t / v, *D);
        derivatives->logTrendMagnitude[w] += term(*D);
      } else {
        // Without a trend the magnitude only scales the covariance: the log term contributes n and
        // the quadratic term takes away Q, already divided by v. With n = 100 and Q = 120 the
        // derivative is -20.
        derivatives->logCovarianceMagnitude[w] += static_cast<double>(n) - Q;
      }
      const bool knownNoise = model.hasKnownNoise(w);
      if (knownNoise) {
        // Known variances enter the normalized diagonal divided by the total prior
        // variance, so the magnitudes move them too.
        const double b = model.trendFunction && p.logTrendMagnitude.size > w ? t : 0.0;
        const double M = s + b;
        if (M > details::kEpsilon) {
          const double* N = model.knownNoiseVariance.rowPtr(w);
          double sum = 0.0;
          for (int64_t i = 0; i < n; ++i)
            if (!std::isnan(N[i])) sum += N[i] * g[static_cast<std::size_t>(i)];
          // A known variance N enters the diagonal as N / M, so raising either magnitude lowers
          // it. For s = 3 and b = 1 the factors are 3/16 and 1/16. Points whose variance is NaN
          // are left out of the sum.
          derivatives->logCovarianceMagnitude[w] -= s / (M * M) * sum;
          if (hasTrend && b > 0.0) derivatives->logTrendMagnitude[w] -= b / (M * M) * sum;
        }
        const double* N = model.knownNoiseVariance.rowPtr(w);
        double given = 0.0, unknown = 0.0;
        // NaN marks a point without a known variance. Such points drive the derivative of
        // logUnknownNoiseStd, the others that of logNoiseStd.
        for (int64_t i = 0; i < n; ++i) (std::isnan(N[i]) ? unknown : given) += g[static_cast<std::size_t>(i)];
        derivatives->logNoiseStd += variance(p.logNoiseStd) * given;
        derivatives->logUnknownNoiseStd += variance(p.logUnknownNoiseStd) * unknown;
      } else {
        double all = 0.0;
        for (double gi : g) all += gi;
        derivatives->logNoiseStd += variance(p.logNoiseStd) * all;
      }
    }

    const double f = static_cast<double>(n) * (0.5 * std::log(v) + m + 0.918938533204673) + 0.5 * Q;
    // Keeps a running mean of the outputs' terms; multiplying by q at the end restores the sum,
    // which is 0 when there are no outputs.
    mean += (f - mean) / static_cast<double>(w + 1);
  }
  return static_cast<double>(q) * mean;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
