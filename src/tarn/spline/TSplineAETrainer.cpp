// The coefficients of the accuracy estimate of a smoothed spline and its cross-validated
// error scale.

#include "tarn/spline/TSplineAETrainer.h"

#include "tarn/spline/SplineOptions.h"
#include "tarn/spline/TSplineFuncSmooth.h"
#include "tarn/spline/TSplineTrainer.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

namespace ex = ::qv::toolbox::exception;
namespace so = ::qv::k4core::model::spline_options;
using linalg::Vector;

namespace {

// The spline is evaluated along its own input; the other coordinates are set to zero, and the null
// gradient pointer asks for the value alone.
double valueAt(const TSplineFunc& model, double u) {
  std::vector<double> point(static_cast<std::size_t>(model.sizeX()), 0.0);
  point[static_cast<std::size_t>(model.inputIndex())] = u;
  double f = 0.0;
  model.calc(point.data(), 1, &f, 1, nullptr, 0, GradientFMajor);
  return f;
}

// A draw from [0, k] by rejection from one 32-bit output.
uint32_t uniformTo(std::mt19937& generator, uint32_t k) {
  // Outputs in an incomplete last block of span values are drawn again, which keeps the remainders
  // equally likely. For k = 2 the span is 3 and only 4294967295 is rejected; for k = 1 nothing is.
  // The 64-bit type keeps k + 1 from wrapping to 0.
  const uint64_t span = static_cast<uint64_t>(k) + 1, top = 4294967295ull;
  for (;;) {
    const uint64_t w = generator();
    if (w / span < top / span || top % span == k) return static_cast<uint32_t>(w % span);
  }
}

}  // namespace

// Expects at least one node, in ascending order. For {0, 2, 5} the range is 5 and the result {-5,
// 0, 2, 5, 10}, so the extended range is three times the real one.
Vector extendNodes(const Vector& x) {
  const int64_t N = x.size;
  const double R = x[N - 1] - x[0];
  Vector e(N + 2);
  e[0] = x[0] - R;
  for (int64_t i = 0; i < N; ++i) e[i + 1] = x[i];
  e[N + 1] = x[N - 1] + R;
  return e;
}

// The end differences are continued by index, without regard to node spacing: {1, 4, 6} becomes
// {-2, 1, 4, 6, 8}. This reads y[1] and y[N - 2], hence the minimum of two values.
Vector extendValues(const Vector& y) {
  const int64_t N = y.size;
  if (N < 2) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The accuracy estimate needs two values"));
  Vector e(N + 2);
  e[0] = y[0] - (y[1] - y[0]);
  for (int64_t i = 0; i < N; ++i) e[i + 1] = y[i];
  e[N + 1] = y[N - 1] + (y[N - 1] - y[N - 2]);
  return e;
}

// Covers the half-open index range [first, last). An empty range leaves hi - lo at minus infinity
// and so gives 1, and NaN values are passed over because their comparisons are false. The result
// is always positive and finite, so callers may divide by it.
double valueUnit(const Vector& y, int64_t first, int64_t last) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int64_t i = first; i < last; ++i) {
    lo = std::min(lo, y[i]);
    hi = std::max(hi, y[i]);
  }
  const double range = hi - lo;
  return range > 0 && std::isfinite(range) ? range : 1.0;
}

TSplineAETrainer::TSplineAETrainer(const Vector& x, const Vector& y, vex::qx::ILog* logger, vex::qx::IProgress* watcher)
    : points_(20),
      useCV_(true),
      cvWeight_(0.2),
      n_(x.size),
      x_(x.clone()),
      y_(y.clone()),
      logger_(logger),
      watcher_(watcher) {
  if (y.size != x.size || x.size < 2)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The accuracy estimate needs as many values as nodes"));
  // The first and last nodes are the added ones, so the real range runs from x_[1] to x_[n_ - 2].
  // Below four nodes there are not two real ones, and 1 stands in for a zero range.
  nodeRange_ = n_ >= 4 ? x_[n_ - 2] - x_[1] : 1.0;
  valueUnit_ = valueUnit(y_, 1, n_ - 1);
}

