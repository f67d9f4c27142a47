// The blackbox-based co-kriging calculator: its stored form, the whitened training outputs
// and the evaluation conditioned on the blackbox's value at the point.

#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"

#include "linalg/MatrixStorage.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/multifidelity/CoGPPointCovariances.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// save takes its signature from this same object, so the records it writes carry the signature
// under which loadVersion1 is registered.
const ObjectLoader<CoGPCalculator> registration(signatures::GP_BlackboxBasedCoGPCalculator_V1,
                                                &BlackboxBasedCoGPCalculator::loadVersion1);

// The spacing of doubles at 1, used as the floor for the square of an appended diagonal element.
constexpr double kEpsilon = 2.220446049250313e-16;

// Shared by save and by the evaluation when factors or weights are not to be had. As it never
// returns, the code behind a call may rely on the state that was checked.
[[noreturn]] void invalidState() {
  QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
}

// A matrix with either dimension zero counts as absent, which is how whitened outputs that were
// never computed are stored.
bool hasCells(const Matrix& m) { return m.rows > 0 && m.cols > 0; }

// The length is taken from a alone, so b must be at least as long; empty vectors give 0, which
// covers a level without points.
double dot(const Vector& a, const Vector& b) {
  double s = 0.0;
  for (int64_t i = 0; i < a.size; ++i) s += a[i] * b[i];
  return s;
}

// The row a coarse observation at the point appends to the factor of one output's joint
// covariance, and the fine level's covariances there with the extended data: k (kC, kF)
// the observation's covariances with the training data, w (wC, wF; dLast) the appended
// row, e (eC, eF; eLast) the fine level's covariances and self the normalized coarse
// self-covariance. A row whose square would not be positive is floored at the epsilon;
// logNoise is then the coarse noise that would have made it so.
struct AppendedRow {
  Vector kC, kF, eC, eF, wC, wF;
  // kappa is the diagonal element of the appended row: the self-covariance plus the coarse noise,
  // in the scale of the joint matrix.
  double self = 0.0, kappa = 0.0, eLast = 0.0, dLast = 0.0, logNoise = 0.0;

  // The scalars, the factor and the covariances must belong to the same output and point. The
  // factor itself is not changed; the new row is kept beside it.
  AppendedRow(const details::OutputScalars& s, const CoGPCalculator::BlockLTMatrix& L, const details::PointCovariances& P,
              double coarseLogNoise) {
    const int64_t nc = P.kcc.size, nf = P.kdf.size;
    kC = Vector(nc);
    kF = Vector(nf);
    eC = Vector(nc);
    eF = Vector(nf);
    for (int64_t i = 0; i < nc; ++i) {
      kC[i] = s.wc * (s.a * P.kcc[i] + (P.trend ? s.t * P.hc[i] : 0.0));
      // The fine level is rho times the coarse one plus an independent difference, so its
      // covariance with coarse data is just rho times that of the coarse level.
      eC[i] = s.rho * kC[i];
    }
    for (int64_t i = 0; i < nf; ++i) {
      kF[i] = s.rho * s.wc * (s.a * P.kcf[i] + (P.trend ? s.t * P.hf[i] : 0.0));
      // With fine data the coarse part carries rho twice, once already inside kF, and the
      // difference process adds its own covariance.
      eF[i] = s.rho * kF[i] + s.wd * P.kd(s, i);
    }
    self = s.a * P.kcSelf + (P.trend ? s.t * P.sh * P.hh : 0.0);
    kappa = s.wc * (std::exp(2.0 * coarseLogNoise) + self);
    // Has no noise term, unlike kappa: the noise belongs to the observation and is not shared with
    // the fine level.
    eLast = s.rho * s.wc * self;
    // forward solves in place, so it works on clones and leaves kC and kF as covariances.
    wC = kC.clone();
    wF = kF.clone();
    L.forward(wC, wF);
    const double q = dot(wC, wC) + dot(wF, wF);
    // The last step of a Cholesky factorization: what remains of the diagonal after the row
    // already found. With kappa = 1 and q = 0.84 this is 0.16, and dLast is 0.4.
    double D2 = kappa - q;
    logNoise = coarseLogNoise;
    // Written as a negation so that a NaN is floored as well.
    if (!(D2 > 0.0)) {
      D2 = kEpsilon;
      // Solves wc * (exp(2 logNoise) + self) = q + epsilon for the noise, and never goes below the
      // noise of the factor. The order of the arguments matters: if the logarithm is NaN, std::max
      // returns its first argument, the factor's noise.
      logNoise = std::max(coarseLogNoise, 0.5 * std::log((q + kEpsilon) / s.wc - self));
    }
    dLast = std::sqrt(D2);
  }
};

