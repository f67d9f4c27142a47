/*
 * Evaluates a bound for a Gaussian process whose noise level varies by point, together with its
 * gradient, and runs searches and leave-one-out errors on top of it. A parameter record goes to
 * evaluate, which builds the two covariances, the Gaussian over the log noise and one linear
 * system per output, then adds prior terms according to the phase. Three routes lead there:
 * inference lets failures out as exceptions, computeModelLikelihood turns numerical ones into NaN,
 * and computeCrossValidationError collects inverses and weights. A Phase binds the objective to a
 * phase number, so that the shared search can call it repeatedly; it holds a pointer, not a copy.
 */
#include "tarn/gp/training/VariationalGPObjective.h"

#include "core/ILog.h"
#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/training/CholeskyInverse.h"
#include "tarn/gp/training/LikelihoodInference.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Marks a value that could not be computed; test it with isnan, since NaN compares unequal even to
// itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Magnitudes and nuggets are stored as log standard deviations, so -0.5 gives exp(-1) = 0.368. The
// derivative by the stored number is twice the variance, and this 2 cancels the 1/2 in front of
// the bound in the gradients below.
double variance(double logStd) { return std::exp(2.0 * logStd); }

// Finds an auxiliary block that must exist and have exactly one row. The column count is not
// examined here. The reference points into p, so it is valid only while that map entry lives.
const Matrix& blockOf(const TrainCovarianceFunctionParameters& p, int key) {
  const auto it = p.auxiliaryParameters.find(key);
  if (it == p.auxiliaryParameters.end() || it->second.rows != 1)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("The variational GP parameters lack their block %1%") % key).str()));
  return it->second;
}

// A block without columns becomes an empty vector, so that a size comparison in evaluate can judge
// it.
Vector rowOf(const Matrix& block) { return block.cols > 0 ? block.row(0) : Vector(); }

// The lower Cholesky factor of A in L (zeros above) and A^-1 in inverse; NonSPDMatrix
// when A is not positive definite.
void factorAndInvert(const Matrix& A, Matrix& L, Matrix* inverse) {
  const int64_t n = A.rows;
  // The factorization works in place, so A is copied first and stays usable; evaluate still needs
  // Kg and Sigma after factoring them.
  L = Matrix(n, n);
  L.inject(A);
  // This is where a covariance that is not positive definite ends the evaluation.
  // computeModelLikelihood and computeCrossValidationError turn the exception into NaN.
  if (!linalg::dpotrf_l(L, false))
    QV_THROW(linalg::NonSPDMatrix("the matrix given isn't symmetrical positive-definite"));
  // The factorization leaves the entries of A above the diagonal, and these have to go before L
  // can be used as a full matrix.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i + 1; j < n; ++j) L(i, j) = 0.0;
  // Callers that need just a determinant or a triangular solve pass null and save the cost of the
  // inverse.
  if (!inverse) return;
  *inverse = Matrix(n, n);
  Matrix scratch(n, n);
  inverseFromCholesky(L, *inverse, scratch);
}

// ln|A| from the Cholesky factor of A, as twice the sum of the logs of its diagonal: a diagonal of
// 2 and 3 gives 2 (ln 2 + ln 3) = ln 36. Adding logs avoids the overflow or underflow that a
// product of many pivots could meet. An empty matrix gives 0.
double logDeterminant(const Matrix& L) {
  double s = 0.0;
  for (int64_t i = 0; i < L.rows; ++i) s += std::log(L(i, i));
  return 2.0 * s;
}

Matrix product(bool transA, const Matrix& A, bool transB, const Matrix& B) {
  // The result takes its shape from the operands after transposition; the zero passed to dgemm
  // makes it a plain product, not an accumulation.
  Matrix C(transA ? A.cols : A.rows, transB ? B.rows : B.cols, 0.0);
  linalg::cblas_dgemm(transA, transB, 1.0, A, B, 0.0, C);
  return C;
}

// tr(A B) of two n x n matrices.
double traceOfProduct(const Matrix& A, const Matrix& B) { return linalg::trace(false, false, A, B); }