void TSplineAETrainer::setOptions(const toolbox::options::OptionsMap& options) {
  // The whole map is kept because getErrorScale hands it to the trainer of each fold.
  options_ = options;
  points_ = so::AEPoints.readAndValidate(options_);
  useCV_ = so::AEUseCV.readAndValidate(options_);
  cvWeight_ = so::AECVWeight.readAndValidate(options_);
}

double TSplineAETrainer::intervalError(const TSplineFuncSmooth& model, int64_t i, double range) const {
  const double e = x_[i] - x_[i - 1];
  // The model is compared with the chord drawn towards the interval's mean value, the more so the
  // wider the interval. An end interval of width R in an extended range of 3R has beta = 2/3.
  const double mean = (y_[i - 1] + y_[i]) / 2.0, beta = 2.0 * e / range;
  // The entries at both ends stay zero, so residuals at the nodes do not count. The trapezoid sum
  // is then e / points_ times the sum of the inner squares; with two points it is e / 2 times the
  // square at the midpoint.
  std::vector<double> g(static_cast<std::size_t>(points_ + 1), 0.0);
  for (int k = 1; k < points_; ++k) {
    const double u = x_[i - 1] + k * e / points_;
    const double chord = (y_[i] - y_[i - 1]) / e * (u - x_[i - 1]) + y_[i - 1];
    const double d = (1.0 - beta) * chord + beta * mean - valueAt(model, u);
    g[static_cast<std::size_t>(k)] = d * d;
  }
  double sum = 0.0;
  for (int k = 1; k <= points_; ++k)
    sum += (e / points_) * (g[static_cast<std::size_t>(k - 1)] + g[static_cast<std::size_t>(k)]) / 2.0;
  return sum;
}

// The vectors must already hold n_ entries. Entry i describes the interval from x_[i - 1] to x_[i]
// in u = t - x_[i - 1]: inner pieces are c2 * u^2 + c1 * u + c0, the two end pieces c2 * u + c1 +
// c0. Entry 0 belongs to no interval and stays zero.
void TSplineAETrainer::computeCoefficients(const TSplineFuncSmooth& model, Vector& c2, Vector& c1, Vector& c0) const {
  const int64_t n = n_;
  const double range = x_[n - 1] - x_[0];
  c2[0] = c1[0] = c0[0] = 0.0;
  double emax = 0.0, previous = 0.0;
  for (int64_t i = 1; i <= n - 1; ++i) {
    const double e = x_[i] - x_[i - 1];
    if (i >= 2 && i <= n - 2) emax = std::max(emax, e);
    // H has the units of the nodes times the values squared; the rules below take it as
    // measured with both in unit ranges and bring the result back to the data's units.
    const double H = intervalError(model, i, range);
    const double r = std::fabs(valueAt(model, x_[i]) - y_[i]);
    if (i == 1 || i == n - 1) {
      // The end lines rise by the root of the squared deviation over one range of the
      // nodes: with the nodes in a unit range the slope is sqrt(H) / e^2 and the height
      // sqrt(H) / e.
      const double root = std::sqrt(H * nodeRange_);
      c2[i] = (i == 1 ? -root : root) / (e * e);
      c1[i] = i == 1 ? root / e : 0.0;
      c0[i] = i == 1 ? r : previous;
    } else {
      // The concave quadratic from the previous residual to this one, flat at its higher
      // end, and its integral; the piece integrates to at least that, or to the squared
      // deviation taken in units of the values' range.
      const bool falling = previous >= r;
      const double q = falling ? (r - previous) / (e * e) : (previous - r) / (e * e);
      const double t = falling ? 0.0 : 2.0 * (r - previous) / e;
      const double Q = q * e * e * e / 3.0 + t * e * e / 2.0 + previous * e;
      const double deviation = H / valueUnit_;
      const double Hp = deviation < Q ? 1.1 * Q : deviation;
      // Solves for the quadratic that starts at previous, reaches r at u = e and integrates to Hp.
      // With previous = 0, r = 3, e = 1 and a deviation of 1, Q is 2, Hp is 2.2 and the
      // coefficients are -4.2, 7.2 and 0.
      c2[i] = ((r + previous) * e / 2.0 - Hp) * 6.0 / (e * e * e);
      c1[i] = (r - previous - c2[i] * e * e) / e;
      c0[i] = previous;
    }
    // Must follow the piece, which still needs the residual at its left node.
    previous = r;
  }
  if (!useCV_) return;
  const double s = getErrorScale(model.smoothingFactor());
  if (logger_)
    logger_->log(vex::qx::ILog::Debug,
                 (qv::toolbox::text::classicFormat("[Spline AE] Error scale calculated: %lf") % s).str().c_str());
  // The correction adds E * u * (1 - u / e), which vanishes at both nodes and peaks at s * e /
  // emax in the middle. With s = 0.3 and emax = 2, an interval of width 2 gains 0.3 and one of
  // width 1 gains 0.15. The end lines are left alone.
  const double E = 4.0 * s / emax;
  for (int64_t i = 2; i <= n - 2; ++i) {
    c2[i] = c2[i] - E / (x_[i] - x_[i - 1]);
    c1[i] = c1[i] + E;
  }
}

