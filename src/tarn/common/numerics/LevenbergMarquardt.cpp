/*
 * Each outer iteration asks the objective for value, gradient and Hessian at x; an inner loop then
 * tries steps with growing damping until one lowers the value. The gradient, the saved diagonal
 * and the upper triangle of H stay fixed through these trials, so raising mu costs a new
 * factorization and at most one value, but no new derivatives. Success moves x and lowers mu for
 * the next iteration; failure leaves x alone.
 */
#include "tarn/common/numerics/LevenbergMarquardt.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace {

std::string coordinates(const linalg::Vector& x) {
  qv::toolbox::text::ClassicStringStream out;
  for (int64_t i = 0; i < x.size; ++i) out << x[i] << ' ';
  return out.str();
}

}  // namespace

double minimizeLevenbergMarquardt(const LevenbergMarquardtParameters& p, LevenbergMarquardtObjective objective,
                                  linalg::Vector& x, LevenbergMarquardtAcceptance acceptable) {
  vex::qx::ILog* log = p.log.get();
  auto say = [log](const std::string& text) {
    if (log) log->log(vex::qx::ILog::Debug, text.c_str());
  };
  auto trialLine = [&](const char* text, double mu) {
    if (log) say((qv::toolbox::text::classicFormat(text) % mu).str());
  };

  const int64_t n = x.size;
  linalg::Vector g(n, 0.0), diagonal(n), s(n), trial(n);
  linalg::Matrix H(n, n, 0.0);
  double mu = p.initialDamping;
  // Stays NaN, and is returned so, when the loop below never starts.
  double best = std::numeric_limits<double>::quiet_NaN();
  int32_t t = 1;

  while (t <= p.maxIterations && p.maxDamping > mu) {
    best = objective(x, &g, &H);
    if (log)
      say((qv::toolbox::text::classicFormat("%1% LM iteration %2$d : %3$.15g\n - optimal minimizer: [ %4%]") % p.name %
           t % best % coordinates(x))
              .str());
    if (!acceptable(best, x, &g, &H)) {
      say(" - optimization aborted due constraint violation!");
      break;
    }
    if (H.rows != n || H.cols != n) QV_THROW(linalg::UnconformedDimensions());
    // The factorization overwrites the lower triangle and the diagonal; this copy and the
    // untouched upper triangle let each trial rebuild H.
    for (int64_t i = 0; i < n; ++i) diagonal[i] = H(i, i);

    bool improved = false;
    while (!improved) {
      try {
        // The solves work in place, so each trial starts again from -g.
        s.inject(g);
        linalg::cblas_dscal(-1.0, s);
        linalg::copyUpperToLower(n, H.data, H.ld);
        for (int64_t i = 0; i < n; ++i) H(i, i) = diagonal[i] + mu;
        // A false return skips the trial without a log line, yet mu still grows below.
        if (linalg::dpotrf_l(H, false)) {
          linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, H, s);
          linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, H, s);
          trial.inject(x);
          linalg::cblas_daxpy(1.0, s, trial);
          const double f = objective(trial, nullptr, nullptr);
          if (!acceptable(f, trial, nullptr, nullptr)) {
            trialLine(" - constraint violation with mu=%1%", mu);
          } else if (best > f) {
            // The strict comparison sends equal and NaN values to the failure branch instead.
            x.inject(trial);
            best = f;
            trialLine(" - improved with mu=%1%", mu);
            // With the defaults 1e-10 * 0.1 would give 1e-11, which the floor lifts back to 1e-10.
            mu = std::max(mu * p.dampingDecrease, p.minDamping);
            ++t;
            improved = true;
          } else {
            trialLine(" - degenerated or not improved with mu=%1%", mu);
          }
        }
      } catch (const linalg::NonSPDMatrix&) {
        trialLine(" - degenerated or not improved with mu=%1%", mu);
      } catch (const linalg::SingularMatrix&) {
        trialLine(" - degenerated or not improved with mu=%1%", mu);
      }
      if (improved) break;
      mu *= p.dampingIncrease;
      // The defaults allow 20 trials, from mu = 1e-10 to 1e9, before 1e10 ends the run; the outer
      // condition then fails too.
      if (!(p.maxDamping > mu)) {
        ++t;
        break;
      }
    }
  }
  // t starts at 1 and rises as an iteration ends, so one completed iteration is reported as 2.
  if (log)
    say((qv::toolbox::text::classicFormat(
             "%1% LM finished after %2$d iterations :\n - optimal objective: %3$.15g\n - optimal "
             "minimizer: [ %4%]") %
         p.name % t % best % coordinates(x))
            .str());
  return best;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