// The pieces of one evaluation shared by the objective and the leave-one-out errors.
struct Evaluation {
  // Per output: K~^-1 and alpha = K~^-1 y.
  std::vector<Matrix> inverses;
  std::vector<Vector> alphas;
};

}  // namespace

// Translates blocks 8, 9 and 10 into the form createCovarianceCalculator takes, so that the noise
// process uses the same kind of covariance as the main one but its own shape. The arrays are
// cloned, so changing the result leaves p as it was.
GPCalculator::CovarianceFunctionParameters noiseProcessParameters(const TrainCovarianceFunctionParameters& p) {
  GPCalculator::CovarianceFunctionParameters q;
  q.inputwiseParameters = rowOf(blockOf(p, kNoiseCovarianceVariance)).clone();
  q.logCovarianceMagnitude = rowOf(blockOf(p, kNoiseMagnitudeCovariance)).clone();
  q.logTrendMagnitude = Vector();
  // The regularization takes the place of the nugget; evaluate turns it into the tau on the
  // diagonal of Kg.
  q.logNoiseStd = blockOf(p, kNoiseRegularizationCovariance)(0, 0);
  q.power = p.power;
  q.interactionCardinalities = p.interactionCardinalities.clone();
  q.logInteractionMagnitudes = p.logInteractionMagnitudes.clone();
  q.logUnknownNoiseStd = p.logUnknownNoiseStd;
  q.frequencies = p.frequencies.clone();
  return q;
}

VariationalObjective::VariationalObjective(const GPCalculator& model, const LikelihoodEvaluator& priors,
                                           linalg::MatrixCache* cache)
    : model_(&model), priors_(&priors), cache_(cache) {}

