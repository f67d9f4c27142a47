// The feasibility pump stage of the mixed-integer nonlinear solver: linear projections by
// Cbc over the collected cuts and distance rows, nonlinear projections by NLPAdapterFP.

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/mip/MINLPSolver.h"
#include "opt/mip/NLPAdapterFP.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <sstream>

namespace qx::opt {

namespace {
// Serves as the starting mean of the stall test, so the first full window cannot count as an
// increase and only sets the reference.
constexpr double kFltMax = 3.4028234663852886e38;
// 1 / 2^-23: the largest decrement multiplier.
constexpr double kMaxMultiplier = 8388608.0;
// The smallest relative decrement taken for the multiplier, so that a zero option gives a
// finite one.
constexpr double kMinDecrement = 2.220446049250313e-16;

const char* yesNo(bool v) { return v ? "YES" : "NO"; }
}  // namespace

// Alternates two projections: solveCutsMILP finds an integer point under the collected cuts, then
// an NLPAdapterFP solve moves the continuous problem toward it. When that lands on integers, they
// are fixed and the problem is solved again for its real objective. The result is reset on entry,
// so its former content is lost; solutions go into the run record, not into the result.
MINLPSolver::FeasibilityPumpResult MINLPSolver::runFeasibilityPump(FeasibilityPumpResult& result,
                                                                   std::string* details) {
  result = FeasibilityPumpResult();
  const MINLPStatusEnum initial = globalStatus();
  if (initial == MINLPStatusEnum::TERMINATED || initial == MINLPStatusEnum::FATAL_TERMINATED) return result;
  logInfo(logger_, loggerData_, "FP: STARTED {");
  Status& status = result.status;
  auto setDetails = [&](const std::string& text) {
    if (details) *details = text;
  };
  // Used only before the first cuts are built, which is why the log can state NO for the LP data.
  auto earlyEnd = [&] {
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("} FP: FINISHED with status %1%, LP data collected? %2%") %
                status.toString() % "NO");
    return result;
  };
  Eigen::VectorXd last;  // the last integer point (n + 3 values) or empty
  // Zeroes the three slots behind the variables; the caller fills the objective slot at n_ once
  // the value proves finite and better than the record.
  auto examineIntegral = [&] {
    last = Eigen::VectorXd::Zero(n_ + 3);
    last.head(n_) = *problem_->currentPoint();
    return problem_->currentObjectiveValue();
  };
  // Cuts are generated at the current point, so an infeasible one is repaired first. If the point
  // is already feasible, the block is skipped and last stays empty for the first round.
  if (!problem_->isCurrentFeasible(1.0)) {
    const std::string name = nlpKindName(NLPKindEnum::NLP, false);
    logInfo(logger_, loggerData_, "NLP is in infeasible state, restore feasibility");
    solveNLPSubproblem(status, problem_, false, nullptr, NLPKindEnum::NLP, loggerData_);
    if (isFatal(status.value())) {
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("%1%: terminated with %2% status") % name % status.toString());
      setDetails(name + ": " + status.toString());
      return earlyEnd();
    }
    if (status == INFEASIBLE_PROBLEM) {
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("%1%: infeasible, overall status %2%") % name % status.toString());
      return earlyEnd();
    }
    if (!problem_->isCurrentFeasible(1.0)) {
      status = INTERNAL_ERROR;
      logWarning(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("%1%: failed with NO telling, treated as %2%") % name % status.toString());
      setDetails("Logic hole: " + name + " failed with no telling");
      return earlyEnd();
    }
    // A relaxation that happens to be integral is a full solution and can enter the record at
    // once. It also gives the first fpCuts call an integer point.
    if (isIntegral(problem_->currentPoint()->data(), integerIndices_, config_.intTolerance)) {
      logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("%1%: result is integral solution") % name);
      const double f = examineIntegral();
      if (Numerics::isFinite(f)) {
        if (f < bestObjective()) {
          last[n_] = f;
          recordSolution(last, f, nullptr);
          setGlobalStatus(MINLPStatusEnum::GOOD_LUCK);
        }
      } else {
        logWarning(logger_, loggerData_, "Got NaN/Inf response in NLP objective");
        recordNonFinitePoint(last);
      }
    }
    logInfo(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("%1%: finished, got integral solution? %2%") % name % yesNo(last.size() > 0));
  }

  OAGenerator::OALPPtr& cuts = result.cuts;
  // The variable count clamped to the configured limits: with limits of 5 and 20, for example, 3
  // variables give a window of 5, 12 give 12 and 50 give 20.
  const size_t window = size_t(std::min(config_.fpMonitorWindowMax, std::max(n_, config_.fpMonitorWindowMin)));
  std::deque<double> distances;
  double lastMean = kFltMax;
  // Once set, it stays set for the rest of the run.
  bool enforced = false;
  int solutions = 0;
  // Scales decrementEpsilon inside cutoff, and so the gain demanded of the next solution. An
  // epsilon of 1e-6 starts at 1 / 0.001 = 1000, which asks for 1000 * 1e-6 = 0.1 percent.
  double multiplier = 1.0 / std::sqrt(std::max(config_.decrementEpsilon, kMinDecrement));
  int iterations = 0;
  std::pair<double, double> lastDistances{0.0, 0.0};
  do {
    // Cbc's callbacks can set a terminal status during the previous round, so it is read again
    // before new work starts.
    const MINLPStatusEnum global = globalStatus();
    if (global == MINLPStatusEnum::TERMINATED) {
      status = USER_TERMINATED;
      break;
    }
    if (global == MINLPStatusEnum::FATAL_TERMINATED) {
      status = INTERNAL_ERROR;
      break;
    }
    if (solutions >= config_.fpMaxSolutions) {
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("FP: maximal solutions count %1% reached") % config_.fpMaxSolutions);
      status = SUCCESS;
      break;
    }
    // Compares disjoint windows, since the queue is emptied after each mean. With a window of 3,
    // distances 4, 3, 2 give mean 3; if 3, 4, 5 follow, their mean 4 is larger and convergence is
    // enforced.
    if (!enforced && distances.size() == window) {
      const double mean = std::accumulate(distances.begin(), distances.end(), 0.0) / double(window);
      distances.clear();
      if (mean > lastMean) {
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat(
                    "FP: mean distance increases (last %1%, current %2%), convergence enforced!") %
                    lastMean % mean);
        enforced = true;
      } else {
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat("FP: mean distances: previous %1%, current %2%") % lastMean % mean);
      }
      lastMean = mean;
    }
    const Eigen::VectorXd point = *problem_->currentPoint();
    bool reused = false;
    // An empty answer is an error only while there are no earlier cuts to go on with.
    const OAGenerator::OALPPtr fresh =
        generator_->fpCuts(point, last.size() > 0 ? &last : nullptr, !cuts, true, bool(cuts), reused);
    if (!fresh && !cuts) {
      logWarning(logger_, loggerData_, "FP: unable to get OA cuts!");
      setDetails("Generation of OA-FP cuts failed");
      status = INTERNAL_ERROR;
      break;
    }
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("FP: gathered %1% new cuts") % (fresh ? fresh->matrix.rows() : 0));
    // Rows tied to the previous round are taken out before the new ones come in. The pointer is
    // tested again below because stripping may leave nothing.
    if (cuts) generator_->stripFpRows(cuts, false, false);
    if (fresh) {
      if (cuts) fresh->appendRows(*cuts);
      cuts = fresh;
    } else if (!cuts) {
      logWarning(logger_, loggerData_, "FP: distillation removed ALL cuts!");
      setDetails("Distillation killed all OA cuts");
      status = INTERNAL_ERROR;
      break;
    }
    // Limits the coming integer point by the distance between the current point and the last
    // integer point. The tolerance is a floor, so a distance of 0 still leaves a small positive
    // limit.
    if (enforced && last.size() > 0) {
      const auto d = integerDistance(point.data(), last.data(), integerIndices_);
      generator_->addL1Cut(cuts, std::max(d.second, config_.intTolerance));
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("FP: added L1 cut, max distance %1%") %
                  std::max(d.second, config_.intTolerance));
    }
    // Placed after the L1 cut, so a repeated point that first triggers enforcement bounds this
    // round's nonlinear projection, while the L1 row joins only from the next round.
    if (reused) {
      logInfo(logger_, loggerData_, "FP: duplicated cut generation point, convergence enforced!");
      distances.clear();
      enforced = true;
    }
    last = solveCutsMILP(*cuts, details, multiplier);
    // An empty vector is the only failure signal from solveCutsMILP; the global status then tells
    // a requested stop from a cut set without an integer point.
    if (last.size() == 0) {
      const MINLPStatusEnum s = globalStatus();
      status = s == MINLPStatusEnum::TERMINATED         ? USER_TERMINATED
               : s == MINLPStatusEnum::FATAL_TERMINATED ? INTERNAL_ERROR
                                                        : INFEASIBLE_PROBLEM;
      cuts.reset();
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("CBC termination status %1%, MILP status %2% [cuts cleared]") %
                  minlpStatusName(s) % status.toString());
      break;
    }
    // loadRelaxation fixes both variables at zero in this stage, so larger values are worth a
    // warning, but the round goes on.
    if (relaxationActive(last))
      logWarning(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("CBC revived relaxation vars: %1% / %2%") % last[n_ + 1] % last[n_ + 2]);
    lastDistances = integerDistance(point.data(), last.data(), integerIndices_);
    if (!enforced) {
      distances.push_back(lastDistances.first);
      if (distances.size() > window) distances.pop_front();
    }
    const std::string name = nlpKindName(NLPKindEnum::FP_NLP, false);
    // With a largest distance of 2 and a reduction factor of 0.5, the next projection is held to
    // 1. The value -1 stands for no enforced distance.
    const double D = enforced ? std::max(config_.intTolerance, lastDistances.second * config_.fpReductionFactor) : -1.0;
    const std::string bound =
        enforced ? (qv::toolbox::text::classicFormat(" with max distance %1%") % D).str() : std::string();
    logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("FP: conduct %1% solution%2%") % name % bound);
    {
      auto fp =
          std::make_shared<NLPAdapterFP>(options_, problem_, Eigen::VectorXd(last.head(n_)), cutoff(multiplier), D);
      solveNLPSubproblem(status, fp, false, nullptr, NLPKindEnum::FP_NLP, loggerData_);
      // The adapter may have passed a feasible point and ended elsewhere, so that point is
      // preferred; fewer than n_ values mean there was none.
      const Eigen::VectorXd p = fp->bestFeasiblePoint();
      if (p.size() < n_) {
        setCurrentPoint(*fp->currentPoint());
      } else {
        setCurrentPoint(p);
        // Without this change the infeasibility test below would end the pump although a usable
        // point is at hand.
        if (status == INFEASIBLE_PROBLEM) {
          logInfo(logger_, loggerData_,
                  qv::toolbox::text::classicFormat("FP: seen feasible solution, status changed %1% -> %2%") %
                      "INFEASIBLE_PROBLEM" % "IMPROVED");
          status = IMPROVED;
          if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
            qv::toolbox::text::ClassicStringStream out;
            out << name << " posterior state:\n" << *problem_;
            logger_->trace(out.str(), loggerData_);
          }
        }
      }
    }
    if (isFatal(status.value())) {
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("FP: %1% solved with fatal status %2%") % name % status.toString());
      setDetails("Fatal status of " + name + " solution");
      break;
    }
    if (status == INFEASIBLE_PROBLEM) {
      logInfo(logger_, loggerData_, "FP: " + name + " is infeasible");
      break;
    }
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("FP: %1% solved with status %2%") % name % status.toString());
    const Eigen::VectorXd current = *problem_->currentPoint();
    if (isIntegral(current.data(), integerIndices_, config_.intTolerance)) {
      // The projection aims at last, so an integral result must be the same assignment; the margin
      // of 0.5 lets rounding noise through but not a step of one.
      if (integerDistance(current.data(), last.data(), integerIndices_).first > 0.5)
        throw Exception("Unexpected: got different integral solution");
      const std::string fixedName = nlpKindName(NLPKindEnum::OA_NLP, true);
      logInfo(logger_, loggerData_, "FP: got feasible integral solution, resolving " + fixedName);
      // The projection minimised a distance, so the integers are now fixed and the problem's own
      // objective is optimised.
      solveNLPSubproblem(status, problem_, true, nullptr, NLPKindEnum::OA_NLP, loggerData_);
      if (isFatal(status.value())) {
        logWarning(
            logger_, loggerData_,
            qv::toolbox::text::classicFormat("FP: %1% finished with fatal status %2%") % fixedName % status.toString());
        setDetails("Resolve of " + fixedName + " ended with fatal status");
        break;
      }
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("FP: resolve of %1% finished with %2% status") % fixedName %
                  status.toString());
      const double f = examineIntegral();
      if (Numerics::isFinite(f) && f < bestObjective()) {
        last[n_] = f;
        const bool changed = recordSolution(last, f, nullptr);
        setGlobalStatus(MINLPStatusEnum::GOOD_LUCK);
        // A new integer assignment halves the demanded gain, for instance 1000 to 500. An
        // improvement within the same assignment raises it to 5000, to push the search away from
        // that assignment.
        multiplier = changed ? std::max(1.0, multiplier / 2) : std::min(kMaxMultiplier, 5 * multiplier);
        // The retyped rows are told apart from the FP cuts that later rounds add and strip.
        for (auto& type : cuts->types)
          if (type == OAGenerator::FP_CUT) type = OAGenerator::KEPT_FP_CUT;
        ++solutions;
      } else if (Numerics::isFinite(f)) {
        // A feasible integral point that does not beat the record also asks for a larger gain,
        // such as 1000 to 2000.
        multiplier = std::min(kMaxMultiplier, 2 * multiplier);
      } else {
        logWarning(logger_, loggerData_, "Got NaN/Inf response in NLP objective");
        recordNonFinitePoint(last);
      }
    }
    ++iterations;
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("FP: iter %1%, cuts %2%, solutions %3%, L1 dist %4%%5%") % iterations %
                (cuts ? cuts->matrix.rows() : 0) % solutions % lastDistances.first %
                (enforced ? ", convergence enforced" : ""));
  } while (iterations < config_.fpMaxIterations);

  if (cuts) {
    const auto k = cuts->matrix.rows();
    // This last strip uses other flags than the one in the loop and can also empty the pointer, so
    // the row count is guarded.
    generator_->stripFpRows(cuts, true, true);
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("FP: distillation leaved %1% cuts (were %2%)") %
                (cuts ? cuts->matrix.rows() : 0) % k);
  }
  // The projections have moved the problem's current point, so the best recorded one is put back
  // for whatever runs next.
  if (hasSolution()) {
    setCurrentPoint(bestPoint());
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat(
                "} FP: FINISHED with status %1% [iterations %2%], best obj %3%, LP data collected? %4%") %
                status.toString() % (iterations + 1) % bestObjective() % yesNo(bool(cuts)));
  } else {
    logInfo(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("} FP: FINISHED with status %1% [iterations %2%], LP data collected? %3%") %
            status.toString() % (iterations + 1) % yesNo(bool(cuts)));
  }
  return result;
}

}  // namespace qx::opt
