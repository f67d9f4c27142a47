// The mixture of approximators: accuracy estimates, the record that names them, and the
// copy without them.

#include "linalg/Kernels.h"
#include "linalg/ScaledSquares.h"
#include "tarn/common/input/InnerModelLayer.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/moa/MixtureDetails.h"
#include "tarn/moa/MixtureOfApproximatorsImpl.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using moa::Scratch;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives a borrowed pointer to predictor number 0 of the model, or null when the model has no error
// prediction, which callers test for.
const SomeErrorPredictor* predictorOf(const std::shared_ptr<SomeFunction>& model) {
  const auto* errors = moa::as<SomeFunctionWithErrorPrediction>(model);
  return errors ? &errors->getErrorPredictor(0) : nullptr;
}

// The overflow-safe hypotenuse of the running estimate p and the term t.
double hypotenuse(double p, double t) { return linalg::details::scaledHypot(std::fabs(p), std::fabs(t)); }

}  // namespace

// Later predictor names are compared with the first non-empty one, and each model checked must
// have exactly one predictor. The fields are cleared first and filled last, so on false the name
// stays empty, which errorPrediction takes as no support.
bool MixtureOfApproximatorsImpl::ErrorPredictor::initialize(const MixtureOfApproximatorsImpl* parent) {
  if (!parent) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the parent object given"));
  name.clear();
  description.clear();
  flags = 0;
  std::string candidateName, candidateDescription;
  // Each model ANDs its flags in, so only bits common to all survive. Flags 3 and 5 leave 7 & 3 &
  // 5 = 1 and pass the bit 0 test below; 3 and 6 leave 2 and fail.
  unsigned int candidateFlags = 7;
  const auto check = [&](const std::shared_ptr<SomeFunction>& model) {
    const auto* errors = moa::as<SomeFunctionWithErrorPrediction>(model);
    if (!errors || errors->size() != 1) return false;
    const ErrorPredictorInfo& info = errors->getErrorPredictor(0).info();
    if (candidateName.empty()) {
      candidateName = info.name();
      candidateDescription = info.description();
    } else if (info.name() != candidateName) {
      return false;
    }
    candidateFlags &= static_cast<unsigned int>(info.flags());
    return true;
  };
  // The low-fidelity model enters the estimate only when boosting or when there are no clusters,
  // so otherwise its predictor doesn't matter.
  if (parent->boosting() || parent->clusters_.empty()) {
    const auto& source =
        parent->smoothedLowFidelityModel_ ? parent->smoothedLowFidelityModel_ : parent->lowFidelityModel_;
    if (!check(source)) return false;
  }
  for (const Cluster& c : parent->clusters_)
    if (!check(c.model)) return false;
  if (candidateName.empty() || !(candidateFlags & 1u)) return false;
  name = std::move(candidateName);
  description = std::move(candidateDescription);
  flags = candidateFlags;
  return true;
}