namespace {

// One evaluation of the objective; see the header. evaluation, when given, receives the
// per-output inverses and weights.
double evaluate(const GPCalculator& model, const LikelihoodEvaluator& priors,
                const TrainCovarianceFunctionParameters& p, TrainCovarianceFunctionDerivatives* d, int phase,
                VariationalPosterior* posterior, Evaluation* evaluation) {
  // Comes before the derivatives are reset, which is why an inadmissible record leaves d exactly
  // as the caller passed it.
  if (!checkParameters(p)) return kNaN;
  const Matrix& X = model.trainPoints;
  const Matrix& Y = model.trainValues;
  const int64_t n = X.rows, m = Y.rows;
  // Points are the rows of X but the columns of Y. With no outputs the width of Y does not matter.
  if (Y.cols != n && m > 0) QV_THROW(linalg::UnconformedDimensions());
  const Matrix& M = priors.trendCovariance;
  // An empty trend covariance means a model without trend; the trend magnitudes are then neither
  // checked nor read.
  const bool trend = M.rows > 0;
  if (trend && (M.rows != n || M.cols != n)) QV_THROW(linalg::UnconformedDimensions());
  const double mu0 = blockOf(p, kInitialNoiseMean)(0, 0);
  const Vector w = rowOf(blockOf(p, kParametrizationVector));
  const Vector noiseAmplitudes = rowOf(blockOf(p, kNoiseMagnitudeCovariance));
  if (w.size != n || noiseAmplitudes.size != m || p.logCovarianceMagnitude.size != m ||
      (trend && p.logTrendMagnitude.size != m))
    QV_THROW(linalg::UnconformedDimensions());
  // Gives d the layout of p with zeros. The code below accumulates with +=, so groups that the
  // phase does not cover stay at zero.
  if (d) resetDerivatives(*d, p);
  // The flags choose derivative groups only. The bound itself is computed alike in the three
  // phases, and the value differs between them just by the prior terms added at the end.
  const bool mainDerivatives = d && (phase == 0 || phase == 2);
  const bool noiseDerivatives = d && phase == 2;
  const bool variationalDerivatives = d && (phase == 1 || phase == 2);

  // The main correlation and the noise GP.
  std::unique_ptr<CovarianceCalculator> covariance(model.createCovarianceCalculator(p));
  Matrix K(n, n);
  // K holds no magnitude: c is applied per output further down, so one matrix serves all outputs.
  covariance->batchCalc(linalg::CblasRowwise, X, linalg::CblasRowwise, X, K);
  const GPCalculator::CovarianceFunctionParameters np = noiseProcessParameters(p);
  std::unique_ptr<CovarianceCalculator> noiseCovariance(model.createCovarianceCalculator(np));
  Matrix Kg(n, n);
  noiseCovariance->batchCalc(linalg::CblasRowwise, X, linalg::CblasRowwise, X, Kg);
  const double tau = variance(np.logNoiseStd);
  // Without tau two equal training points would give two equal rows and a singular Kg. The
  // amplitude s is not part of Kg either; it enters through the divergence term of each output.
  for (int64_t i = 0; i < n; ++i) Kg(i, i) += tau;
  Matrix Lg, KgInv;
  factorAndInvert(Kg, Lg, &KgInv);

  // q(g): lambda, u = lambda - 1/2, mu = mu0 + Kg u, Sigma = (Kg^-1 + Lambda)^-1 through
  // B = I + Lambda^1/2 Kg Lambda^1/2.
  Vector lambda(n), root(n), u(n);
  // The exponential keeps each precision positive for any w. For w = -ln 2, lambda is 1/4, its
  // root 1/2 and u = -1/4.
  for (int64_t i = 0; i < n; ++i) {
    lambda[i] = std::exp(2.0 * w[i]);
    root[i] = std::sqrt(lambda[i]);
    u[i] = lambda[i] - 0.5;
  }
  // Holding mu - mu0 as Kg u means that the quadratic form of the divergence needs no solve with
  // Kg later.
  Vector centered(n, 0.0);  // mu - mu0 = Kg u
  linalg::cblas_dgemv(false, 1.0, Kg, u, 0.0, centered);
  // B has no eigenvalue below 1, so its factorization stays well conditioned even when Kg is
  // nearly singular. That is the reason for not inverting Kg^-1 + Lambda directly.
  Matrix B(n, n);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) B(i, j) = root[i] * Kg(i, j) * root[j] + (i == j ? 1.0 : 0.0);
  Matrix LB;
  factorAndInvert(B, LB, nullptr);
  // A starts as Lambda^1/2 and the triangular solve turns it into LB^-1 Lambda^1/2. Then Sigma =
  // Kg - (A Kg)' (A Kg) by the matrix inversion lemma. With one point, Kg = 1 and lambda = 1/4: B
  // = 1.25 and Sigma = 1 - 0.25 / 1.25 = 0.8, which equals 1 / (1 + 1/4).
  Matrix A(n, n, 0.0);
  for (int64_t i = 0; i < n; ++i) A(i, i) = root[i];
  linalg::cblas_dtrsm_l(false, true, LB, A);
  const Matrix AK = product(false, A, false, Kg);
  Matrix Sigma(n, n);
  Sigma.inject(Kg);
  linalg::cblas_dgemm(true, false, -1.0, AK, AK, 1.0, Sigma);
  // Rounding can leave the two triangles slightly different. The derivatives read Sigma by column
  // as well as by row, so both halves get the mean.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < i; ++j) Sigma(i, j) = Sigma(j, i) = 0.5 * (Sigma(i, j) + Sigma(j, i));
  Vector R(n);
  for (int64_t i = 0; i < n; ++i) {
    // Written as a negated comparison so that a NaN on the diagonal is rejected too.
    if (!(Sigma(i, i) > 0.0)) QV_THROW(linalg::NonSPDMatrix("the matrix given isn't symmetrical positive-definite"));
    // This is the reciprocal of the mean of exp(-g_i) under q, not the mean of exp(g_i).
    // Continuing the one-point example with mu0 = 0: mu = -0.25, Sigma = 0.8 and R = exp(-0.65) =
    // 0.522.
    R[i] = std::exp(mu0 + centered[i] - 0.5 * Sigma(i, i));
  }
  // Needed for ln|Sigma| in the divergence; the inverse of Sigma cancels out of the formulas
  // below.
  Matrix LS;
  factorAndInvert(Sigma, LS, nullptr);
  const Matrix P = product(false, KgInv, false, Sigma);  // Kg^-1 Sigma
  double trQ = 0.0, trSigma = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    trQ += P(i, i);
    trSigma += Sigma(i, i);
  }
  // (mu - mu0)' Kg^-1 (mu - mu0) reduces to u' Kg u, in the example 0.25 * 0.25 = 0.0625.
  const double delta2 = n > 0 ? linalg::cblas_dot(centered, u) : 0.0;
  const double logDetLg = logDeterminant(Lg), logDetLS = logDeterminant(LS);
  const double N = static_cast<double>(n);

  // The weights and variances of the noise are common to the outputs and stored once; the columns
  // of alpha follow in the loop over the outputs.
  if (posterior) {
    posterior->noiseWeights = u.clone();
    posterior->noiseVariances = R.clone();
    posterior->alpha = Matrix(n, m);
  }
  if (evaluation) {
    evaluation->inverses.assign(static_cast<std::size_t>(m), Matrix());
    evaluation->alphas.assign(static_cast<std::size_t>(m), Vector());
  }

  // b is added to the scaled matrix K~, so on the scale of the data the nugget is E b. It
  // therefore grows with c and t, which explains the b trW terms in their derivatives.
  const double b = variance(p.logNoiseStd);
  // Half of betaR[i] is the derivative of the likelihood part by ln R_i. The noise parameters act
  // on that part through R alone, so this vector carries everything their gradients need from the
  // outputs.
  Vector betaR(n, 0.0);  // the sum over the outputs of beta_i R_i
  double inverseAmplitudes = 0.0;
  double total = 0.0;
  Matrix dK(n, n);
  for (int64_t a = 0; a < m; ++a) {
    const double c = variance(p.logCovarianceMagnitude[a]);
    const double t = trend ? variance(p.logTrendMagnitude[a]) : 0.0;
    const double E = c + t;
    const double s = variance(noiseAmplitudes[a]);
    Matrix Kt(n, n);
    // Dividing by E gives the two covariances weights that sum to 1; the N ln E term and the
    // division of z2 by E in the total make up for it.
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) Kt(i, j) = (c * K(i, j) + (trend ? t * M(i, j) : 0.0)) / E;
    // R is on the scale of the data and must be divided by E, while b already refers to the scaled
    // matrix.
    for (int64_t i = 0; i < n; ++i) Kt(i, i) += R[i] / E + b;
    Matrix L, KtInv;
    factorAndInvert(Kt, L, &KtInv);
    const Vector y = Y.row(a);
    Vector alpha(n, 0.0);
    linalg::cblas_dgemv(false, 1.0, KtInv, y, 0.0, alpha);
    const double z2 = n > 0 ? linalg::cblas_dot(alpha, y) : 0.0;
    // The terms from trQ on are twice the divergence plus n, which is a constant. In the one-point
    // example with s = 1 they give 0.5 * (0.8 + 0.0625 - ln 0.8) = 0.543. The parts without a,
    // such as trSigma, are counted once per output, which the factor outputs mirrors in the
    // derivatives.
    total += 0.5 * (N * std::log(E) + logDeterminant(L) + z2 / E + 0.5 * trSigma + (trQ + delta2) / s - logDetLS +
                    logDetLg + N * std::log(s));
    if (posterior)
      for (int64_t i = 0; i < n; ++i) posterior->alpha(i, a) = alpha[i];
    // Stored before the exit for calls without derivatives, because the leave-one-out errors are
    // computed with d null.
    if (evaluation) {
      evaluation->inverses[static_cast<std::size_t>(a)] = KtInv;
      evaluation->alphas[static_cast<std::size_t>(a)] = alpha;
    }
    if (!d) continue;
    // W = K~^-1 - alpha alpha' / E: half its trace against a derivative of E K~ is the
    // derivative of the likelihood part, divided by E.
    Matrix W(n, n);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) W(i, j) = KtInv(i, j) - alpha[i] * alpha[j] / E;
    double trW = 0.0;
    for (int64_t i = 0; i < n; ++i) trW += W(i, i);
    // Collected in each phase when derivatives are wanted; phases 1 and 2 read it after the loop.
    for (int64_t i = 0; i < n; ++i) betaR[i] += W(i, i) / E * R[i];
    inverseAmplitudes += 1.0 / s;
    if (mainDerivatives) {
      for (int64_t j = 0; j < p.inputwiseParameters.size; ++j) {
        covariance->batchDerivativeByParameter(j, linalg::CblasRowwise, X, linalg::CblasRowwise, X, dK);
        // The shape parameters belong to all outputs, so their derivatives add up over a, whereas
        // a magnitude has an element of its own.
        d->inputwiseParameters[j] += c / E * 0.5 * traceOfProduct(W, dK);
      }
      // With c = exp(2 x) the derivative of E K~ by x is 2c (K + b I); the 2 cancels the 1/2 of
      // the bound.
      d->logCovarianceMagnitude[a] += c / E * (traceOfProduct(W, K) + b * trW);
      if (trend) d->logTrendMagnitude[a] += t / E * (traceOfProduct(W, M) + b * trW);
      d->logNoiseStd += b * trW;
    }
    if (noiseDerivatives) {
      double sum = 0.0;
      for (int64_t i = 0; i < n; ++i) sum += W(i, i) / E * R[i];
      // Shifting mu0 moves the mean of q and that of its prior together, so the divergence does
      // not change and only R contributes.
      d->auxiliaryParameters[kInitialNoiseMean](0, 0) += 0.5 * sum;
      // Vanishes at s = (trQ + delta2) / N, the best amplitude for a given q: 0.8625 in the
      // one-point example.
      d->auxiliaryParameters[kNoiseMagnitudeCovariance](0, a) += N - (trQ + delta2) / s;
    }
  }
  // Stops before the prior terms. What the loop has put into d by then is partial;
  // computeModelLikelihood clears it.
  if (std::isnan(total)) return total;
  const double outputs = static_cast<double>(m);

  if (variationalDerivatives && n > 0) {
    // By w_k: 2 lambda_k dF/dlambda_k, with dmu = Kg e_k and dSigma = -Sigma e_k e_k' Sigma.
    const Matrix SP = product(false, Sigma, false, P);  // Sigma Kg^-1 Sigma
    Vector kgBetaR(n, 0.0), sqBetaR(n, 0.0);
    linalg::cblas_dgemv(true, 1.0, Kg, betaR, 0.0, kgBetaR);
    Matrix& block = d->auxiliaryParameters[kParametrizationVector];
    // Each pass costs n steps because the products with Kg and Sigma were formed beforehand. The
    // rise of mu adds the column of Kg, the fall of Sigma_ii by Sigma_ik^2 adds half that square
    // to ln R_i.
    for (int64_t k = 0; k < n; ++k) {
      double squares = 0.0, weighted = 0.0;
      for (int64_t i = 0; i < n; ++i) {
        const double q = Sigma(i, k) * Sigma(i, k);
        squares += q;
        weighted += betaR[i] * q;
      }
      block(0, k) += lambda[k] * (kgBetaR[k] + 0.5 * weighted + outputs * (Sigma(k, k) - 0.5 * squares) +
                                  inverseAmplitudes * (2.0 * centered[k] - SP(k, k)));
    }
  }

  if (noiseDerivatives && n > 0) {
    // By a noise-GP parameter with dKg = D: dmu = D u, dSigma = P' D P.
    const Matrix H = product(false, P, false, KgInv);  // Kg^-1 Sigma Kg^-1
    const Matrix PPt = product(false, P, true, P);     // P P'
    const Matrix PKPt = product(false, product(false, P, false, KgInv), true, P);
    auto derivative = [&](const Matrix& D) {
      Vector Du(n, 0.0);
      linalg::cblas_dgemv(false, 1.0, D, u, 0.0, Du);
      const Matrix DP = product(false, D, false, P);
      double likelihoodPart = 0.0;
      for (int64_t i = 0; i < n; ++i) {
        // Only the diagonal of P' D P is needed for R, so the full product is not formed.
        double dSigma = 0.0;
        for (int64_t k = 0; k < n; ++k) dSigma += P(k, i) * DP(k, i);
        likelihoodPart += betaR[i] * (Du[i] - 0.5 * dSigma);
      }
      const double trDS = traceOfProduct(D, PPt), trKD = traceOfProduct(KgInv, D);
      const double trKdS = traceOfProduct(D, PKPt), trDH = traceOfProduct(D, H);
      const double uDu = linalg::cblas_dot(u, Du);
      return 0.5 * (likelihoodPart + outputs * (0.5 * trDS + trKD - trDH) + inverseAmplitudes * (trKdS - trDH + uDu));
    };
    Matrix& shapes = d->auxiliaryParameters[kNoiseCovarianceVariance];
    Matrix D(n, n);
    for (int64_t j = 0; j < shapes.cols; ++j) {
      // Overwrites D on each pass. tau does not depend on the shapes, so the derivative of the
      // bare covariance is enough.
      noiseCovariance->batchDerivativeByParameter(j, linalg::CblasRowwise, X, linalg::CblasRowwise, X, D);
      shapes(0, j) += derivative(D);
    }
    // D still holds the last shape derivative; tau sits on the diagonal alone, and its derivative
    // by the log parameter is 2 tau.
    D.fill(0.0);
    for (int64_t i = 0; i < n; ++i) D(i, i) = 2.0 * tau;
    d->auxiliaryParameters[kNoiseRegularizationCovariance](0, 0) += derivative(D);
  }

  // The prior terms: of the main GP in phases 0 and 2, of the noise GP in phase 2 (their
  // derivatives by the shared prior blocks 0 to 3 added to those of the main GP's).
  if (phase == 0 || phase == 2)
    total += priors.varianceRegularizationTerm(p, mainDerivatives ? d : nullptr) +
             priors.coefficientsRegularizationTerm(p, mainDerivatives ? d : nullptr);
  if (phase == 2) {
    // The prior terms read a main-GP record, so the noise process is presented as one: block 9 as
    // the shapes and block 8 as the magnitudes.
    TrainCovarianceFunctionParameters noise;
    noise.inputwiseParameters = np.inputwiseParameters;
    noise.logCovarianceMagnitude = np.logCovarianceMagnitude;
    noise.logTrendMagnitude = Vector();
    noise.logNoiseStd = np.logNoiseStd;
    for (int key = 0; key < 4; ++key) {
      const auto it = p.auxiliaryParameters.find(key);
      if (it != p.auxiliaryParameters.end()) noise.auxiliaryParameters[key] = it->second.clone();
    }
    // A separate record is needed because the noise derivatives sit in other places than in d:
    // nd's shapes go back to block 9 and its magnitudes to block 8.
    TrainCovarianceFunctionDerivatives nd;
    if (d) resetDerivatives(nd, noise);
    total += priors.varianceRegularizationTerm(noise, d ? &nd : nullptr) +
             priors.coefficientsRegularizationTerm(noise, d ? &nd : nullptr);
    if (d) {
      Matrix& shapes = d->auxiliaryParameters[kNoiseCovarianceVariance];
      for (int64_t j = 0; j < shapes.cols; ++j) shapes(0, j) += nd.inputwiseParameters[j];
      Matrix& amplitudes = d->auxiliaryParameters[kNoiseMagnitudeCovariance];
      for (int64_t a = 0; a < amplitudes.cols; ++a) amplitudes(0, a) += nd.logCovarianceMagnitude[a];
      for (const auto& block : nd.auxiliaryParameters) {
        Matrix& target = d->auxiliaryParameters[block.first];
        for (int64_t j = 0; j < block.second.cols && j < target.cols; ++j) target(0, j) += block.second(0, j);
      }
    }
  }
  return total;
}

}  // namespace