// Returns a separate copy, so that whitening it in place does not alter the matrix.
Vector rowOf(const Matrix& m, int64_t i) {
  Vector v(m.cols);
  for (int64_t k = 0; k < m.cols; ++k) v[k] = m(i, k);
  return v;
}

}  // namespace

BlackboxBasedCoGPCalculator::BlackboxBasedCoGPCalculator(const CoGPCalculator& source) : CoGPCalculator(source) {}

BlackboxBasedCoGPCalculator::~BlackboxBasedCoGPCalculator() = default;

// The caller owns the result. Its whitened outputs are empty until computeWhitenedOutputs is
// called; evaluation works without them, only with more effort for each point.
BlackboxBasedCoGPCalculator* BlackboxBasedCoGPCalculator::create(const CoGPCalculator& source) {
  // The blackbox's observation is conditioned on through the dense factors.
  if (!source.isValid() || source.isSparse())
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid CoKriging model"));
  return new BlackboxBasedCoGPCalculator(source);
}

// Goes through create, so the same conditions apply to the copy. It carries no whitened matrices;
// whitenedOutputs derives them for each call until they are computed again.
CoGPCalculator* BlackboxBasedCoGPCalculator::clone() const {
  const std::unique_ptr<CoGPCalculator> base(CoGPCalculator::clone());
  if (!base) return nullptr;
  return create(*base);
}

void BlackboxBasedCoGPCalculator::save(vex::qx::IFile* file) const {
  // Checked before the header is written, so that an invalid calculator leaves nothing in the
  // file.
  if (!isValid()) invalidState();
  beginObjectSave(file, registration.signature);
  // Writes the complete co-kriging record in the middle. loadVersion1 reads base, coarse and fine
  // matrix in this same order, so a change here needs a new version there.
  CoGPCalculator::save(file);
  linalg::saveMatrix(file, coarseModelWhitenedOutputs);
  linalg::saveMatrix(file, differenceModelWhitenedOutputs);
}

CoGPCalculator* BlackboxBasedCoGPCalculator::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  // The loader picks the class by the stored signature, so it could return a nested record of this
  // very class, whose whitened outputs would be lost in the copy; hence the check below.
  const std::unique_ptr<CoGPCalculator> base(ObjectLoader<CoGPCalculator>::load(file));
  // The co-kriging record inside is a plain one of a dense pair.
  if (!base || dynamic_cast<const BlackboxBasedCoGPCalculator*>(base.get()) || base->isSparse())
    QV_THROW(ex::IOStreamReadError());
  std::unique_ptr<BlackboxBasedCoGPCalculator> c(new BlackboxBasedCoGPCalculator(*base));
  linalg::loadMatrix(file, c->coarseModelWhitenedOutputs);
  linalg::loadMatrix(file, c->differenceModelWhitenedOutputs);
  const Matrix& low = c->coarseModelWhitenedOutputs;
  const Matrix& high = c->differenceModelWhitenedOutputs;
  // Two empty matrices are a normal record, with or without a fine level.
  if (hasCells(low) || hasCells(high)) {
    if (!c->differenceModel) QV_THROW(ex::IOStreamReadError());
    const int64_t m = c->differenceModel->outputNormalizer->usedSize();
    // Each matrix may be absent by itself. Otherwise it has one row for each used output and one
    // column for each training point of its level: 2 outputs and 30 coarse points need 2 by 30.
    const bool lowFits = !hasCells(low) || (low.rows == m && low.cols == c->coarseModel->trainPoints.rows);
    const bool highFits = !hasCells(high) || (high.rows == m && high.cols == c->differenceModel->trainPoints.rows);
    if (!lowFits || !highFits) QV_THROW(ex::IOStreamReadError());
  }
  // Ownership passes to the caller only now; each throw above still frees the calculator.
  return c.release();
}

