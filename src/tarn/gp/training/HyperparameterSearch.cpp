/*
 * Minimizes a likelihood target over its serialized parameters by nonlinear conjugate gradients,
 * within a budget of evaluations. Each pass of the main loop runs one line search along a
 * direction: it extrapolates until the slope flattens or the value rises, then interpolates inside
 * the bracket. An accepted step yields the next direction, while a failed one falls back to the
 * best point seen and restarts from steepest descent. All trial points go through one evaluation
 * routine that turns exceptions and non-finite results into failed trials. A cross-validation
 * error, when asked for, decides which accepted or fallback point is returned but never steers the
 * descent.
 */
#include "tarn/gp/training/HyperparameterSearch.h"

#include "core/ILog.h"
#include "linalg/Kernels.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Vector;

HyperparameterSearchSettings readHyperparameterSearchTolerances(const toolbox::options::OptionsMap& options) {
  HyperparameterSearchSettings s;
  // Level 1 leaves the options unscaled; level 3 multiplies them by 25, so the search stops
  // earlier.
  const double factor = std::pow(5.0, gp_options::Acceleration.readAndValidate(options) - 1);
  s.tolX = gp_options::MinHyperparametersChange.readAndValidate(options) * factor;
  s.tolF = gp_options::MinLikelihoodChange.readAndValidate(options) * factor;
  s.tolG = gp_options::MinLikelihoodGradient.readAndValidate(options) * factor;
  return s;
}

void accelerationBudgets(int acceleration, int64_t& maxEvaluations, int64_t& maxLineSearchEvaluations) {
  static const int64_t evaluations[] = {100, 75, 50, 25};
  static const int64_t lineSearch[] = {30, 24, 18, 12};
  // Clamping keeps the index inside the four-entry tables: level 5 becomes index 3 and gives 25
  // and 12, level 0 becomes index 0.
  const int level = std::min(4, std::max(1, acceleration)) - 1;
  maxEvaluations = evaluations[level];
  maxLineSearchEvaluations = std::min(lineSearch[level], maxEvaluations);
}

namespace {

// SIG bounds the slope left at an accepted step and RHO the decrease it must bring, both relative
// to the initial slope. INT keeps new steps away from known points, EXT caps one extrapolation,
// and RATIO caps the growth of the first step from one line search to the next.
constexpr double SIG = 0.1;
constexpr double RHO = 0.05;
constexpr double INT = 0.1;
constexpr double EXT = 3.0;
constexpr double RATIO = 10.0;
constexpr double kSmallestNormal = 2.2250738585072014e-308;

// x + t * s in new storage.
Vector along(const Vector& x, double t, const Vector& s) {
  Vector r = x.clone();
  linalg::cblas_daxpy(t, s, r);
  return r;
}

// The running hypotenuse over the active components.
double activeNorm(const Vector& v, const std::vector<bool>& active) {
  double r = 0.0;
  for (int64_t i = 0; i < v.size; ++i) {
    if (!active[static_cast<std::size_t>(i)]) continue;
    double a = std::fabs(v[i]), b = r;
    if (a < b) std::swap(a, b);
    const double q = b == a ? 1.0 : b / a;  // 1 for two infinities (never inf / inf)
    // Dividing by the larger magnitude avoids overflow in the squares. For components 3 and 4, r
    // is 3, then 4 * sqrt(1 + 0.75 * 0.75) = 5.
    r = a == 0.0 ? 0.0 : a * std::sqrt(1.0 + q * q);
  }
  return r;
}

// Clamped into [lo, hi]; NaN goes to hi, as an unbounded step would.
double clampStep(double x, double lo, double hi) {
  if (std::isnan(x)) return hi;
  return std::max(std::min(x, hi), lo);
}

class Search {
 public:
  Search(HyperparameterSearchTarget& target, const HyperparameterSearchSettings& settings, ProgressCallback* callback)
      : target_(target), settings_(settings), callback_(callback), log_(callback ? callback->rootLog() : nullptr) {
    prefix_ = settings.parameterIndex < 0
                  ? std::string("Likelihood evaluation")
                  : "Parameter #" + std::to_string(settings.parameterIndex) + " optimization: likelihood evaluation";
  }

  HyperparameterSearchResult run(const Vector& start);

