// The regularized fit of the coefficients of a tensor approximator of cubic-spline factors,
// axis by axis in the spectral bases of the splines: a fibre y of the grid values along
// axis a becomes c = Q T^-1 diag(1 / (w lambda + sigma^2)) D1' U' y, the smoothing fit of
// weight w of that spline.
#include "tarn/ta/TensorApproximator.h"

#include "linalg/Kernels.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using BSpline::CubicSplineRegressors;
using linalg::FNDArray;
using linalg::Matrix;

namespace {

// The spline fit of weight w of every column of Y (one row per grid point).
Matrix spectralFit(const CubicSplineRegressors::FactorizationData& F, double w, const Matrix& Y) {
  const int64_t n = F.u.rows, t = F.alpha.size, r = F.beta.size;
  if (Y.rows != n || F.u.cols < t || F.q.rows != r || F.q.cols != r || F.rTransposed.rows != r ||
      F.rTransposed.cols != r)
    QV_THROW(linalg::UnconformedDimensions());
  const int64_t M = Y.cols;
  // Z = diag(D) P Y: P's row k is sigma_k U_k' for k < t, zero beyond.
  Matrix Z(r, M, 0.0);
  for (int64_t k = 0; k < t; ++k) {
    const double sigma = F.alpha[k], D = 1.0 / (w * F.beta[k] + sigma * sigma);
    for (int64_t i = 0; i < n; ++i) {
      const double u = F.u(i, k) * sigma * D;
      if (u == 0.0) continue;
      for (int64_t j = 0; j < M; ++j) Z(k, j) += u * Y(i, j);
    }
  }
  // T X = Z by back substitution (T upper triangular, its transpose stored).
  for (int64_t k = r - 1; k >= 0; --k)
    for (int64_t j = 0; j < M; ++j) {
      double v = Z(k, j);
      for (int64_t c = k + 1; c < r; ++c) v -= F.rTransposed(c, k) * Z(c, j);
      Z(k, j) = v / F.rTransposed(k, k);
    }
  Matrix C(r, M);
  linalg::cblas_dgemm(false, false, 1.0, F.q, Z, 0.0, C);
  return C;
}

}  // namespace

void TensorApproximator::buildFactorizations(Factorizations& factorizations) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  factorizations.assign(
      static_cast<std::size_t>(blockCount_),
      std::vector<std::shared_ptr<CubicSplineRegressors::FactorizationData>>(static_cast<std::size_t>(d)));
  const auto factorize = [this](int64_t a, int64_t b) {
    std::shared_ptr<CubicSplineRegressors::FactorizationData> data;
    if (const auto* spline = dynamic_cast<const CubicSplineTensorFactor*>(factors_[factorSlot(a, b)].get())) {
      data = std::make_shared<CubicSplineRegressors::FactorizationData>();
      spline->regressors().calculateFactorization(*data);
    }
    return data;
  };
  for (int64_t a = 0; a < d; ++a) {
    if (ownFactorsPerBlock()) {
      for (int64_t b = 0; b < blockCount_; ++b)
        factorizations[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)] = factorize(a, b);
    } else {
      const auto shared = factorize(a, 0);
      for (int64_t b = 0; b < blockCount_; ++b)
        factorizations[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)] = shared;
    }
  }
}

bool TensorApproximator::calculateRegularizedCoefficients(const Factorizations& factorizations) {
  coefficients_.clear();
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  for (int64_t b = 0; b < blockCount_; ++b) {
    FNDArray t = blockValues(b);
    for (int64_t a = 0; a < d; ++a) {
      const auto& F = factorizations[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)];
      const auto* spline = dynamic_cast<const CubicSplineTensorFactor*>(factors_[factorSlot(a, b)].get());
      if (!F || !spline)
        QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The regularized fit needs cubic-spline factors"));
      const double w = std::max(regularization_(b, a), spline->regressors().baseRegularization());
      const Matrix C = spectralFit(*F, w, details::unfoldMode0(t));
      t = details::foldMode0(t, C.rows, C).shiftDimensions(1);
    }
    appendCoefficients(t);
  }
  return true;
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