double VariationalObjective::inference(const TrainCovarianceFunctionParameters& p,
                                       TrainCovarianceFunctionDerivatives* d, int phase,
                                       VariationalPosterior* posterior) const {
  return evaluate(*model_, *priors_, p, d, phase, posterior, nullptr);
}

double VariationalObjective::computeModelLikelihood(const TrainCovarianceFunctionParameters& p,
                                                    TrainCovarianceFunctionDerivatives* d, int phase) const {
  try {
    const double f = inference(p, d, phase, nullptr);
    // NaN is made an exception so that it takes the same path as a failed factorization: logged,
    // derivatives cleared. Unlike inference, an inadmissible record thus resets d here.
    if (std::isnan(f)) QV_THROW(linalg::FailedToConverge() << ex::ErrMessage("Inference calculation failed"));
    return f;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ex::OutOfMemoryException&) {
    throw;
  } catch (const std::exception& e) {
    // Both the callback and its log may be absent; the failure is then silent apart from the NaN.
    vex::qx::ILog* log = priors_->callback() ? priors_->callback()->rootLog() : nullptr;
    const std::string what = e.what();
    if (log)
      log->log(vex::qx::ILog::Debug,
               ("Likelihood calculation failed: " + (what.empty() ? std::string("no reason given") : what)).c_str());
    // The evaluation may have stopped halfway through its sums, so the caller gets zeros instead
    // of a partial gradient.
    if (d) resetDerivatives(*d, p);
    return kNaN;
  }
}

