/*
 * Moves the integer variables of candidate designs to whole numbers while keeping the constraints
 * and the criterion as good as possible. Candidates that are already integral are set aside. For
 * each other one, a positive amplitude leads to a single refinement; otherwise roundings up and
 * down are listed, scored, refined in batches and compared. Both ways share one acquisition
 * problem, whose reference point is set anew for each measurement, and end with a final rounding
 * and clamping.
 */
#include "opt/sbo/IntegerCorrector.h"

#include "opt/common/LightDesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/common/WorkerThreads.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/ProbabilityImprovementProblem.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <thread>

namespace qx::opt {

namespace {

constexpr double kFlt = kOptimizerInfinity;

// The tolerance grows with the smaller magnitude: about 2.2e-12 near 0 and 2.2e-9 near 1000. NaN
// and infinite values compare as not close, so they do not count as integral either.
bool closeTo(double a, double b) {
  return std::fabs(a - b) <= (std::min(std::fabs(a), std::fabs(b)) + 1.0) * 2.220446049250313e-12;
}
bool isIntegral(double v) { return closeTo(v, std::rint(v)); }

// Statuses that end the correction of all candidates; after another status the refined point is
// still judged.
bool endsCall(OptimizerStatusEnum s) {
  return s == OptimizerStatusEnum::INVALID_PROBLEM || s == OptimizerStatusEnum::INTERNAL_ERROR ||
         s == OptimizerStatusEnum::INVALID_OPTION || s == OptimizerStatusEnum::USER_TERMINATED ||
         s == OptimizerStatusEnum::UNSUPPORTED_PROBLEM;
}

// The hash of the variable types that seeds the random patterns of many integer variables.
uint32_t typesHash(const std::vector<int32_t>& types) {
  uint32_t h = 0;
  for (const int32_t t : types) {
    const uint32_t v = uint32_t(t);
    // Bytes are taken by shifts, lowest first, so the hash does not depend on the machine's byte
    // order. Overflow wraps modulo 2^32.
    for (int b = 0; b < 4; ++b) h = h * 65599u + ((v >> (8 * b)) & 0xffu);
  }
  return h;
}

// The best result so far for one candidate; the other fields mean something once found is set. A
// feasibility of 0 means within tolerance, and lower is better for both numbers.
struct Best {
  bool found = false;
  Eigen::VectorXd x;
  double feasibility = 0;
  double criterion = 0;
};

}  // namespace

// Works on copies and replaces candidates at the very end, so after INTERRUPTED or FAILED the
// caller still has its input as it was. On success the order may differ: candidates that needed no
// correction come first.
EnumWrapper<IntegerCorrectorInterface::IntegerCorrectorStatusEnum> IntegerCorrectorNearestInt::correct(
    std::vector<DesignArchiveEntry>& candidates, std::vector<DesignArchiveEntry>& /*evaluated*/,
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
    std::shared_ptr<LightDesignArchive> /*known*/, std::shared_ptr<SBOCriterionInterface> criterion,
    std::shared_ptr<DoECriterionInterface> doeCriterion, std::shared_ptr<SurrogateModelInterface> model,
    double /*timeLimit*/, double feasibilityTolerance, LoggerDataPtr loggerData) {
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::SBO);
  const LoggerDataPtr data = loggerData ? LoggerData::create(loggerData) : LoggerDataPtr();
  try {
    if (!problem) throw Exception("Integer correction needs a problem");
    const int amplitude =
        std::abs(options()->getInt("/Algorithms/SBO/ProbabilityImprovement/integer_corrector_amplitude"));
    const int32_t n = problem->variablesCount();
    std::vector<int32_t> types(size_t(n), 0);
    problem->defineVariablesTypes(types.data());
    Eigen::VectorXd lower = Eigen::VectorXd::Constant(n, -kFlt);
    Eigen::VectorXd upper = Eigen::VectorXd::Constant(n, kFlt);
    problem->defineBounds(lower.data(), upper.data());
    std::vector<int32_t> integers;
    for (int32_t i = 0; i < n; ++i)
      if (types[size_t(i)] == 1) integers.push_back(i);
    const int32_t nI = int32_t(integers.size());

    std::vector<DesignArchiveEntry> accepted;
    std::vector<DesignArchiveEntry> toCorrect;
    for (const auto& c : candidates) {
      bool integral = c.x.size() == n;
      for (const int32_t i : integers) {
        // A candidate of the wrong size must not be indexed below.
        if (!integral) break;
        const double v = c.x[i];
        // A whole number outside its bounds also needs correction: 7 with an upper bound of 5 is
        // compared with 5 and fails.
        integral = isIntegral(v) && closeTo(v, std::min(std::max(v, lower[i]), upper[i]));
      }
      (integral ? accepted : toCorrect).push_back(c);
    }
    if (toCorrect.empty()) {
      logDebug(logger, data,
               qv::toolbox::text::classicFormat("All %1% candidates respect INTEGER values") % candidates.size());
      return SUCCESS;
    }

    std::shared_ptr<RandomGenerator> generator;
    // Beyond 10 integer variables the patterns are drawn at random. The seed comes from the
    // variable types and the number of candidates, so equal input gives equal patterns.
    if (nI > 10) {
      generator = std::make_shared<MyRandomGenerator>();
      generator->setSeed(int(uint32_t(typesHash(types) + uint32_t(toCorrect.size()))));
    }
    // Three integer variables give 8 patterns; from ten on the number stays at 1024.
    const int64_t patterns = int64_t(1) << std::min(nI, 10);
    // A design-of-experiments criterion takes precedence if both criteria are given.
    const auto mode =
        (doeCriterion || !criterion) ? ProbabilityImprovementProblem::LOCAL_FRP : ProbabilityImprovementProblem::NORMAL;
    auto acquisition = std::make_shared<ProbabilityImprovementProblem>(
        options(), problem, watcher, model, mode, ProbabilityImprovementProblem::SM,
        ProbabilityImprovementProblem::CUSTOM, 1.0, 0.5, criterion, doeCriterion, 0, data, amplitude);
    const int32_t r = acquisition->constraintsCount();
    Eigen::VectorXd cLower = Eigen::VectorXd::Constant(r, -kFlt);
    Eigen::VectorXd cUpper = Eigen::VectorXd::Constant(r, kFlt);
    if (r > 0) acquisition->defineConstraintsBounds(cLower.data(), cUpper.data());

    OptimizationProblemDetails details(options(), data);
    // The settings have to be in place before the convergence object is created from them; that
    // object then serves every refinement.
    details.setGlobalPhaseIntensity(0.0);
    details.setLocalSearchRequired(true);
    details.setBudgetMode(false);
    details.setProblemFlavor(OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM);
    details.setExactLimits(false);
    const std::shared_ptr<const Convergence> convergence = details.createConvergence();
    // hardware_concurrency may return 0 when the number is unknown.
    const int hardware = std::max(1, int(std::thread::hardware_concurrency()));
    // The number of pretenders refined at once: an option of 8 on 4 hardware threads gives 4, and
    // a problem without constraints uses 1.
    const int W =
        r == 0 ? 1 : std::max(1, std::min(options()->getInt("/OptimizationManager/allow_multithreading"), hardware));

    // Feasibility and criterion of a result, measured from the candidate as reference.
    auto measure = [&](const DesignArchiveEntry& candidate, const Eigen::VectorXd& x, Best& out) {
      // This changes the shared acquisition problem, so measure is called from the main loop after
      // the workers' run has returned, not from within a worker.
      acquisition->setReferencePoint(candidate.x);
      out.feasibility = 0.0;
      if (r > 0) {
        Eigen::VectorXd c(r);
        acquisition->computeConstraints(x, c.data(), nullptr);
        // The violation counts only as far as it exceeds the tolerance: with 0.01, a violation of
        // 0.03 becomes 0.02 and one of 0.003 becomes 0.
        out.feasibility = std::max(0.0, Numerics::relativeBoundsViolation(c, cLower, cUpper) - feasibilityTolerance);
      }
      out.criterion = acquisition->computeObjective(x, nullptr);
      out.x = x;
    };
    auto ending = [](OptimizerStatusEnum s) {
      return s == OptimizerStatusEnum::USER_TERMINATED ? INTERRUPTED : FAILED;
    };

    // Shared by all candidates: a later one skips integer assignments that an earlier one took. If
    // none is left for it, it is simply rounded at the end of the loop.
    std::set<std::vector<double>> tried;
    for (size_t k = 0; k < toCorrect.size(); ++k) {
      auto& candidate = toCorrect[k];
      logDebug(logger, data,
               qv::toolbox::text::classicFormat("Ensuring INTEGER values for candidate %1% out of %2%") % (k + 1) %
                   toCorrect.size());
      Best best;
      if (amplitude > 0) {
        DesignArchiveEntry entry(candidate.x);
        EnumWrapper<OptimizerStatusEnum> status(OptimizerStatusEnum::SUCCESS);
        // The candidate's number is passed as the seed, so the refinements of different candidates
        // do not share one.
        ProbabilityImprovement::refineGuess(acquisition, options(), convergence, false, logger, data, status, entry,
                                            int(k + 1));
        if (endsCall(status.value())) return ending(status.value());
        if (entry.x.size() == n) {
          bool integral = true;
          for (const int32_t i : integers)
            if (!Numerics::isFinite(entry.x[i]) ||
                std::fabs(entry.x[i] - std::rint(entry.x[i])) > 1.1920928955078125e-7) {
              logWarning(logger, data, "Solution VIOLATES integrality - rejected!");
              integral = false;
              break;
            }
          if (integral) {
            measure(candidate, entry.x, best);
            best.found = true;
          }
        }
      } else {
        // Sorted by score with the lowest first; a multimap because different roundings may score
        // the same.
        std::multimap<double, Eigen::VectorXd> pretenders;
        // Pass −1 is the nearest rounding, and the others round each variable down or up. For
        // (2.3, 4.7) the passes give (2, 5), (2, 4), (3, 4), (2, 5) and (3, 5); the repeated (2,
        // 5) is dropped.
        for (int64_t j = -1; j < patterns; ++j) {
          Eigen::VectorXd point = candidate.x;
          std::vector<double> assignment;
          for (int32_t s = 0; s < nI; ++s) {
            const int32_t i = integers[size_t(s)];
            double v = point[i];
            if (j < 0) {
              v = std::rint(v);
            } else {
              v = std::floor(v);
              // Bit s of j decides for the s-th integer variable, which covers every combination
              // up to 10 variables.
              const bool up = nI <= 10 ? ((j >> s) & 1) != 0 : generator->uniform() >= 0.5;
              if (up) v += 1.0;
            }
            v = std::min(std::max(v, lower[i]), upper[i]);
            // Clamping can spoil the rounding: 5 under an upper bound of 4.5 becomes 4.5. No whole
            // number can be promised then, and the exception ends the call with FAILED.
            if (!isIntegral(v))
              throw Exception((qv::toolbox::text::classicFormat(
                                   "Invalid integer bounds (lower %1%, upper %2%): cannot get integer coordinate") %
                               lower[i] % upper[i])
                                  .str());
            point[i] = v;
            assignment.push_back(std::rint(v));
          }
          if (!tried.insert(assignment).second) continue;
          double score;
          if (j < 0) {
            // The nearest rounding is not evaluated; the hugely negative score puts it at the head
            // of the queue.
            score = -0.5 * kFlt;
          } else if (criterion || doeCriterion) {
            score = acquisition->computeObjective(point, nullptr);
          } else {
            Eigen::VectorXd c(r);
            if (r > 0) acquisition->computeConstraints(point, c.data(), nullptr);
            // Without a criterion the pretenders are ranked by constraint violation. If there are
            // no constraints either, all later ones tie at 0 and keep the order in which they were
            // made.
            score = r > 0 ? Numerics::relativeBoundsViolation(c, cLower, cUpper) : 0.0;
          }
          // A NaN key would break the ordering of the map.
          if (!Numerics::isFinite(score)) continue;
          pretenders.emplace(score, point);
        }
        logDebug(logger, data,
                 qv::toolbox::text::classicFormat("Number of integer pretenders %1%") % pretenders.size());
        // The number to consider before stopping early: at least 10, or nI if larger, but no more
        // than there are. With 25 integer variables and 1000 pretenders it is 25.
        const size_t limit = std::min(pretenders.size(), size_t(std::max<int32_t>(10, nI)));
        size_t considered = 0;
        bool done = pretenders.empty();
        while (!done) {
          if (watcher && !watcher->watch(false, false)) return INTERRUPTED;
          std::vector<DesignArchiveEntry> batch;
          std::vector<EnumWrapper<OptimizerStatusEnum>> statuses;
          while (int(batch.size()) < W && !pretenders.empty()) {
            batch.emplace_back(pretenders.begin()->second);
            statuses.emplace_back(OptimizerStatusEnum::SUCCESS);
            pretenders.erase(pretenders.begin());
          }
          if (batch.empty()) break;
          // With integer variables alone there is nothing left to refine, and the roundings are
          // judged as they are.
          if (nI < n) {
            // Every pretender is refined as by a batch of one (seed 1), so the result does
            // not depend on how many run at once.
            WorkerThreads(int(batch.size()) > 1 ? int(batch.size()) : 1).limitOpenMPToOneThread().run([&](int b) {
              // Each worker writes to its own status and batch entry, while the acquisition
              // problem and the convergence object are shared. The workers get no logger.
              ProbabilityImprovement::refineGuess(acquisition, options(), convergence, false, nullptr, data,
                                                  statuses[size_t(b)], batch[size_t(b)], 1);
            });
          }
          // Results are judged one after another in score order. Those behind the stopping point
          // are ignored even if already refined, which keeps the choice independent of the batch
          // size.
          for (size_t b = 0; b < batch.size() && !done; ++b) {
            ++considered;
            if (endsCall(statuses[b].value())) return ending(statuses[b].value());
            if (batch[b].x.size() != n) continue;
            Best trial;
            measure(candidate, batch[b].x, trial);
            // Feasibility comes first and the criterion decides between nearly equal ones:
            // feasibility 0 with criterion 5 beats 0.1 with −3.
            const bool better =
                !best.found || (closeTo(trial.feasibility, best.feasibility) ? trial.criterion < best.criterion
                                                                             : trial.feasibility < best.feasibility);
            if (better) {
              best = trial;
              best.found = true;
              logTrace(
                  logger, data,
                  qv::toolbox::text::classicFormat("Best selected integer candidate: feasibility %1%, criterion %2%") %
                      best.feasibility % best.criterion);
            }
            // Stopping early takes a feasible best as well as enough considered pretenders; as
            // long as none is feasible, the search goes on until the queue is empty.
            if (best.found && closeTo(best.feasibility, 0.0) && considered >= limit) {
              logDebug(
                  logger, data,
                  qv::toolbox::text::classicFormat("Early termination after %1% considered candidates") % considered);
              done = true;
            }
          }
          if (pretenders.empty()) done = true;
        }
      }
      if (best.found) {
        logDebug(logger, data,
                 qv::toolbox::text::classicFormat("Best selected integer solution: feasibility %1%, criterion %2%") %
                     best.feasibility % best.criterion);
        candidate.x = best.x;
      }
      candidate.x.conservativeResize(n);
      // Removes the small deviations a refinement may leave, and rounds a candidate for which no
      // solution was found.
      for (const int32_t i : integers) candidate.x[i] = std::rint(candidate.x[i]);
      candidate.x = candidate.x.cwiseMax(lower).cwiseMin(upper);
    }
    accepted.insert(accepted.end(), toCorrect.begin(), toCorrect.end());
    candidates = std::move(accepted);
    return SUCCESS;
  } catch (const Exception& e) {
    // Failures raised as Exception, such as a missing problem or unusable integer bounds, become a
    // status here; other exception types pass through to the caller.
    logWarning(logger, data,
               qv::toolbox::text::classicFormat("Exception '%1%' caught, treated as (perhaps) recoverable") % e.what());
    return FAILED;
  }
}

std::shared_ptr<IntegerCorrectorInterface> IntegerCorrectorFactory::create(
    const EnumWrapper<IntegerCorrectorTypeEnum>& type, std::shared_ptr<OptionsList> options) {
  // One type is supported; another one throws instead of giving a null pointer.
  if (type == NEAREST_INTEGER) return std::make_shared<IntegerCorrectorNearestInt>(std::move(options));
  throw Exception(std::string("Invalid type [") + type.toString() + "] of integer corrector");
}

}  // namespace qx::opt
