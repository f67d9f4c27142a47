// The smoothing trainer of splines with tension: the block-tridiagonal fit of node values
// and derivatives, the tension iteration and the choice of the smoothing parameter.

#include "tarn/spline/training/TSplineSmoothTrainer.h"

#include "tarn/spline/SplineOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

namespace ex = ::qv::toolbox::exception;
namespace so = ::qv::k4core::model::spline_options;
using linalg::Vector;
using TSplineCommon::Context;
using TSplineCommon::TSplineCtx;
using TSplineCommon::TSplineCtxSmooth;
using vex::qx::ILog;

namespace {

using Block = std::array<double, 4>;  // row-major 2 x 2
using Pair = std::array<double, 2>;

Block multiply(const Block& a, const Block& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3]};
}

Pair times(const Block& a, const Pair& v) { return {a[0] * v[0] + a[1] * v[1], a[2] * v[0] + a[3] * v[1]}; }

Block inverse(const Block& a) {
  const double det = a[0] * a[3] - a[1] * a[2];
  return {a[3] / det, -a[1] / det, -a[2] / det, a[0] / det};
}

[[noreturn]] void noOutputs() {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("No sample data provided: output dimensionality == 0!"));
}

// The weight of the data term against the bending energy at smoothing parameter p, and p
// back from a weight.
double dataWeight(double p) { return (1.0 - 0.9 * p) / (0.9 * p + 2.220446049250313e-16); }
double parameterOfWeight(double w) { return (1.0 - w * 2.220446049250313e-16) / (0.9 * (w + 1.0)); }

bool finite(const TSplineCtx& c) {
  for (int64_t i = 0; i < c.x.size; ++i)
    if (!std::isfinite(c.y[i]) || !std::isfinite(c.derivatives[i])) return false;
  return true;
}

}  // namespace

double TSplineSmoothTrainer::smoothYDY(TSplineCtx& context) {
  auto* c = dynamic_cast<TSplineCtxSmooth*>(&context);
  if (!c) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Wrong argument type!"));
  const int64_t n = c->x.size;
  const Vector old = c->derivatives.clone();
  const double w = dataWeight(c->smoothParam);
  // Block elimination from node 0 to node n - 1. Interval k joins nodes k and k + 1; its
  // energy has the blocks A (node k with itself), B (node k with node k + 1) and C (node
  // k + 1 with itself). It vanishes on lines, so B = -A G and C = G^T A G with the shift
  // G = [[1, -h], [0, 1]] whatever the tension. With P the part of node k's pivot from
  // the nodes before it (the data term included), eliminating node k leaves node k + 1
  // C - B^T (P + A)^-1 B = G^T A (P + A)^-1 P G. That form keeps the scale of P, where
  // subtracting from C would cancel about 1 / h^3 away on a short interval.
  std::vector<Block> multiplier(static_cast<std::size_t>(n));
  std::vector<Pair> z(static_cast<std::size_t>(n));
  const auto shifted = [](const Block& x, double h) {  // G^T x G
    const double y01 = x[1] - h * x[0], y11 = x[3] - h * x[2];
    return Block{x[0], y01, x[2] - h * x[0], y11 - h * y01};
  };
  Block carried{w, 0, 0, 0};
  Pair rhs{w * c->yData[0], 0.0};
  for (int64_t i = 0; i < n; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    if (i + 1 == n) {
      z[s] = times(inverse(carried), rhs);
      break;
    }
    const auto [a, b] = TSplineCommon::intervalCoefficients(*c, i);
    const double h = c->steps[i + 1], cc = (a + b) / h;
    const Block A{2.0 * cc / h, cc, cc, a};
    const Block inv = inverse({carried[0] + A[0], carried[1] + A[1], carried[2] + A[2], carried[3] + A[3]});
    z[s] = times(inv, rhs);
    // (P + A)^-1 B = -(P + A)^-1 A G.
    const Block ia = multiply(inv, A);
    multiplier[s] = {-ia[0], h * ia[0] - ia[1], -ia[2], h * ia[2] - ia[3]};
    const Block next = shifted(multiply(A, multiply(inv, carried)), h);
    carried = {next[0] + w, next[1], next[2], next[3]};
    // -B^T z = G^T A z.
    const Pair az = times(A, z[s]);
    rhs = {w * c->yData[i + 1] + az[0], az[1] - h * az[0]};
  }
  for (int64_t i = n - 2; i >= 0; --i) {
    const std::size_t s = static_cast<std::size_t>(i);
    const Pair next = times(multiplier[s], z[s + 1]);
    z[s] = {z[s][0] - next[0], z[s][1] - next[1]};
  }
  double change = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    c->y[i] = z[static_cast<std::size_t>(i)][0];
    c->derivatives[i] = z[static_cast<std::size_t>(i)][1];
    change = std::max(change, std::fabs(old[i] - c->derivatives[i]));
  }
  // The tension rules compare the derivatives with the slopes of the fitted pieces.
  for (int64_t i = 1; i < n; ++i) c->slopes[i] = (c->y[i] - c->y[i - 1]) / c->steps[i];
  return change;
}