double VariationalObjective::computeCrossValidationError(const TrainCovarianceFunctionParameters& p, int32_t errorKind,
                                                         int32_t aggregateKind, Vector* perOutput) const {
  const int64_t m = model_->trainValues.rows, n = model_->trainPoints.rows;
  // Filled in advance, so that each failure below leaves NaN for every output.
  if (perOutput) *perOutput = Vector(m, kNaN);
  try {
    Evaluation evaluation;
    // Phase 0 adds prior terms to the value, but these do not reach the inverses and weights; the
    // value is used just for the NaN test.
    if (std::isnan(evaluate(*model_, *priors_, p, nullptr, 0, nullptr, &evaluation))) return kNaN;
    using statistics::StatisticsType;
    Vector pooled(n * m), values(m);
    for (int64_t a = 0; a < m; ++a) {
      const Matrix& inverse = evaluation.inverses[static_cast<std::size_t>(a)];
      const Vector& alpha = evaluation.alphas[static_cast<std::size_t>(a)];
      Vector errors(n);
      // The closed form spares n refits: dividing alpha_i by the diagonal of the inverse gives y_i
      // minus its prediction from the other points. With one point, alpha = y / k and the inverse
      // is 1 / k, so the error is y itself. Outputs lie one after another in pooled: with n = 9,
      // point 2 of output 1 is element 11.
      for (int64_t i = 0; i < n; ++i) pooled[a * n + i] = errors[i] = alpha[i] / inverse(i, i);
      values[a] = calculateVectorStatistic(static_cast<StatisticsType>(errorKind), errors, Vector()).first;
    }
    if (perOutput) *perOutput = values;
    if (aggregateKind == errorKind)
      return calculateVectorStatistic(static_cast<StatisticsType>(errorKind), pooled, Vector()).first;
    return calculateVectorStatistic(static_cast<StatisticsType>(aggregateKind), values, Vector()).first;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ex::OutOfMemoryException&) {
    throw;
  } catch (const std::exception&) {
    return kNaN;
  }
}