bool BlackboxBasedCoGPCalculator::computeWhitenedOutputs() {
  // Cleared first, because whitenedOutputs would otherwise hand back the old rows instead of
  // computing new ones. If the initialization below fails, the matrices stay empty and nothing
  // outdated is used.
  coarseModelWhitenedOutputs = Matrix();
  differenceModelWhitenedOutputs = Matrix();
  if (!differenceModel) return true;
  // The whitening needs posteriorFactors, which belong to the error prediction.
  if (!hasErrorPrediction() && !initializeErrorPrediction()) return false;
  const int64_t m = differenceModel->outputNormalizer->usedSize();
  Matrix low(m, coarseModel->trainPoints.rows), high(m, differenceModel->trainPoints.rows);
  for (int64_t j = 0; j < m; ++j) {
    Vector zc, zf;
    whitenedOutputs(j, zc, zf);
    for (int64_t i = 0; i < zc.size; ++i) low(j, i) = zc[i];
    for (int64_t i = 0; i < zf.size; ++i) high(j, i) = zf[i];
  }
  // Assigned only when all rows are filled: a member of the right shape counts as complete, so
  // filling it in place would make the loop read its own unfinished rows.
  coarseModelWhitenedOutputs = low;
  differenceModelWhitenedOutputs = high;
  return true;
}

// Gives z with L z = y for output j, from the cheapest source at hand: the stored matrices, then a
// forward solve of the training outputs, then the posterior weights.
void BlackboxBasedCoGPCalculator::whitenedOutputs(int64_t j, Vector& coarse, Vector& fine) const {
  const int64_t m = differenceModel->outputNormalizer->usedSize();
  const Matrix& low = coarseModelWhitenedOutputs;
  const Matrix& high = differenceModelWhitenedOutputs;
  // Both matrices must fit. If only one does, both levels are computed anew.
  if (low.rows == m && low.cols == coarseModel->trainPoints.rows && high.rows == m &&
      high.cols == differenceModel->trainPoints.rows && m > 0) {
    coarse = rowOf(coarseModelWhitenedOutputs, j);
    fine = rowOf(differenceModelWhitenedOutputs, j);
    return;
  }
  const BlockLTMatrix& L = posteriorFactors[static_cast<size_t>(j)];
  const int64_t nc = coarseModel->trainPoints.rows, nf = differenceModel->trainPoints.rows;
  const Matrix& yc = coarseModel->trainValues;
  const Matrix& yf = differenceModel->trainValues;
  if (yc.rows > j && yc.cols == nc && yf.rows > j && yf.cols == nf) {
    coarse = rowOf(yc, j);
    fine = rowOf(yf, j);
    L.forward(coarse, fine);
    return;
  }
  // Without the training outputs: L^T times the posterior weights.
  const Matrix& ac = coarseModel->posteriorAlpha;
  const Matrix& af = differenceModel->posteriorAlpha;
  // The last source needs a weight for each training point of both levels; without them there is
  // nothing to recover the outputs from.
  if (ac.rows != nc || af.rows != nf) invalidState();
  const Matrix T = L.transposedOffDiagonal();
  coarse = Vector(nc, 0.0);
  fine = Vector(nf, 0.0);
  // The weights are alpha = L^-T z, so z = L^T alpha. In L^T the coarse rows reach into the fine
  // block, hence the second sum with T, and the triangle lets k start at i.
  for (int64_t i = 0; i < nc; ++i) {
    double v = 0.0;
    for (int64_t k = i; k < nc; ++k) v += L.L00(k, i) * ac(k, j);
    for (int64_t k = 0; k < nf; ++k) v += T(i, k) * af(k, j);
    coarse[i] = v;
  }
  // The fine rows of L^T have nothing in the coarse block, so one sum is enough.
  for (int64_t i = 0; i < nf; ++i) {
    double v = 0.0;
    for (int64_t k = i; k < nf; ++k) v += L.L11(k, i) * af(k, j);
    fine[i] = v;
  }
}

