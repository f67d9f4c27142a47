// The interpolating trainer of splines with tension.

#include "tarn/spline/TSplineTrainer.h"

#include "tarn/spline/BandWidthCalculator.h"
#include "tarn/spline/SplineOptions.h"
#include "tarn/spline/TSplineWrapper.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

namespace ex = ::qv::toolbox::exception;
namespace so = ::qv::k4core::model::spline_options;
using linalg::Vector;
using TSplineCommon::Context;
using TSplineCommon::TSplineCtx;
using vex::qx::ILog;

namespace {

// Whether the context's ranges can map it to unit size and back: a positive finite range of
// the nodes and a finite range of the values (a constant output keeps its values).
bool scalable(const TSplineCtx& c) {
  // The comparison with zero is also false for a NaN range, so such a context is left unscaled.
  return c.xScale > 0 && std::isfinite(c.xScale) && std::isfinite(c.yScale) && std::isfinite(c.xShift) &&
         std::isfinite(c.yShift);
}

}  // namespace

// The two cached settings are read from options_ while the members are being initialised. This
// works because options_ is declared before them in the class; moving it below would read a map
// not yet constructed.
TSplineTrainer::TSplineTrainer(ILog* logger, vex::qx::IProgress* watcher)
    : ensureC2_(so::EnsureC2.readAndValidate(options_)),
      maxIterations_(so::MaxIterationsC2.readAndValidate(options_)),
      logger_(logger),
      watcher_(watcher) {}

TSplineTrainer::~TSplineTrainer() = default;

void TSplineTrainer::setOptions(const toolbox::options::OptionsMap& options) {
  // The caller may pass the trainer's own map, in which case only the cached settings are
  // refreshed. They must be read again with every new map, since train uses the cached copies.
  if (&options != &options_) options_ = options;
  ensureC2_ = so::EnsureC2.readAndValidate(options_);
  maxIterations_ = so::MaxIterationsC2.readAndValidate(options_);
}

void TSplineTrainer::log(ILog::ELogLevel level, const std::string& text) const {
  if (logger_) logger_->log(level, text.c_str());
}

void TSplineTrainer::logOptions() const {
  using qv::toolbox::text::classicFormat;
  log(ILog::Debug, "Training options:");
  log(ILog::Debug, (classicFormat("Ensure C2: %d") % (ensureC2_ ? 1 : 0)).str());
  log(ILog::Debug, (classicFormat("Max iterations: %d") % maxIterations_).str());
  log(ILog::Debug, (classicFormat("Tension tolerance: %e") % so::TensionTolerance.readAndValidate(options_)).str());
  const double fixed = so::FixedTension.readAndValidate(options_);
  if (fixed > 0) log(ILog::Debug, (classicFormat("Fixed tension: %e") % fixed).str());
  log(ILog::Debug, (classicFormat("Tension small: %e") % so::TensionSmall.readAndValidate(options_)).str());
  log(ILog::Debug, (classicFormat("Tension max: %e") % so::TensionMax.readAndValidate(options_)).str());
  log(ILog::Debug, (classicFormat("Tension zero: %e") % so::TensionZero.readAndValidate(options_)).str());
  log(ILog::Debug, (classicFormat("Tension start: %e") % so::StartTension.readAndValidate(options_)).str());
}

// Solves a tridiagonal system by one forward elimination and one back substitution. The row of an
// inner node i is bL * d[i-1] + (aL + aR) * d[i] + bR * d[i+1] = (aR + bR) * s(i) + (aL + bL) *
// s(i-1). If both slopes equal s, then d = s satisfies the row. At least three nodes are needed,
// which the contexts ensure.
double TSplineTrainer::solveC2Derivatives(TSplineCtx& c) {
  const int64_t n = c.x.size;
  // A plain Vector copy shares its buffer, so a clone is needed to keep the previous derivatives
  // while they are overwritten.
  const Vector old = c.derivatives.clone();
  Vector& d = c.derivatives;
  d[0] = TSplineCommon::endDerivative(c, false);
  d[n - 1] = TSplineCommon::endDerivative(c, true);
  // Trainer intervals k = 0 .. n - 2: slope s[k] is the context's entry k + 1.
  const auto s = [&](int64_t k) { return c.slopes[k + 1]; };
  // With p[0] = 0 the first row keeps its full pivot, and the known d[0] enters only through the
  // right side.
  std::vector<double> p(static_cast<std::size_t>(n), 0.0);
  for (int64_t i = 1; i <= n - 2; ++i) {
    const auto [aL, bL] = TSplineCommon::intervalCoefficients(c, i - 1);
    const auto [aR, bR] = TSplineCommon::intervalCoefficients(c, i);
    const double u = aL + aR - bL * p[i - 1];
    p[i] = bR / u;
    // Until the back substitution, d[i] holds the reduced right side and not yet a derivative.
    d[i] = ((aR + bR) * s(i) + (aL + bL) * s(i - 1) - bL * d[i - 1]) / u;
  }
  // p[0] is 0 and d[n - 1] is known, so the substitution leaves both ends as they are.
  for (int64_t i = n - 2; i >= 0; --i) d[i] = d[i] - p[i] * d[i + 1];
  double change = 0.0;
  for (int64_t i = 0; i < n; ++i)
    if (d[i] != 0 && !std::isnan(d[i])) change = std::max(change, std::fabs(old[i] - d[i]));
  // The change is absolute, and a derivative that is now zero or NaN does not count. On a
  // normalised context it is therefore measured in unit ranges.
  return change;
}