int64_t VariationalObjective::optimizeHyperparameters(TrainCovarianceFunctionParameters& parameters,
                                                      int64_t maxEvaluations, int64_t maxLineSearchEvaluations,
                                                      int phase) const {
  // The temporary Phase lives until the end of this statement, which covers the whole search.
  return optimizeObjective(phaseObjective(phase), priors_->options(), priors_->callback().get(), parameters,
                           maxEvaluations, maxLineSearchEvaluations);
}

// The result points to this objective and must not be used after it is gone.
VariationalObjective::Phase VariationalObjective::phaseObjective(int phase) const { return Phase(*this, phase); }

double VariationalObjective::Phase::value(const TrainCovarianceFunctionParameters& parameters,
                                          TrainCovarianceFunctionDerivatives* derivatives) const {
  // Goes through the catching variant, so that a trial point with a failed factorization gives the
  // search NaN instead of ending it.
  return objective_->computeModelLikelihood(parameters, derivatives, phase_);
}

double VariationalObjective::Phase::crossValidation(const TrainCovarianceFunctionParameters& parameters,
                                                    int32_t errorKind) const {
  // Passing the same kind twice selects the statistic pooled over the outputs.
  return objective_->computeCrossValidationError(parameters, errorKind, errorKind, nullptr);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
