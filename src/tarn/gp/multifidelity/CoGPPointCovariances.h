#pragma once
// What the co-kriging evaluations share at one normalized point: the covariances of the
// point with the training points of the two models (and with itself), the coarse trend's
// covariances, and their gradients by the point; and the scalars of one output. Internal to
// the co-kriging calculators.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class CovarianceCalculator;

namespace details {

// The magnitudes of output j: ac, tc, ad, td the coarse, coarse trend, difference and
// difference trend variances, rho its coefficient, wc and wd the coarse (with its trend)
// and the difference (with its trend) shares of total, a and t the kernel and trend shares
// of the coarse one, da and dt those of the difference one (1 and 0 without its trend).
struct OutputScalars {
  double ac, tc, ad, rho, total, wc, wd, a, t;
  double td = 0.0, da = 1.0, dt = 0.0;
};
OutputScalars scalarsOf(const CoGPCalculator& c, int64_t j);

// The published factors of every output (one row each), packed: L00 and L11 as row-packed
// lower triangles (row k from k(k+1)/2), L10 as the n_f x n_c block by rows; the inverse
// factors of the base values' covariance (a pair with a sparse model) with base set.
void packFactors(const CoGPCalculator& c, linalg::Matrix& l00, linalg::Matrix& l10, linalg::Matrix& l11,
                 bool base = false);

struct PointCovariances {
  // kc(x, Xc), kc(x, Xf), kd(x, Xf), and with gradients their d x n gradients.
  linalg::Vector kcc, kcf, kdf;
  linalg::Matrix jcc, jcf, jdf;
  // With a trend h (trend covariance scale sh): sh H_c h, sh H_f h, h.h and the gradients
  // sh J^T H^T (d x n) and J^T h.
  bool trend = false;
  double sh = 0.0, hh = 0.0;
  linalg::Vector hc, hf, ghh;
  linalg::Matrix ghc, ghf;
  // kc(x, x), kd(x, x) and their derivatives by the first argument.
  double kcSelf = 0.0, kdSelf = 0.0;
  std::vector<double> gc, gd;
  // With a trend of the difference model: its covariances with the fine points (n_f), their
  // gradients (d x n_f), its self covariance and half the gradient of that.
  bool differenceTrend = false;
  linalg::Vector tdf, gtd;
  linalg::Matrix jtdf;
  double tdSelf = 0.0;

  // The difference level's prior covariance of output s, its kernel and trend parts mixed
  // by their shares (the kernel alone without a difference trend): with fine point i, its
  // gradient by input c, at the point itself and half the gradient of that.
  double kd(const OutputScalars& s, int64_t i) const {
    return differenceTrend ? s.da * kdf[i] + s.dt * tdf[i] : kdf[i];
  }
  double jd(const OutputScalars& s, int64_t c, int64_t i) const {
    return differenceTrend ? s.da * jdf(c, i) + s.dt * jtdf(c, i) : jdf(c, i);
  }
  double kdAtSelf(const OutputScalars& s) const { return differenceTrend ? s.da * kdSelf + s.dt * tdSelf : kdSelf; }
  double gdAtSelf(const OutputScalars& s, int64_t c) const {
    const double g = gd[static_cast<size_t>(c)];
    return differenceTrend ? s.da * g + s.dt * gtd[c] : g;
  }

  // h and trendGradient from calculateTrend (empty without a trend); the trend values at
  // the fine points are the calculator's fineHdaRegressors.
  PointCovariances(const CoGPCalculator& c, const CovarianceCalculator& kc, const CovarianceCalculator& kd,
                   const double* xn, const linalg::Vector& h, const linalg::Matrix& trendGradient, bool withGradient);
};

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