// Combines the weighted cluster errors as a root of squares: weights 0.5 and 0.5 with errors 6 and
// 8 give terms 3 and 4 and the estimate 5. While summing, the gradient buffer holds a * a', half
// the derivative of the square, and is divided by a at the end.
void MixtureOfApproximatorsImpl::errorPrediction(const double* x, int64_t ldx, double* ae, int64_t ldae, double* dae,
                                                 int64_t lddae, GradientOutputOrder order) const {
  if (errorPredictor_.name.empty())
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model doesn't support accuracy evaluation"));
  if (!x) moa::nullInput();
  if (!ae && !dae) return;
  if (dae) moa::checkGradientOrder(order);
  const int64_t n = sizeX(), m = sizeF(), K = static_cast<int64_t>(clusters_.size());
  const auto nanAll = [&] { layer::fillNaNResults(n, m, ae, ldae, dae, lddae, order); };
  if (K == 0) {
    const auto& source = smoothedLowFidelityModel_ ? smoothedLowFidelityModel_ : lowFidelityModel_;
    if (const SomeErrorPredictor* p = predictorOf(source)) {
      p->calc(x, ldx, ae, ldae, dae, lddae, order);
    } else {
      nanAll();
    }
    return;
  }
  const bool gradient = dae != nullptr, inTest = lowFidelityInTestPoint(), forward = lowFidelityForward();
  // An inner failure gives NaN estimates as it gives NaN values.
  moa::EvaluationPoints points(*this, x, ldx, gradient, false);
  if (!points.ok) return nanAll();
  const Matrix& D = points.D;
  const int64_t nl = points.localSize;

  Scratch w(K), Ws(gradient ? K * n : 0);
  Matrix W = gradient ? Matrix(K, n, Ws.data(), n) : Matrix();
  // A lone cluster without boosting has weight 1 everywhere, hence a zero weight gradient.
  if (!boosting() && K == 1) {
    w[0] = 1.0;
    if (gradient) W.fill(0.0);
  } else {
    calculateWeights(points.z, points.incZ, w.data(), 1, W, inTest ? D : Matrix());
  }

  // The gradient is divided by the estimate, so the estimate is computed in scratch storage even
  // when the caller asks for the gradient alone.
  Scratch own(ae ? 0 : m);
  double* a = ae ? ae : own.data();
  const int64_t incA = ae ? ldae : 1;
  for (int64_t i = 0; i < m; ++i) a[i * incA] = 0.0;
  if (gradient)
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j) moa::at(dae, lddae, order, i, j) = 0.0;
  if (boosting()) {
    const auto& source = smoothedLowFidelityModel_ ? smoothedLowFidelityModel_ : lowFidelityModel_;
    if (const SomeErrorPredictor* p = predictorOf(source)) {
      p->calc(x, ldx, a, incA, dae, lddae, order);
      // Turns a' into a * a', the form the cluster terms are added in: an estimate of 3 with
      // derivative 2 is stored as 6.
      if (gradient)
        for (int64_t i = 0; i < m; ++i)
          for (int64_t j = 0; j < n; ++j) moa::at(dae, lddae, order, i, j) *= a[i * incA];
    }
  }

  Scratch e(m), Ge(gradient ? m * nl : 0);
  bool contributed = false;
  for (int64_t k = 0; k < K; ++k) {
    const double wk = w[k];
    // Value and gradient terms both carry the factor wk, so skipping loses nothing and keeps a NaN
    // local estimate from spreading through 0 * NaN.
    if (wk == 0.0) continue;
    const SomeErrorPredictor* p = predictorOf(clusters_[static_cast<std::size_t>(k)].model);
    if (!p) continue;
    contributed = true;
    p->calc(points.local, points.incLocal, e.data(), 1, gradient ? Ge.data() : nullptr, nl, GradientFMajor);
    for (int64_t i = 0; i < m; ++i) a[i * incA] = hypotenuse(a[i * incA], wk * e[i]);
    if (!gradient) continue;
    double* G = Ge.data();
    // The fold must precede the sum below, which reads only the first n of the nl columns.
    if (forward) moa::foldLowFidelityColumns(G, m, n, D);
    // Adds half the derivative of (wk * e)^2. With wk = 0.5, e = 4, weight derivative 0.1 and
    // error derivative 2 this is 2 * (0.4 + 1) = 2.8.
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j)
        moa::at(dae, lddae, order, i, j) += wk * e[i] * (e[i] * W(k, j) + wk * G[i * nl + j]);
  }
  if (gradient)
    for (int64_t i = 0; i < m; ++i) {
      const double ai = a[i * incA];
      double* row = order == GradientFMajor ? dae + i * lddae : dae + i;
      const int64_t stride = order == GradientFMajor ? 1 : lddae;
      // A NaN or infinite estimate has no usable slope.
      if (!std::isfinite(ai)) {
        for (int64_t j = 0; j < n; ++j) row[j * stride] = kNaN;
      } else if (ai > std::numeric_limits<double>::min()) {
        linalg::scaleSafely(n, ai, row, stride);
      } else {
        // At a zero or subnormal estimate the division would give 0 / 0 or overflow, so the slope
        // is set to zero.
        for (int64_t j = 0; j < n; ++j) row[j * stride] = 0.0;
      }
    }
  // Low-fidelity error 6 and cluster error 8 combine to 10 and are reported as 5. If no cluster
  // contributed, the low-fidelity estimate stands unhalved.
  if (boosting()) {
    if (!contributed) return;
    if (ae)
      for (int64_t i = 0; i < m; ++i) ae[i * ldae] *= 0.5;
    if (gradient)
      for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) moa::at(dae, lddae, order, i, j) *= 0.5;
  } else if (!contributed) {
    // The sums are still zero here and would read as perfect accuracy, so NaN replaces them.
    nanAll();
  }
}

// Works on copies of the cluster lists, so resetting a model pointer leaves this mixture
// unchanged. A cluster whose model returns null keeps that model. The caller owns the result.
SomeFunction* MixtureOfApproximatorsImpl::removeErrorPrediction() const {
  Clusters active = clusters_, disabled = disabledClusters_;
  for (Clusters* list : {&active, &disabled})
    for (Cluster& c : *list)
      if (const auto* errors = moa::as<SomeFunctionWithErrorPrediction>(c.model))
        if (SomeFunction* plain = errors->removeErrorPrediction()) c.model.reset(plain);
  std::shared_ptr<SomeFunction> lowFidelity, smoothed;
  if (smoothedLowFidelityModel_) {
    const auto* errors = moa::as<SomeFunctionWithErrorPrediction>(smoothedLowFidelityModel_);
    smoothed.reset(errors ? errors->removeErrorPrediction() : smoothedLowFidelityModel_->clone());
    // Cloned as it is, because the estimates above come from the smoothed model whenever there is
    // one.
    if (lowFidelityModel_) lowFidelity.reset(lowFidelityModel_->clone());
  } else if (lowFidelityModel_) {
    const auto* errors = moa::as<SomeFunctionWithErrorPrediction>(lowFidelityModel_);
    SomeFunction* plain = errors ? errors->removeErrorPrediction() : nullptr;
    // A null result falls back on a clone, so the low-fidelity model isn't lost.
    lowFidelity.reset(plain ? plain : lowFidelityModel_->clone());
  }
  return instantiate(modelType_, inputsEncodingModel_, inputNormalizer_, active, disabled, false, lowFidelity, smoothed,
                     lowFidelityUsage_);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