void TSplineTrainer::estimateQuadraticDerivatives(TSplineCtx& c) {
  const int64_t n = c.x.size;
  const auto s = [&](int64_t k) { return c.slopes[k + 1]; };
  const auto h = [&](int64_t k) { return c.steps[k + 1]; };
  Vector& d = c.derivatives;
  for (int64_t i = 1; i <= n - 2; ++i) {
    const double sl = s(i - 1), sr = s(i), hl = h(i - 1), hr = h(i);
    // This is the slope at the middle node of the parabola through three nodes, so the slope of
    // the shorter side weighs more. For steps 1 and 3 with slopes 4 and 0.5 it is (0.5 + 12) / 4 =
    // 3.125, and the limit m = 3 * 0.5 cuts it to 1.5.
    const double e = (hl * sr + hr * sl) / (hl + hr);
    const double m = 3.0 * std::min(std::fabs(sl), std::fabs(sr));
    const double r = std::fabs(sl) > std::fabs(sr) ? sl : sr;
    // The steeper slope decides the sign, and an estimate of the other sign becomes zero. If
    // either slope is zero, m is zero and so is the derivative, which keeps a flat stretch flat.
    d[i] = r > 0 ? std::min(m, std::max(e, 0.0)) : std::max(-m, std::min(e, 0.0));
  }
  // An end estimate limited against the slope of the end interval.
  const auto limited = [](double e, double slope) {
    return slope >= 0 ? std::min(3.0 * slope, std::max(e, 0.0)) : std::max(3.0 * slope, std::min(e, 0.0));
  };
  // The parabola is extended to the end node. With equal steps and slopes 3 and 1 it gives 4,
  // within the limit of 9; with slopes 1 and 5 it gives -1, which is raised to 0.
  d[0] = limited((s(0) - s(1)) * h(0) / (h(0) + h(1)) + s(0), s(0));
  const int64_t L = n - 2;
  d[n - 1] = limited((s(L) - s(L - 1)) * h(L) / (h(L) + h(L - 1)) + s(L), s(L));
}