// Compares the full sizes, constant outputs included, because the blackbox works in user units.
void BlackboxBasedCoGPCalculator::checkBlackbox(const SomeFunction& blackbox) const {
  if (blackbox.sizeX() == sizeX() && blackbox.sizeF() == sizeF()) return;
  QV_THROW(
      ex::WrongArgumentException() << ex::ErrMessage(
          (qv::toolbox::text::classicFormat("Incompatible balckbox model input/output size %d/%d (%d/%d expected)") %
           blackbox.sizeX() % blackbox.sizeF() % sizeX() % sizeF())
              .str()));
}

void BlackboxBasedCoGPCalculator::estimateError(const SomeFunction* blackbox, const double* x, int64_t incX, double* ae,
                                                int64_t incAE, double* dae, int64_t ldDae,
                                                GradientOutputOrder order) const {
  // Only the sizes of the blackbox are checked; it is never evaluated here, and the estimate is
  // that of the base class.
  if (blackbox) checkBlackbox(*blackbox);
  CoGPCalculator::estimateError(x, incX, ae, incAE, dae, ldDae, order);
}

void BlackboxBasedCoGPCalculator::calc(const SomeFunction* blackbox, const double* x, int64_t incX, double* f,
                                       int64_t incF, double* dfdx, int64_t ldDfdx, GradientOutputOrder order) const {
  if (!isValid()) invalidState();
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("A null pointer to the input point is given."));
  if (!f && !dfdx) return;
  // Without a blackbox, or without a fine level to correct, there is nothing to condition on and
  // the plain co-kriging prediction is returned.
  if (!blackbox || !differenceModel) return CoGPCalculator::calc(x, incX, f, incF, dfdx, ldDfdx, order);
  checkBlackbox(*blackbox);
  // The order is checked only when a gradient is asked for; a call for values alone may pass any
  // order.
  if (dfdx && order != GradientFMajor && order != GradientXMajor) {
    ex::UnknownEnumerator e;
    QV_THROW(e << ex::ErrName("gradient matrix order") << ex::ErrValue(std::to_string(static_cast<int>(order))));
  }
  if (!hasErrorPrediction() && !initializeErrorPrediction()) invalidState();
  const bool withGradient = dfdx != nullptr;
  const StdDataNormalizer& in = *coarseModel->inputNormalizer;
  const StdDataNormalizer& coarseOut = *coarseModel->outputNormalizer;
  const int64_t m = coarseOut.usedSize(), d = in.usedSize(), D = sizeX(), M = sizeF();

  // The blackbox's value at x in the coarse model's normalized units, and its gradient by
  // the normalized point.
  Vector raw(M), b(m);
  // Both matrices have no rows when only values are wanted.
  Matrix rawGradient(withGradient ? M : 0, D), G(withGradient ? m : 0, d);
  // If the blackbox fails, its outputs become NaN, so the failure carries through the sums into
  // the prediction instead of giving a plausible number.
  if (!blackbox->calc(x, incX, raw.data, 1, withGradient ? rawGradient.data : nullptr, rawGradient.ld, GradientFMajor))
    for (int64_t k = 0; k < M; ++k) raw[k] = std::numeric_limits<double>::quiet_NaN();
  coarseOut.apply(raw.data, 1, b.data, 1);
  if (withGradient) StdDataNormalizer::applyDerivative(in, coarseOut, rawGradient, GradientFMajor, G, GradientFMajor);

  Vector h;
  Matrix trendGradient;
  calculateTrend(x, incX, h, withGradient ? &trendGradient : nullptr);
  Vector xn(d);
  in.apply(x, incX, xn.data, 1);
  const std::unique_ptr<CovarianceCalculator> kc(
      coarseModel->createCovarianceCalculator(coarseModel->covarianceParameters));
  const std::unique_ptr<CovarianceCalculator> kd(
      differenceModel->createCovarianceCalculator(differenceModel->covarianceParameters));
  // The covariances at the point are common to all outputs and computed once; the loop below only
  // weights them with each output's scalars.
  const details::PointCovariances P(*this, *kc, *kd, xn.data, h, trendGradient, withGradient);
  const int64_t nc = P.kcc.size, nf = P.kdf.size;

  Vector mean(m);
  Matrix gradient(withGradient ? m : 0, d, 0.0);
  for (int64_t j = 0; j < m; ++j) {
    const details::OutputScalars s = details::scalarsOf(*this, j);
    const BlockLTMatrix& L = posteriorFactors[static_cast<size_t>(j)];
    // Extends the existing factor by a row instead of factoring a larger matrix, so each output
    // costs triangular solves only.
    const AppendedRow row(s, L, P, factorCoarseLogNoise);
    const Vector &wC = row.wC, &wF = row.wF;
    const double dLast = row.dLast;
    // Whitened data and whitened e of the extended system.
    Vector zC, zF;
    whitenedOutputs(j, zC, zF);
    // The last step of the forward substitution with the blackbox value b[j] as the new datum.
    // With b = 1, a sum of products of 0.8 and dLast = 0.4 it is 0.5.
    const double zLast = (b[j] - dot(wC, zC) - dot(wF, zF)) / dLast;
    Vector fC = row.eC.clone(), fF = row.eF.clone();
    L.forward(fC, fF);
    const double fLast = (row.eLast - dot(wC, fC) - dot(wF, fF)) / dLast;
    // The prediction e^T K^-1 [y; b] is the product of the two whitened vectors, so no backward
    // solve is needed for the value.
    mean[j] = dot(fC, zC) + dot(fF, zF) + fLast * zLast;
    if (!withGradient) continue;
    // alpha = K^-1 [y; b] and beta = K^-1 e through the extended factor.
    const double aLast = zLast / dLast, bLast = fLast / dLast;
    Vector aC(nc), aF(nf), bC(nc), bF(nf);
    for (int64_t i = 0; i < nc; ++i) {
      // Removes the part of the appended unknown before the backward solve; doing so after it
      // would give wrong weights.
      aC[i] = zC[i] - aLast * wC[i];
      bC[i] = fC[i] - bLast * wC[i];
    }
    for (int64_t i = 0; i < nf; ++i) {
      aF[i] = zF[i] - aLast * wF[i];
      bF[i] = fF[i] - bLast * wF[i];
    }
    L.backward(aC, aF);
    L.backward(bC, bF);
    // d mean = de.alpha + beta.(d[y; b] - dK alpha), dK nonzero in the last row and
    // column only.
    for (int64_t c = 0; c < d; ++c) {
      // The factor 2 is there because both arguments of a self-covariance move with the point.
      const double dSelf = 2.0 * (s.a * P.gc[static_cast<size_t>(c)] + (P.trend ? s.t * P.sh * P.ghh[c] : 0.0));
      double de = s.rho * s.wc * dSelf * aLast, dkAlpha = 0.0, betaDk = 0.0;
      for (int64_t i = 0; i < nc; ++i) {
        const double dk = s.wc * (s.a * P.jcc(c, i) + (P.trend ? s.t * P.ghc(c, i) : 0.0));
        de += s.rho * dk * aC[i];
        dkAlpha += dk * aC[i];
        betaDk += bC[i] * dk;
      }
      for (int64_t i = 0; i < nf; ++i) {
        const double dk = s.rho * s.wc * (s.a * P.jcf(c, i) + (P.trend ? s.t * P.ghf(c, i) : 0.0));
        de += (s.rho * dk + s.wd * P.jd(s, c, i)) * aF[i];
        dkAlpha += dk * aF[i];
        betaDk += bF[i] * dk;
      }
      // The coarse noise does not depend on the point, so only the self-covariance contributes.
      const double dKappa = s.wc * dSelf;
      // The changed row and column each give a product and the corner is counted once: beta^T dK
      // alpha = bLast * dkAlpha + betaDk * aLast + bLast * dKappa * aLast. G brings in the slope
      // of the blackbox itself.
      gradient(j, c) = de + bLast * (G(j, c) - dkAlpha - dKappa * aLast) - betaDk * aLast;
    }
  }
  const StdDataNormalizer& out = *differenceModel->outputNormalizer;
  if (f) out.reverse(mean.data, 1, f, incF);
  if (dfdx) {
    Matrix full(M, D);
    StdDataNormalizer::reverseDerivative(*differenceModel->inputNormalizer, out, gradient, GradientFMajor, full,
                                         GradientFMajor);
    // The full gradient is held by outputs; here it is copied into the caller's order, and only
    // the elements inside the leading dimension are touched.
    for (int64_t o = 0; o < M; ++o)
      for (int64_t k = 0; k < D; ++k)
        (order == GradientFMajor ? dfdx[o * ldDfdx + k] : dfdx[k * ldDfdx + o]) = full(o, k);
  }
  // Receives the same buffers as the results above, so it has to stay behind both writes. Either
  // pointer may be null here.
  calculateFineOnlyModel(x, incX, f, incF, dfdx, ldDfdx, order);
}