void TSplineSmoothTrainer::trainImpl(const std::vector<Context>& contexts) {
  using qv::toolbox::text::classicFormat;
  if (contexts.empty()) noOutputs();
  const double fixed = so::FixedTension.readAndValidate(options_);
  if (fixed >= 0) log(ILog::Info, (classicFormat("Applying fixed tension: %e") % fixed).str());
  const double start = fixed > 0 ? fixed : so::StartTension.readAndValidate(options_);
  for (const Context& c : contexts) {
    for (int64_t i = 1; i < c->tensions.size; ++i) c->tensions[i] = start;
    smoothYDY(*c);
  }
  const double tol = std::max(so::TensionTolerance.readAndValidate(options_), 1.1920928955078125e-7);
  log(ILog::Debug, (classicFormat("Convergence tolerance: %e") % tol).str());
  unsigned int i = 0;
  while (maxIterations_ > 0 && fixed != 0) {
    double dT = 0.0;
    for (const Context& c : contexts) dT = std::max(dT, TSplineCommon::updateTensions(*c));
    dT = std::max(dT, TSplineCommon::joinTensions(contexts));
    double dY = 0.0;
    for (const Context& c : contexts) dY = std::max(dY, smoothYDY(*c));
    log(ILog::Debug, (classicFormat("Iteration: %u\tmax(diff(Y)): %e\tmax(diff(T)): %e") % (i + 1) % dY % dT).str());
    if (dY < tol) {
      log(ILog::Info, "Coefficients converged");
      break;
    }
    if (i + 1 == maxIterations_) log(ILog::Info, "Maximum number of iterations reached!");
    ++i;
    if (watcher_ && watcher_->isInterrupted()) {
      log(ILog::Debug, (classicFormat("Training is aborted at iteration: %u") % i).str());
      break;
    }
    if (i >= maxIterations_) break;
  }
  log(ILog::Info, (classicFormat("Iterations: %u") % i).str());
}

// With x over a scale s and y over a scale t, each energy term of a piece (a d^2, b d d',
// c d D and c D^2 / h, where a and b go as 1 / h at a given tension and c = (a + b) / h)
// is s^3 / t^2 times its value in the original units, and the data term 1 / t^2 times its.
// The fit therefore depends on the weight w only through w / s^3: weight w at scale `from`
// is weight w (to / from)^3 at scale `to`. Tensions follow ratios of slopes and are the
// same in any units. A weight beyond the largest that p can give takes that one (p = 0).
double TSplineSmoothTrainer::sameSmoother(double p, double from, double to) {
  const double ratio = to / from;
  return std::max(0.0, parameterOfWeight(dataWeight(p) * ratio * ratio * ratio));
}

