// The evaluation budget of a surrogate-based run.

#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/solverapi/SBOBudgetFit.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qx::opt {

// Returns the logarithm of the number of designs when all variables are integer (type 1), and -1
// when one is not. A positive carried value is an upper limit on the result, or replaces the -1.
// Five integers on [0, 3] give ln 1024, about 6.93, which a carried 2.0 lowers to 2.0.
double ProbabilityImprovement::designSpaceLogVolume(const std::vector<int32_t>& types, const Eigen::VectorXd& lower,
                                                    const Eigen::VectorXd& upper, double carried) {
  double v = 0.0;
  for (size_t i = 0; i < types.size(); ++i) {
    // Once v is -1, the test v >= 0 below keeps later integer variables from adding to it.
    if (types[i] != 1) {
      v = -1.0;
    } else if (v >= 0 && !Numerics::isClose(lower[Eigen::Index(i)], upper[Eigen::Index(i)], 1.1920928955078125e-7)) {
      // Counts the integers inside the bounds: [0.5, 3.2] holds 3 + 1 - 1 = 3 of them. Nearly
      // equal bounds skip this step, since a variable fixed at 2.5 would count 0 and its logarithm
      // would be minus infinity.
      v += std::log(std::floor(upper[Eigen::Index(i)]) + 1.0 - std::ceil(lower[Eigen::Index(i)]));
    }
  }
  if (carried > 0) v = v >= 0 ? std::min(v, carried) : carried;
  return v;
}