void BlackboxBasedCoGPCalculator::calculateBlackboxConditionedVariance(const double* xn, const Vector& h,
                                                                       const CovarianceCalculator& kc,
                                                                       const CovarianceCalculator& kd, double* errors,
                                                                       int64_t incErrors) const {
  if (!errors) QV_THROW(ex::NullPointerException());
  const int64_t M = sizeF();
  // All entries start as NaN and only used outputs are filled in. A constant output keeps its NaN,
  // as does each output when there is no fine level.
  for (int64_t o = 0; o < M; ++o) errors[o * incErrors] = std::numeric_limits<double>::quiet_NaN();
  if (!differenceModel) return;
  if (!xn) QV_THROW(ex::NullPointerException() << ex::ErrMessage("A null pointer to the input point is given."));
  if (!hasErrorPrediction() && !initializeErrorPrediction()) invalidState();
  const details::PointCovariances P(*this, kc, kd, xn, h, Matrix(), false);
  const StdDataNormalizer& out = *differenceModel->outputNormalizer;
  const linalg::IndexVector& used = out.usedComponents();
  const double differenceNoise = std::exp(2.0 * factorDifferenceLogNoise);
  for (int64_t j = 0; j < out.usedSize(); ++j) {
    const details::OutputScalars s = details::scalarsOf(*this, j);
    const BlockLTMatrix& L = posteriorFactors[static_cast<size_t>(j)];
    const AppendedRow row(s, L, P, factorCoarseLogNoise);
    // e whitened by the extended factor: its squared norm is the variance the extended
    // data explain.
    Vector eC = row.eC.clone(), eF = row.eF.clone();
    L.forward(eC, eF);
    const double eLast = (row.eLast - dot(row.wC, eC) - dot(row.wF, eF)) / row.dLast;
    const double explained = dot(eC, eC) + dot(eF, eF) + eLast * eLast;
    // The prior variance of the fine level, noise included, less what the data explain. It takes
    // the noise from the row, not from the factor: where the row was floored, the noise was raised
    // with it, and the two must match.
    double v = s.total * ((std::exp(2.0 * row.logNoise) + row.self) * s.rho * s.rho * s.wc +
                          s.wd * (differenceNoise + P.kdAtSelf(s)) - explained);
    // Rounding can leave a tiny negative variance where the data explain nearly everything. The
    // negated test also turns a NaN into 0, so that NaN in the result marks only outputs that were
    // not computed.
    if (!(v >= 0.0)) v = 0.0;
    // Maps the used output to its place among all outputs: if output 1 of three is constant, j = 1
    // writes to output 2.
    const int64_t o = used[j];
    const double deviation = out.deviation()[o];
    errors[o * incErrors] = deviation * deviation * v;
  }
  // The result is a standard deviation in user units: an output deviation of 3 and v = 0.04 give a
  // variance of 0.36 and an error of 0.6.
  for (int64_t o = 0; o < M; ++o)
    if (!std::isnan(errors[o * incErrors])) errors[o * incErrors] = std::sqrt(errors[o * incErrors]);
}

void BlackboxBasedCoGPCalculator::calculateBlackboxConditionedVariance(const double* xn, Vector&& h,
                                                                       const CovarianceCalculator& kc,
                                                                       const CovarianceCalculator& kd, double* errors,
                                                                       int64_t incErrors) const {
  const Vector copy = h.clone();
  // copy is a const lvalue, which selects the overload above; passing std::move(h) would call this
  // one again without end.
  calculateBlackboxConditionedVariance(xn, copy, kc, kd, errors, incErrors);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