std::pair<double, double> TSplineSmoothTrainer::gcvEstimate(const std::vector<Context>& contexts) {
  using qv::toolbox::text::classicFormat;
  if (contexts.empty()) noOutputs();
  // The fits write no log lines; the search itself does.
  struct Detach {
    ILog*& slot;
    ILog* saved;
    ~Detach() { slot = saved; }
  } detach{logger_, logger_};
  logger_ = nullptr;
  const auto say = [&](ILog::ELogLevel level, const std::string& text) {
    if (detach.saved) detach.saved->log(level, text.c_str());
  };
  const int64_t n = contexts.front()->x.size;
  double bestP = 0.0, bestScore = std::numeric_limits<double>::infinity();
  for (int b = 0; b < 30; ++b) {
    const double lambda = std::pow(1.2, b + 1);
    const double p = 1.0 - 1.0 / (static_cast<double>(n) * std::pow(lambda, -4.0) + 1.0);
    say(ILog::Info, (classicFormat("Estimating smooth parameter, p = %e") % p).str());
    for (const Context& c : contexts) static_cast<TSplineCtxSmooth&>(*c).smoothParam = p;
    trainImpl(contexts);
    double score = 0.0;
    bool failed = false;
    for (const Context& c : contexts)
      if (!finite(*c)) {
        say(ILog::Warn, (classicFormat("Failed to build SSPLT for smooth parameter p = %e!") % p).str());
        failed = true;
      }
    if (failed) {
      score = std::numeric_limits<double>::max();
    } else {
      double rss = 0.0;
      for (const Context& c : contexts) {
        const auto& s = static_cast<const TSplineCtxSmooth&>(*c);
        for (int64_t i = 0; i < n; ++i) rss += (s.yData[i] - s.y[i]) * (s.yData[i] - s.y[i]);
      }
      double T = 0.0, S = 0.0;
      const double root = lambda * std::sqrt(std::log(static_cast<double>(n)));
      for (int64_t m = 1; m <= n; ++m) {
        const double tau = std::pow(static_cast<double>(m) * M_PI / root, 4.0), alpha = 1.0 / (1.0 + tau);
        T += alpha;
        S += (1.0 - alpha) * (1.0 - alpha);
      }
      score = (1.0 + 2.0 * T / S) * rss;
    }
    if (score < bestScore) {
      bestScore = score;
      bestP = p;
    }
    if (watcher_ && watcher_->isInterrupted())
      QV_THROW(ex::InterruptedException() << ex::ErrMessage("SSPLT training was interrupted by user!"));
  }
  return {bestP, bestScore};
}

std::vector<std::shared_ptr<TSplineFunc>> TSplineSmoothTrainer::train(const Vector& x, const std::vector<Vector>& y,
                                                                      toolbox::options::OptionsMap& info,
                                                                      int64_t inputIndex, int64_t inputDim) {
  using qv::toolbox::text::classicFormat;
  logOptions();
  if (y.empty()) noOutputs();
  const auto contextsFor = [&](bool minMaxScaling) {
    std::vector<Context> contexts;
    for (const Vector& yk : y) {
      Context c = TSplineCommon::createSmoothContext(x, yk, options_, minMaxScaling);
      TSplineCommon::normalizeContext(*c);
      contexts.push_back(c);
    }
    return contexts;
  };
  double p = so::SmoothParam.readAndValidate(options_);
  const std::vector<Context> contexts = contextsFor(true);
  // A p the caller gives acts in the units of the final fit (x over its range), as stored
  // models and callers have it. A p the search chooses acts in the search's units (x over
  // its standard deviation) and is carried over to the same smoother.
  double applied = p;
  if (p == 0.0) {
    const std::vector<Context> search = contextsFor(false);
    const std::pair<double, double> chosen = gcvEstimate(search);
    p = chosen.first;
    applied = sameSmoother(p, search.front()->xScale, contexts.front()->xScale);
    info[so::OutGCV.name()] = toolbox::options::OptionValue(chosen.second);
  }
  log(ILog::Info, (classicFormat("Selected smooth parameter value: %e") % p).str());
  for (const Context& c : contexts) static_cast<TSplineCtxSmooth&>(*c).smoothParam = applied;
  trainImpl(contexts);
  for (const Context& c : contexts)
    if (!finite(*c)) {
      log(ILog::Error, (classicFormat("Failed to build TSpline model for smooth parameter p = %e!") % applied).str());
      QV_THROW(ex::NanInfDataException() << ex::ErrMessage("Failed to build TSpline model: NaN/Inf values detected!"));
    }
  std::vector<std::shared_ptr<TSplineFunc>> functions;
  for (const Context& c : contexts) {
    TSplineCommon::denormalizeContext(*c);
    functions.push_back(std::make_shared<TSplineFunc>(c->x, c->y, c->derivatives, c->tensions, c->tensionZero,
                                                      c->tensionMax, c->tensionSmall, inputIndex, inputDim));
  }
  return functions;
}

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