std::vector<std::shared_ptr<TSplineFunc>> TSplineTrainer::train(const Vector& x, const std::vector<Vector>& y,
                                                                toolbox::options::OptionsMap& info, int64_t inputIndex,
                                                                int64_t inputDim) {
  using qv::toolbox::text::classicFormat;
  if (y.empty())
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("No sample data provided: output dimensionality == 0!"));
  // The fit runs on the sample mapped to unit ranges, so that its tension rules and its
  // convergence test see the shape of the data whatever its units; the functions get the
  // sample's own nodes and values and the derivatives mapped back.
  std::vector<Context> contexts;
  for (const Vector& values : y) {
    Context c = TSplineCommon::createContext(x, values, options_, true);
    if (scalable(*c)) TSplineCommon::normalizeContext(*c);
    contexts.push_back(c);
  }
  logOptions();
  // A negative value means that no tension is fixed, and only then are tensions updated below.
  // Zero counts as a fixed tension.
  const double fixed = so::FixedTension.readAndValidate(options_);
  if (fixed >= 0) log(ILog::Info, (classicFormat("Applying fixed tension: %e") % fixed).str());
  if (ensureC2_) {
    log(ILog::Info, "Evaluating nodal derivatives to ensure C2 continuity...");
    // The derivatives are solved once before the loop, so that the first tension update and the
    // first measured change have a solution to start from.
    for (const Context& c : contexts) solveC2Derivatives(*c);
    // The floor keeps the test dY < tol reachable: with a tolerance of 0 even a change of exactly
    // 0 would not pass it.
    const double tol = std::max(so::TensionTolerance.readAndValidate(options_), 1.1920928955078125e-7);
    log(ILog::Debug, (classicFormat("Convergence tolerance: %e") % tol).str());
    unsigned int i = 0;
    if (maxIterations_ > 0 && fixed < 0) {
      while (true) {
        double dT = 0.0;
        for (const Context& c : contexts) dT = std::max(dT, TSplineCommon::updateTensions(*c));
        // The tensions are joined after every output has been updated and before any derivatives
        // are solved, because the derivatives depend on them. dT is only logged; dY alone decides
        // convergence.
        dT = std::max(dT, TSplineCommon::joinTensions(contexts));
        double dY = 0.0;
        for (const Context& c : contexts) dY = std::max(dY, solveC2Derivatives(*c));
        log(ILog::Debug,
            (classicFormat("Iteration: %u\tmax(diff(Y)): %e\tmax(diff(T)): %e") % (i + 1) % dY % dT).str());
        // This exit comes before the counter is raised, so a fit that converges in its first pass
        // reports 0 iterations. One that stops at a limit of 3 reports 3.
        if (dY < tol) {
          log(ILog::Info, "Coefficients converged");
          break;
        }
        if (i + 1 == maxIterations_) log(ILog::Info, "Maximum number of iterations reached!");
        ++i;
        // An interruption ends only the loop. The derivatives and tensions reached so far are
        // still turned into functions.
        if (watcher_ && watcher_->isInterrupted()) {
          log(ILog::Debug, (classicFormat("Training is aborted at iteration: %u") % i).str());
          break;
        }
        if (i >= maxIterations_) break;
      }
    }
    log(ILog::Info, (classicFormat("Iterations: %u") % i).str());
    info[so::OutIterationsC2.name()] = toolbox::options::OptionValue(i);
  } else {
    log(ILog::Info, "Computing quadratic approximation of nodal derivatives...");
    for (const Context& c : contexts) estimateQuadraticDerivatives(*c);
    if (fixed < 0) {
      log(ILog::Info, "Estimating minimal feasible tension...");
      // The tensions are raised once to suit the estimated derivatives, which are not computed
      // again afterwards.
      for (const Context& c : contexts) TSplineCommon::updateTensions(*c);
      TSplineCommon::joinTensions(contexts);
    }
  }
  std::vector<std::shared_ptr<TSplineFunc>> functions;
  for (std::size_t k = 0; k < contexts.size(); ++k) {
    TSplineCtx& c = *contexts[k];
    // The condition must give the same answer here as before the fit, or a context would be mapped
    // back without having been scaled, or the reverse.
    if (scalable(c)) TSplineCommon::denormalizeContext(c);
    // The nodes and values are cloned so that later writes to the caller's buffers do not reach
    // the functions.
    functions.push_back(std::make_shared<TSplineFunc>(x.clone(), y[k].clone(), c.derivatives, c.tensions, c.tensionZero,
                                                      c.tensionMax, c.tensionSmall, inputIndex, inputDim));
  }
  return functions;
}

std::vector<std::shared_ptr<TSplineFuncSmooth>> TSplineTrainer::smoothFunctions(
    const Vector& x, const std::vector<Vector>& y, const std::vector<std::shared_ptr<TSplineFunc>>& functions,
    int64_t inputIndex, int64_t inputDim, double smoothingFactor) const {
  const int64_t N = x.size, m = static_cast<int64_t>(functions.size());
  const double xMin = *std::min_element(x.data, x.data + N), xMax = *std::max_element(x.data, x.data + N);
  const double R = xMax - xMin;
  linalg::Matrix X01(N, 1), Y01(N, m);
  for (int64_t i = 0; i < N; ++i) X01(i, 0) = (x[i] - xMin) / R;
  std::vector<double> yMin(static_cast<std::size_t>(m)), yMax(static_cast<std::size_t>(m));
  for (int64_t k = 0; k < m; ++k) {
    const Vector& yk = y[static_cast<std::size_t>(k)];
    const double lo = *std::min_element(yk.data, yk.data + yk.size), hi = *std::max_element(yk.data, yk.data + yk.size);
    yMin[static_cast<std::size_t>(k)] = lo;
    yMax[static_cast<std::size_t>(k)] = hi;
    // A column with values 2, 4, 6 becomes 0, 0.5, 1. A constant column has no range to divide by
    // and keeps its values.
    for (int64_t i = 0; i < N; ++i) Y01(i, k) = hi - lo > 0 ? (yk[i] - lo) / (hi - lo) : yk[i];
  }
  // The calculator receives the address of this wrapper, so it has to stay alive until the band
  // width is computed.
  const detail::TSplineWrapper wrapper(functions, inputIndex, inputDim, xMin, xMax, yMin, yMax);
  BandWidthCalculator calculator(X01, Y01, &wrapper);
  const double b = calculator.calculate(options_, logger_, watcher_)[0];
  // The band width belongs to nodes scaled to [0, 1], so it is multiplied by the range below: 0.05
  // over a range of 10 becomes 0.5 in the units of x.
  std::vector<std::shared_ptr<TSplineFuncSmooth>> smooth;
  for (const auto& f : functions)
    smooth.push_back(std::make_shared<TSplineFuncSmooth>(x, f->trainY(), f->trainDY(), f->tension(), f->tensionZero(),
                                                         f->tensionThreshold(), f->tensionSmall(), inputIndex, inputDim,
                                                         R * b, smoothingFactor));
  return smooth;
}

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