// Settles the budget before the split: it takes the explicit budget or estimates one, caps it, and
// then lets fitBudget divide it. The LSBO decision comes last because it needs the fitted chunk,
// and it can force a second division. Callers must look at spaceExhausted first, as that path
// returns before train, search and chunk have been fitted.
void ProbabilityImprovement::planBudget(BudgetPlan& p, std::shared_ptr<LightDesignArchive> initialArchive) const {
  const auto& o = options_;
  const std::string prefix = kPrefix;
  // These give the default volumes at an intensity x. The cap at 2^30 is applied before the cast,
  // so the result fits an int.
  const auto T = [&](double x) { return int(std::min<size_t>(defaultTrainVolume(o, p.n, x), 1u << 30)); };
  const auto S = [&](double x) { return int(std::min<size_t>(defaultSearchVolume(o, p.n, x), 1u << 30)); };
  const auto C = [&](double x) { return int(std::min<size_t>(defaultChunkVolume(o, p.n, x), 1u << 30)); };

  // -1 marks a value as still to be chosen. Under adaptiveDoE the chunk is instead fixed here to
  // the batch size, or to 1 without one.
  if (p.train < 2) p.train = -1;
  if (p.chunk < 1) p.chunk = p.adaptiveDoE ? std::max(1, p.batch) : -1;
  // The weight is 1 up to n = 50 and falls linearly to 0 at n = 100, so n = 75 gives 0.5 and a
  // factor halfway between lo and hi.
  const double q = std::min(1.0, std::max(0.0, 2.0 - p.n / 50.0));
  const double lo = settings_.lsboSampleFactorLower, hi = settings_.lsboSampleFactorUpper;
  p.lsboSample = std::max(int(std::rint(1 + p.n * (lo + (hi - lo) * q))), C(p.intensity));
  // Stays at least one above lsboSample. With a sample of 20 and C(1.0) = 25, T = 30 gives min(30,
  // 40) = 30, while T = 15 gives 21.
  p.lsboMaximalSample = std::max(p.lsboSample + 1, std::min(T(p.intensity), std::max(C(1.0), 2 * p.lsboSample)));

  if (p.explicitBudget >= 1) {
    // This flag also becomes fitBudget's allowIncrease, so an explicit budget is filled up while
    // an estimated one may remain partly unused.
    p.explicitly = true;
    p.budget = p.explicitBudget;
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 p.externalTolerances
                     ? "Explicit budget %1% imposed, using externally configured tolerances:  dx %2%,  df %3%"
                     : "Explicit budget %1% imposed, using default tolerances:  dx %2%,  df %3%") %
                 p.budget % p.coordinateTolerance % p.objectiveTolerance);
  } else {
    p.explicitly = false;
    logDebug(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Explicit budget is not imposed, using default tolerances:  dx %1%,  df %2%") %
            p.coordinateTolerance % p.objectiveTolerance);
    // With LSBO enabled the estimate uses the full intensity 1.0 instead of the configured one.
    const double g = p.lsboEnabled ? 1.0 : p.intensity;
    const int t = T(g);
    int s = p.search;
    if (s < 1) {
      if (p.adaptiveDoE) {
        s = std::max(1, int(p.doeFactor * t));
        if (s < 2) s = 1;
      } else {
        s = S(g);
      }
    }
    int c = p.chunk >= 1 ? p.chunk : std::max(1, C(g));
    if (p.lsboEnabled) c = std::max(c, p.lsboSample);
    // Initial sample plus search points times designs. The product needs 64 bits, and the cap at
    // half the int range leaves room for the batch rounding that follows.
    const int64_t estimate = int64_t(c) * s + t;
    p.budget = int(std::min<int64_t>(estimate, INT32_MAX / 2));
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "Estimated budget %1% [initial train volume %2%, search points %3% of %4% design(s) each%5%]") %
                 p.budget % t % s % c % (p.lsboEnabled ? " (with potential LSBO)" : ""));
    if (p.batch >= 2) {
      p.budget = roundToBatch(p.budget, p.batch, false);
      // A budget of exactly one batch is doubled, so 4 at batch size 4 becomes 8.
      if (p.budget == p.batch) p.budget = 2 * p.batch;
      logDebug(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Batch size %1% allows to boost total budget to %2%") % p.batch % p.budget);
    }
  }
  const double elasticity = o->getDouble(prefix + "LSBO_budget_elasticity_factor");
  p.maximalBudget = p.lsboEnabled ? int(std::min(std::rint(4000.0 * elasticity), double(INT32_MAX / 2))) : 4000;

  if (p.logVolume >= 0 && p.logVolume < std::log(double(p.maximalBudget))) {
    const int guesses = initialArchive && initialArchive->dimension() == p.n ? initialArchive->size() : 0;
    // exp(log(1024)) may come out slightly below 1024; rounding recovers the whole number that a
    // plain cast would miss.
    const int volume = int(std::rint(std::exp(p.logVolume)));
    if (guesses >= volume) {
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Number of provided guesses %1% %2% design space volume %3%") %
                     guesses % (volume < guesses ? "EXCEEDS" : "EQUALS") % volume);
      p.spaceExhausted = true;
      return;
    }
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat(
                "Maximal budget is limited by %1% (design space volume %2%, initial guesses %3%)") %
                (volume - guesses) % volume % guesses);
    // Archived designs use up part of the finite space, so 1024 designs with 24 guesses leave
    // 1000. From here on logVolume describes this remainder and no longer the whole space.
    p.maximalBudget = volume - guesses;
    p.logVolume = std::log(double(p.maximalBudget));
  }
  // The cap applies to estimated budgets too, but the warning is for explicit ones.
  if (p.maximalBudget < p.budget) {
    if (p.explicitly)
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "Too large externally given evaluation count %1%, reduced to maximal allowed %2%") %
                     p.budget % p.maximalBudget);
    p.budget = p.maximalBudget;
  }

  p.inArchive = initialArchive && initialArchive->dimension() == p.n ? initialArchive->size() : 0;
  double fitted = p.intensity;
  if (!fitSBOBudgetGPI(o, logger_, LoggingLevelEnum::Debug, loggerData_, p.n, p.budget, p.inArchive, fitted, p.train,
                       p.search, p.chunk, 1)) {
    // Fills in what is still unset, using the intensity left in fitted. Values at or above 1 are
    // kept.
    if (p.train < 1) p.train = T(fitted);
    if (p.search < 1) p.search = S(fitted);
    if (p.chunk < 1) p.chunk = std::max(1, C(fitted));
  }
  if (p.intensityIsAuto) p.intensity = fitted;
  if (p.adaptiveDoE) {
    // Under adaptiveDoE the number of search points follows from the training volume and replaces
    // the value obtained above: a factor of 0.25 and 30 designs give 7.
    p.search = std::max(1, int(p.doeFactor * p.train));
    if (p.search < 2) p.search = 1;
  }
  int total = 0;
  fitBudget(o, p.train, p.maximalInitialSample, p.search, p.chunk, total, p.n, initialArchive, p.budget, p.batch,
            p.explicitly, p.adaptiveDoE);

  if (p.lsboEnabled && !(p.chunk >= p.n || p.n >= 50 || settings_.lsboEnforced == 0)) {
    p.lsboEnabled = false;
    logWarning(logger_, loggerData_,
               "Formally enabled LSBO is actually disabled (perhaps, allowed budget is too small)");
    // Without LSBO the ordinary limit of 4000 holds, so a larger budget has to be divided again.
    // Passing the fitted values back works because fitBudget returns train with the archived
    // designs included and takes them off once more.
    if (p.budget >= 4001) {
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("LSBO is disabled at run-time, evaluation count %1% reduced to %2%") %
                     p.budget % 4000);
      p.budget = 4000;
      fitBudget(o, p.train, p.maximalInitialSample, p.search, p.chunk, total, p.n, initialArchive, p.budget, p.batch,
                p.explicitly, p.adaptiveDoE);
    }
  }
  // Checked after the LSBO decision, since more than 200 variables are accepted only while LSBO is
  // still enabled.
  if (!p.lsboEnabled && p.n >= 201) throw UnsupportedProblem("SBO methods do not support large scale problems");
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat(
              "%1% budget: total %2%, initial sample %3% [%4% in archive], search volume %5% of %6% designs "
              "each") %
              (p.explicitly || !p.lsboEnabled ? "Final" : "Estimated") % p.budget % p.train % p.inArchive % p.search %
              p.chunk);
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("Using GPI value: %1%, LSBO enabled? %2%") % p.intensity %
              (p.lsboEnabled ? "YES" : "NO"));
  if (p.lsboEnabled)
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("LSBO reference sample %1% (maximal %2%)") % p.lsboSample %
                p.lsboMaximalSample);
}

}  // namespace qx::opt