 private:
  struct Trial {
    bool ok = false;
    bool residualOnly = false;  // finite, failed only through the residual test
    double f = std::numeric_limits<double>::quiet_NaN();
    Vector g;
  };

  Trial evaluate(const Vector& z);
  void logProgress(double f);
  void considerCrossValidation(const Vector& z);
  bool crossValidation() const { return !settings_.crossValidationLabel.empty(); }

  HyperparameterSearchTarget& target_;
  // Held by reference, so the settings must outlive the Search.
  const HyperparameterSearchSettings& settings_;
  ProgressCallback* callback_;
  vex::qx::ILog* log_;
  std::string prefix_;
  // Both counters start at 1 because run() evaluates the start itself. The line search advances i_
  // before each trial; c_ advances only when the target returns, even with NaN.
  int64_t i_ = 1;  // attempted evaluations
  int64_t c_ = 1;  // completed evaluations
  double best_ = std::numeric_limits<double>::infinity();
  Vector bestX_;
};

// Evaluates one trial point. The value and gradient stay in the trial even when it fails the
// residual test, since run() may still accept them once the line search has no evaluations left.
Search::Trial Search::evaluate(const Vector& z) {
  Trial t;
  try {
    double residual = 0.0;
    Vector g(z.size);
    const double f = target_.likelihood(z, i_ % 4 == 0, g, settings_.exactFit ? &residual : nullptr);
    ++c_;
    t.f = f;
    t.g = g;
    const bool finite = std::isfinite(f) && linalg::allFinite(g) && g.size == z.size;
    // Written as a negated comparison so that a NaN residual fails too.
    const bool residualFails = settings_.exactFit && !(residual <= settings_.wellConditionedErrorLevel);
    t.ok = finite && !residualFails;
    t.residualOnly = finite && residualFails;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ::qv::toolbox::exception::OutOfMemoryException&) {
    throw;
  } catch (const std::exception&) {
    t = Trial();
    if (log_) {
      const std::string line = prefix_ + " " + std::to_string(i_) + " : calculation failed";
      log_->log(vex::qx::ILog::Debug, line.c_str());
    }
  }
  return t;
}

void Search::logProgress(double f) {
  if (!log_) return;
  std::string line = prefix_ + " " + std::to_string(i_) + " : " + qv::toolbox::text::formatG(f, 15);
  if (crossValidation())
    line += " (optimal " + settings_.crossValidationLabel + " " + qv::toolbox::text::formatG(best_, 15) + ")";
  log_->log(vex::qx::ILog::Info, line.c_str());
}

void Search::considerCrossValidation(const Vector& z) {
  if (!crossValidation()) return;
  const double e = target_.crossValidationError(z);
  // The strict comparison keeps the earlier point on a tie and ignores a NaN error.
  if (e < best_) {
    best_ = e;
    bestX_ = z.clone();
  }
}

HyperparameterSearchResult Search::run(const Vector& start) {
  const int64_t maxEvaluations = settings_.maxEvaluations;
  const int64_t n = start.size;
  Vector X = start.clone();
  Vector g(n);
  double f0 = target_.likelihood(X, false, g, nullptr);
  if (g.size != n) g = Vector(n, 0.0);
  if (crossValidation()) {
    best_ = target_.crossValidationError(X);
    bestX_ = X.clone();
  }
  // Components whose gradient is zero at the start stay out of the stopping norms until an
  // accepted point gives them a non-zero one.
  std::vector<bool> active(static_cast<std::size_t>(n), false);
  bool anyActive = false;
  for (int64_t k = 0; k < n; ++k) {
    if (g[k] != 0.0) {  // NaN counts as non-zero
      active[static_cast<std::size_t>(k)] = true;
      anyActive = true;
    }
  }
  if (!anyActive) return {crossValidation() ? bestX_ : X, std::max<int64_t>(0, maxEvaluations - 1)};
  logProgress(f0);

  Vector s = g.clone();
  linalg::cblas_dscal(-1.0, s);
  double d0 = -linalg::cblas_dot(g, g);
  // The slope along steepest descent is minus the squared gradient norm, so a squared norm of 9
  // gives a first step of 1 / 10. The floor keeps huge gradients from shrinking it to nothing.
  double x3 = std::max(1.0 / (1.0 - d0), 1e-8);
  bool lineSearchFailed = false;

  while (i_ < maxEvaluations) {
    if (callback_ && !callback_->watch(false)) break;
    // X0, F0 and dF0 follow the lowest point of this line search, while X, f0 and g stay at its
    // origin until the search is accepted or abandoned.
    Vector X0 = X, Xprev = X.clone();
    double F0 = f0, fprev = f0;
    Vector dF0 = g;
    int64_t M = std::min(maxEvaluations - i_, settings_.maxLineSearchEvaluations);

    double f3 = f0, d3 = d0;
    Vector g3 = g;
    bool lineFailed = false;
    // Extrapolation.
    for (;;) {
      f3 = f0;
      g3 = g;
      bool success = false;
      Trial last;
      double lastStep = x3;
      while (!success && M > 0) {
        --M;
        ++i_;
        lastStep = x3;
        last = evaluate(along(X, x3, s));
        if (last.ok) {
          success = true;
        } else {
          x3 /= 2;
        }
      }
      if (!success) {
        if (last.residualOnly) {
          // The step was halved after the last trial, so the step that belongs to last.f and
          // last.g must be restored.
          x3 = lastStep;
        } else {
          lineFailed = true;
          break;
        }
      }
      f3 = last.f;
      g3 = last.g;
      if (f3 < F0) {
        X0 = along(X, x3, s);
        F0 = f3;
        dF0 = g3;
      }
      d3 = linalg::cblas_dot(g3, s);
      // Extrapolation ends once the slope is above a tenth of the initial one, the decrease is too
      // small, or no evaluations remain. With d0 = -9, a slope of -0.5 ends it and -2 does not.
      if (d3 > SIG * d0 || f3 > f0 + RHO * x3 * d0 || M == 0) break;
      // Cubic through (0, f0, d0) and (x3, f3, d3).
      const double xb = x3, fb = f3, db = d3;
      const double A = 6 * (f0 - fb) + 3 * (db + d0) * xb;
      const double B = 3 * (fb - f0) - (2 * d0 + db) * xb;
      const double disc = B * B - A * d0 * xb;
      if (!(disc >= 0) || B + std::sqrt(disc) == 0) {
        x3 = EXT * xb;
      } else {
        // This form of the cubic's minimizer also works when A is 0. For (x - 4)^2 / 2 with xb =
        // 1, A = 0 and B = 0.5 give t = 4, which the cap reduces to 3. Otherwise the step grows by
        // at least a tenth.
        const double t = -d0 * xb * xb / (B + std::sqrt(disc));
        x3 = (!(t >= 0) || t > EXT * xb) ? EXT * xb : std::max(xb + INT * xb, t);
      }
    }

    if (!lineFailed) {
      // Interpolation between point 2 (lower end) and point 4 (upper end).
      M = std::min(maxEvaluations - i_, settings_.maxLineSearchEvaluations);
      double x2 = 0.0, f2 = f0, d2 = d0;
      double x4 = x3, f4 = f3, d4 = d3;
      while ((std::fabs(d3) > -SIG * d0 || f3 > f0 + RHO * x3 * d0) && M > 0) {
        // A point that climbs or lies too high becomes the upper end; one still descending steeply
        // becomes the lower end.
        if (d3 > 0 || f3 > f0 + RHO * x3 * d0) {
          x4 = x3;
          f4 = f3;
          d4 = d3;
        } else {
          x2 = x3;
          f2 = f3;
          d2 = d3;
        }
        const double w = x4 - x2;
        // An extrapolation that spent its evaluations while still descending leaves no
        // bracket: point 3 is then both ends, and every step inside would evaluate that
        // point again. The line search ends as if the evaluations had run out.
        if (!(w > 0)) break;
        if (f4 > f0) {
          // Minimizer of the parabola through f2, d2 and f4. With x2 = 0, f2 = 1, d2 = -2, x4 = 2
          // and f4 = 3 it is 4 / 6, about 0.67.
          x3 = x2 - 0.5 * d2 * w * w / (f4 - f2 - d2 * w);
        } else {
          const double A = 6 * (f2 - f4) / w + 3 * (d4 + d2);
          const double B = 3 * (f4 - f2) - (2 * d2 + d4) * w;
          const double disc = B * B - A * d2 * w * w;
          x3 = (disc > 0 && A != 0) ? x2 + (std::sqrt(disc) - B) / A : std::numeric_limits<double>::infinity();
        }
        // Staying a tenth of the width from both ends makes the bracket shrink: between 0 and 2
        // the step lies in 0.2 to 1.8. An infinite step lands on the upper limit.
        x3 = clampStep(x3, x2 + INT * w, x4 - INT * w);
        Trial trial;
        bool success = false;
        while (!success && M > 0) {
          --M;
          ++i_;
          trial = evaluate(along(X, x3, s));
          success = trial.ok;
        }
        if (!success && !trial.residualOnly) {
          lineFailed = true;
          break;
        }
        f3 = trial.f;
        g3 = trial.g;
        if (f3 < F0) {
          X0 = along(X, x3, s);
          F0 = f3;
          dF0 = g3;
        }
        d3 = linalg::cblas_dot(g3, s);
      }
    }

    // Both conditions are tested again because the loops above also end when evaluations run out.
    if (!lineFailed && std::fabs(d3) < -SIG * d0 && f3 < f0 + RHO * x3 * d0) {
      X = along(X, x3, s);
      f0 = f3;
      // Must precede the log line, which prints the best error including this point.
      considerCrossValidation(X);
      logProgress(f0);
      // Relative to the previous value: with fprev = 9 and tolF = 0.00001, a change below 0.0001
      // ends the search.
      if (std::fabs(f0 - fprev) < (std::fabs(fprev) + 1) * settings_.tolF) break;
      int64_t activeCount = 0;
      for (int64_t k = 0; k < n; ++k) {
        if (g3[k] != 0.0 && !std::isnan(g3[k])) active[static_cast<std::size_t>(k)] = true;
        if (active[static_cast<std::size_t>(k)]) ++activeCount;
      }
      if (activeNorm(g3, active) < static_cast<double>(activeCount) * settings_.tolG) break;
      Vector step = X.clone();
      linalg::cblas_daxpy(-1.0, Xprev, step);
      if (activeNorm(step, active) < (activeNorm(Xprev, active) + 1) * settings_.tolX) break;
      // Polak–Ribière.
      const double gg = linalg::cblas_dot(g, g);
      // Needs the old gradient, so g is replaced only after the new direction is built.
      const double beta = (linalg::cblas_dot(g3, g3) - linalg::cblas_dot(g, g3)) / gg;
      Vector sNew = g3.clone();
      linalg::cblas_dscal(-1.0, sNew);
      linalg::cblas_daxpy(beta, s, sNew);
      s = sNew;
      g = g3;
      const double dOld = d0;
      d0 = linalg::cblas_dot(g, s);
      // A direction that would climb is dropped for steepest descent.
      if (d0 > 0) {
        s = g.clone();
        linalg::cblas_dscal(-1.0, s);
        d0 = -linalg::cblas_dot(g, g);
      }
      // A flatter new slope allows a longer first step: slopes of -9 then -1 triple it, and the
      // factor stops at 10. Subtracting the smallest normal number avoids dividing by zero when d0
      // is 0.
      x3 = x3 * std::min(std::sqrt(dOld / (d0 - kSmallestNormal)), RATIO);
      lineSearchFailed = false;
      continue;
    }

    // The line search failed: back to its best point.
    X = X0.clone();
    f0 = F0;
    g = dF0;
    considerCrossValidation(X);
    // A second failure in a row ends the search, since steepest descent has then been tried as
    // well. With 30 evaluations per line search and every trial failing, that takes 61 attempts.
    if (lineSearchFailed) break;
    s = g.clone();
    linalg::cblas_dscal(-1.0, s);
    d0 = -linalg::cblas_dot(g, g);
    x3 = 1.0 / (1.0 - d0);
    lineSearchFailed = true;
  }
  // Counts returned evaluations, so attempts that threw use up the loop's budget but are given
  // back to the caller here.
  return {crossValidation() ? bestX_ : X, std::max<int64_t>(0, maxEvaluations - c_)};
}

}  // namespace

HyperparameterSearchResult conjugateGradientSearch(HyperparameterSearchTarget& target, const Vector& start,
                                                   const HyperparameterSearchSettings& settings,
                                                   ProgressCallback* callback) {
  return Search(target, settings, callback).run(start);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