double TSplineAETrainer::getErrorScale(double smoothingFactor) const {
  const int64_t M = n_ - 2, F = std::min<int64_t>(M, 10);
  if (F < 1) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Not enough data points!"));
  std::vector<int64_t> perm(static_cast<std::size_t>(M));
  for (int64_t k = 0; k < M; ++k) perm[static_cast<std::size_t>(k)] = k;
  // The fixed seed makes the folds, and so the scale, repeatable for the same data and options.
  std::mt19937 generator(1u);
  for (int64_t k = 1; k < M; ++k) {
    const int64_t j = uniformTo(generator, static_cast<uint32_t>(k));
    if (j != k) std::swap(perm[static_cast<std::size_t>(k)], perm[static_cast<std::size_t>(j)]);
  }
  std::vector<double> errors;
  for (int64_t f = 0; f < F; ++f) {
    // The first M % F folds take one point more. For M = 23 and F = 10 the sizes are 3, 3, 3 and
    // then 2, with starts 0, 3, 6, 9, 11 and so on.
    const int64_t size = M / F + (f < M % F ? 1 : 0), start = std::min(f, M % F) + f * (M / F);
    std::vector<bool> held(static_cast<std::size_t>(M), false);
    for (int64_t k = start; k < start + size; ++k)
      held[static_cast<std::size_t>(perm[static_cast<std::size_t>(k)])] = true;
    std::vector<double> tx, ty;
    // The shuffle only decides which points are held out; walking k upwards keeps the training
    // nodes in their original order. The shift by one skips the added first node.
    for (int64_t k = 0; k < M; ++k)
      if (!held[static_cast<std::size_t>(k)]) {
        tx.push_back(x_[k + 1]);
        ty.push_back(y_[k + 1]);
      }
    Vector trainX(static_cast<int64_t>(tx.size())), trainY(static_cast<int64_t>(ty.size()));
    for (std::size_t k = 0; k < tx.size(); ++k) {
      trainX[static_cast<int64_t>(k)] = tx[k];
      trainY[static_cast<int64_t>(k)] = ty[k];
    }
    TSplineTrainer trainer(nullptr, nullptr);
    trainer.setOptions(options_);
    // A fresh copy for each fold, so whatever train stores in it reaches neither options_ nor the
    // next fold.
    toolbox::options::OptionsMap info = options_;
    const std::vector<Vector> values = {trainY};
    const std::vector<std::shared_ptr<TSplineFunc>> functions = trainer.train(trainX, values, info, 0, 1);
    if (functions.size() != 1) QV_THROW(ex::InterruptedException());
    std::shared_ptr<TSplineFunc> model = functions.front();
    if (smoothingFactor > 0) model = trainer.smoothFunctions(trainX, values, functions, 0, 1, smoothingFactor).front();
    double ss = 0.0;
    for (int64_t k = 0; k < M; ++k)
      if (held[static_cast<std::size_t>(k)]) {
        const double d = valueAt(*model, x_[k + 1]) - y_[k + 1];
        ss += d * d;
      }
    errors.push_back(std::sqrt(ss / static_cast<double>(size)));
  }
  std::sort(errors.begin(), errors.end());
  // With an even number of folds this is the upper of the two middle errors, the sixth smallest of
  // ten.
  return cvWeight_ * errors[static_cast<std::size_t>(F / 2)];
}

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
