// Small services of the surrogate-based run: one guarded evaluation, points on a segment,
// timing ratios, stepped levels, seen designs, usable error predictions and builder traits.

#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "opt/surrogate/SurrogateModelInterface.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace qx::opt {

namespace {

// Whether every value whose cost is nonzero is finite in the optimizer's sense.
bool expensiveValuesFinite(const std::vector<double>& values, const std::vector<int32_t>& costs) {
  for (size_t j = 0; j < values.size(); ++j) {
    // An index past the end of the cost list counts as expensive, so with an empty list every
    // value has to be finite. Values {8, NaN} with costs {1, 0} pass, because the NaN belongs to a
    // cheap response.
    const bool expensive = j >= costs.size() || costs[j] != 0;
    if (expensive && !Numerics::isFinite(values[j])) return false;
  }
  return true;
}

}  // namespace

double ProbabilityImprovement::frontCriterion(const std::vector<DesignArchiveEntry>& front,
                                              const std::shared_ptr<SurrogateModelInterface>& model,
                                              const std::shared_ptr<SBOCriterionInterface>& criterion,
                                              const std::vector<int32_t>& objectiveCosts) {
  // An empty front has nothing to measure and answers with the largest cost. Otherwise the first
  // entry alone decides, so the answer depends on the order in which the caller keeps the front.
  if (front.empty()) return kOptimizerInfinity;
  return objectiveMeasure(front.front(), criterion, model, objectiveCosts);
}

double ProbabilityImprovement::frontViolation(const std::vector<DesignArchiveEntry>& front,
                                              const std::shared_ptr<SurrogateModelInterface>& model,
                                              const std::vector<int32_t>& objectiveCosts,
                                              const std::vector<int32_t>& constraintCosts,
                                              const Eigen::VectorXd& cLower, const Eigen::VectorXd& cUpper,
                                              double tolerance) {
  if (front.empty()) return kOptimizerInfinity;
  return constraintMeasure(front.front(), model, objectiveCosts, constraintCosts, cLower, cUpper, tolerance);
}

// Widens the reference box on both sides by half of factor times the variable's range, then cuts
// it to the bounds. For bounds [0, 10], factor 0.2 and the reference point 5, the half width is 1
// and the box is [4, 6].
void ProbabilityImprovement::searchBoxAround(const Eigen::VectorXd& referenceLower,
                                             const Eigen::VectorXd& referenceUpper, double factor,
                                             const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                             const std::vector<int32_t>& integerIndices, double minimalLength,
                                             const Eigen::VectorXd& resolution, Eigen::VectorXd& boxLower,
                                             Eigen::VectorXd& boxUpper) {
  // The negated comparison also catches a NaN factor. In that case both boxes keep the size and
  // values the caller passed in.
  if (!(factor > 0)) return;
  const Eigen::Index n = lower.size();
  std::vector<bool> integer(size_t(n), false);
  // Indices outside the variable range are skipped, so they cannot write past the flag vector.
  for (const int32_t i : integerIndices)
    if (i >= 0 && i < n) integer[size_t(i)] = true;
  boxLower.resize(n);
  boxUpper.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    // Crossed bounds count as a zero range, which leaves the width to the floors that follow.
    double half = 0.5 * factor * std::max(0.0, upper[i] - lower[i]);
    // The floors only ever raise the half width, so the largest one wins. An integer variable in
    // [0, 10] with factor 0.02 starts at 0.1 and ends at 1, which keeps its neighbouring integers
    // within reach.
    half = std::max(half, minimalLength);
    // The resolution vector may be shorter than the number of variables; those beyond its end have
    // no floor of this kind.
    if (i < resolution.size()) half = std::max(half, resolution[i]);
    if (integer[size_t(i)]) half = std::max(half, 1.0);
    boxLower[i] = std::max(lower[i], referenceLower[i] - half);
    boxUpper[i] = std::min(upper[i], referenceUpper[i] + half);
    // Rounding goes outward, so no integer inside the real-valued box is lost: a reference of 5.5
    // with half width 1 gives [4.5, 6.5] and then [4, 7].
    if (integer[size_t(i)]) {
      boxLower[i] = std::floor(boxLower[i]);
      boxUpper[i] = std::ceil(boxUpper[i]);
    }
  }
}

// The decisive cases return at once, and only a position that passes them all reaches the choice
// by activity at the end. The order matters, because an early return hides every later condition.
ProbabilityImprovement::BoxTreatmentPolicy ProbabilityImprovement::chooseBoxPolicy(const BoxPolicyInputs& in) const {
  if (in.centreInitialized) return INTACT;
  // Logs the choice and hands the policy back, so that a call can stand in a return or an
  // assignment. The text needs exactly one placeholder, for the policy name.
  const auto enforced = [this](BoxTreatmentPolicy policy, const char* text) {
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat(text) % boxPolicyName(policy));
    return policy;
  };
  if (in.expensiveConstraints) {
    // Outside FRP mode inaccurate models do not decide here; they only hold back an enlargement
    // further down.
    if (!in.frpForced) {
      if (!in.shifted) return enforced(REDUCE, "No improvement with expensive constraints - policy %1% enforced!");
    } else if (!in.shifted) {
      return enforced(MAXIMAL_REDUCE, "No FRP-improvement with expensive constraints - policy %1% enforced!");
    } else if (!in.psiAccurate) {
      return enforced(REDUCE, "Inaccurate models in FRP mode - policy %1% enforced!");
    }
  } else if (!in.feasiblePosition) {
    return enforced(MAXIMAL_ENLARGE, "Infeasible position with no expensive constraints - policy %1% enforced!");
  } else if (!in.shifted) {
    return enforced(REDUCE, "Not shifted with no expensive constraints - policy %1% enforced!");
  }
  BoxTreatmentPolicy policy = INTACT;
  if (in.activity) policy = enforced(ENLARGE, "Boxes favored %1% policy");
  // At most one of the two lines below applies: FRP mode with inaccurate models has already
  // returned REDUCE above. Without expensive constraints the enlargement stands whatever the
  // accuracy.
  if (in.expensiveConstraints && policy == ENLARGE) {
    if (in.frpForced) policy = enforced(INTACT, "FRP mode forced %1% policy");
    if (!in.psiAccurate) policy = enforced(INTACT, "Inaccurate models forced %1% policy");
  }
  return policy;
}

// Decides from which evaluation count on restoration is forced and how large the cycle's sample
// is. The sample stays at its base size until the mode is forced at an infeasible position.
ProbabilityImprovement::RestorationPlan ProbabilityImprovement::restorationPlan(
    bool lsboActive, bool explicitBudget, int estimatedBudget, int budget, int evaluations, bool expensiveConstraints,
    bool feasiblePosition, int sample, int maximalSample) const {
  RestorationPlan plan;
  const double share = explicitBudget ? settings_.lsboFilterFRPThreshold : 1.0;
  // The threshold setting counts only for an explicit budget; otherwise the whole of the smaller
  // budget must be spent first. A share of 0.8 with an estimate of 50 and a budget of 100 starts
  // at 40.
  plan.start = std::max(0, int(std::nearbyint(share * double(std::min(estimatedBudget, budget)))));
  plan.forced = lsboActive && evaluations >= plan.start && expensiveConstraints;
  plan.cycleSample = sample;
  if (plan.forced && !feasiblePosition) {
    // The divisor is at least 1, which covers a start at or beyond the budget. With start 80,
    // budget 100 and 90 evaluations the progress is 0.5, so a sample of 10 with maximum 20 becomes
    // 15. The clamp stops the growth at the maximum once the budget is overrun.
    const double progress =
        std::clamp(double(evaluations - plan.start) / double(std::max(1, budget - plan.start)), 0.0, 1.0);
    plan.cycleSample = int(std::nearbyint(double(sample) + double(maximalSample - sample) * progress));
  }
  return plan;
}

EnumWrapper<OptimizerStatusEnum> ProbabilityImprovement::initialBuildFailure(
    const EnumWrapper<OptimizerStatusEnum>& buildStatus) const {
  struct Outcome {
    OptimizerStatusEnum build;
    const char* message;
    bool debug;
    OptimizerStatusEnum final;
  };
  // NO_CHANGE and UNSUPPORTED_PROBLEM end the run as INTERNAL_ERROR, while the other rows keep
  // their own status. Rows marked debug are logged as debug messages and the rest as errors.
  static const Outcome outcomes[] = {
      {NO_CHANGE, "Nothing to be surrogated in input problem", false, INTERNAL_ERROR},
      {USER_TERMINATED, "Interrupt request from end user", true, USER_TERMINATED},
      {INFEASIBLE_PROBLEM, "Infeasibility detected at the level of linear constraints", true, INFEASIBLE_PROBLEM},
      {INTERNAL_ERROR, "Specific internal inconsistency of model builder", false, INTERNAL_ERROR},
      {UNSUPPORTED_PROBLEM, "Fatal error in model builder (unknown reason)", false, INTERNAL_ERROR},
      {NAN_INF_PROBLEM, "Essentially UNDEFINED problem!", false, NAN_INF_PROBLEM},
      {INVALID_PROBLEM, "Detected inconsistencies in problem formulation", false, INVALID_PROBLEM},
  };
  for (const auto& o : outcomes) {
    if (buildStatus != EnumWrapper<OptimizerStatusEnum>(o.build)) continue;
    if (o.debug)
      logDebug(logger_, loggerData_, std::string(o.message));
    else
      logError(logger_, loggerData_, std::string(o.message));
    return o.final;
  }
  // Whatever status the table lacks ends here as an internal error, a successful one included, so
  // this belongs only after a failed build.
  logError(
      logger_, loggerData_,
      qv::toolbox::text::classicFormat("Unknown status %1% of surrogate model construction") % buildStatus.toString());
  return INTERNAL_ERROR;
}

int ProbabilityImprovement::nextBoxCounter(int counter, bool activity, int searchVolume) {
  // An active cycle counts down and a quiet one counts up. The inner maximum keeps the upper limit
  // from falling below the lower one, which std::clamp requires.
  return std::clamp(counter + (activity ? -1 : 1), 0, std::max(0, searchVolume));
}

bool ProbabilityImprovement::lsboActivates(int cycle, const TimingEstimate& model,
                                           const TimingEstimate& evaluation) const {
  // A non-negative setting replaces the timing test altogether: the mode is on from that cycle
  // onwards, and the estimates are not read.
  if (settings_.lsboEnforced >= 0) return cycle >= settings_.lsboEnforced;
  const double threshold = cycle == 1 ? settings_.lsboDoETimingThreshold : settings_.lsboTimingThreshold;
  // A missing count yields a ratio of -1, which does not exceed a non-negative threshold, so the
  // mode stays off until both timings exist.
  return timingRatio(model, evaluation) > threshold;
}

std::string ProbabilityImprovement::cycleStartLine(int cycle, int evaluations, int budget, bool hasBest, int m, int k,
                                                   double bestCriterion, double bestViolation, size_t frontSize) {
  // The head takes three values, and each branch appends its own placeholders from %4% on. Text
  // and fed values must be changed together.
  const char* head = "START SBO cycle %1% [evaluation count %2% out of %3%, ";
  if (!hasBest)
    return (qv::toolbox::text::classicFormat(std::string(head) + "front size %4%]") % cycle % evaluations % budget %
            frontSize)
        .str();
  // Without objectives there is no criterion to show, so this test has to come before the one on
  // constraints.
  if (m == 0)
    return (qv::toolbox::text::classicFormat(std::string(head) + "best feasibility %4%]") % cycle % evaluations %
            budget % bestViolation)
        .str();
  if (k >= 1)
    return (qv::toolbox::text::classicFormat(std::string(head) + "best criterion %4%, front size %5%]") % cycle %
            evaluations % budget % bestCriterion % frontSize)
        .str();
  return (qv::toolbox::text::classicFormat(std::string(head) + "best criterion %4%]") % cycle % evaluations % budget %
          bestCriterion)
      .str();
}

double ProbabilityImprovement::timingRatio(const TimingEstimate& first, const TimingEstimate& second) {
  // Both means need at least one measurement. The answer -1 stands apart from any ratio of
  // non-negative times.
  if (first.count <= 0 || second.count <= 0) return -1.0;
  return (double(first.count) * first.mean) / (double(second.count) * second.mean);
}

Eigen::VectorXd ProbabilityImprovement::segmentPoint(double t, const Eigen::VectorXd& a, const Eigen::VectorXd& b,
                                                     const std::vector<int32_t>& integerIndices) {
  // The parameter t runs from a at 0 to b at 1 and is not limited to that range. Integer
  // coordinates are rounded afterwards, with ties going to the even number in the default rounding
  // mode: 2.5 becomes 2.
  Eigen::VectorXd x = (1.0 - t) * a + t * b;
  for (const int32_t i : integerIndices)
    if (i >= 0 && i < x.size()) x[i] = std::nearbyint(x[i]);
  return x;
}

// Answers false only when the budget is spent. True does not promise usable values, so a caller
// has to look at the sizes of f and c.
bool ProbabilityImprovement::evaluateSingle(DesignArchiveEntry& entry,
                                            const std::shared_ptr<UserProblemInterface>& problem, int m, int k,
                                            int& evaluationCount, int budget,
                                            const std::vector<int32_t>& objectiveCosts,
                                            const std::vector<int32_t>& constraintCosts,
                                            const std::shared_ptr<LightDesignArchive>& known) const {
  logDebug(logger_, loggerData_, std::string("Start SINGLE evaluation"));
  // The archive is asked before the budget, so a known design is answered even when no evaluation
  // is left, and it costs none.
  if (known) {
    DesignArchiveEntry stored;
    if (known->findPoint(stored, entry)) {
      entry = stored;
      logDebug(logger_, loggerData_, std::string("Done  SINGLE evaluation (design is known)"));
      return true;
    }
  }
  // Old values are cleared first, so that a refused evaluation or a dropped group leaves an empty
  // vector and not stale numbers.
  entry.f.resize(0);
  entry.c.resize(0);
  if (evaluationCount >= budget) {
    logDebug(logger_, loggerData_, std::string("Done  SINGLE evaluation (NOT evaluated - too short in budget)"));
    return false;
  }
  std::vector<double> values;
  if (m > 0) {
    values.assign(size_t(m), 0.0);
    problem->evaluateObjectives(entry.x.data(), values.data(), nullptr, SampleIteratorPtr());
    if (expensiveValuesFinite(values, objectiveCosts)) entry.f = Eigen::Map<const Eigen::VectorXd>(values.data(), m);
  }
  if (k > 0) {
    values.assign(size_t(k), 0.0);
    problem->evaluateConstraints(entry.x.data(), values.data(), nullptr, SampleIteratorPtr());
    if (expensiveValuesFinite(values, constraintCosts)) entry.c = Eigen::Map<const Eigen::VectorXd>(values.data(), k);
  }
  // The design counts as evaluated even if its values were dropped, since the problem has been
  // called.
  ++evaluationCount;
  // A group whose values were dropped leaves the design short of values: not fully defined.
  const bool defined = entry.isDefined() && entry.f.size() == std::max(m, 0) && entry.c.size() == std::max(k, 0);
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Done  SINGLE evaluation%1%") % (defined ? "" : " (NaN/Inf design)"));
  return true;
}

void snapToSteppedLevels(UserProblemInterface& problem, Eigen::VectorXd& x) {
  std::vector<double> levels;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    try {
      const int32_t count = problem.steppedLevelsCount(int32_t(i));
      if (count <= 0) continue;
      levels.assign(size_t(count), 0.0);
      problem.defineSteppedLevels(int32_t(i), levels.data());
    } catch (...) {
      // A variable without usable levels keeps its value.
      continue;
    }
    // The strict comparison keeps the earlier level on a tie: with levels 0, 1 and 3 the value 2
    // goes to 1, while 2.1 goes to 3.
    double best = levels[0];
    for (const double level : levels)
      if (std::abs(level - x[i]) < std::abs(best - x[i])) best = level;
    x[i] = best;
  }
}

bool objectiveErrorsUsable(const SurrogateModelInterface& model, int objectiveCount, bool adaptive, double& norm) {
  // A norm of -1 tells the caller that no scale norm was computed, whichever answer comes with it.
  norm = -1.0;
  if (!model.hasErrorPrediction()) return false;
  Eigen::VectorXd scales;
  if (adaptive || objectiveCount < 1 || !model.calcSigma(scales) || scales.size() < objectiveCount) return true;
  // Only the leading scales are read, so the objectives must come before the constraints in the
  // model's outputs. Scales 3e-9 and 4e-9 give 5e-9, which is under the limit and makes the errors
  // unusable.
  norm = scales.head(objectiveCount).norm();
  return !(norm >= 0 && norm <= 1.1920928955078126e-8);
}

bool isSeenDesign(const DesignArchiveEntry& design, const LightDesignArchive& training, double minimalLength,
                  UserProblemInterface* steppedProblem, bool& bySteppedLevels) {
  bySteppedLevels = false;
  if (training.size() == 0) return false;
  // The archive's nearest distance skips a design it holds itself: that one is seen too.
  DesignArchiveEntry nearest;
  const double distance = training.nearestDistance(design.x);
  if ((distance >= 0 && distance < minimalLength) || training.findPoint(nearest, design)) return true;
  if (!steppedProblem || !training.nearestPoint(nearest, &design, false)) return false;
  // Snapping works on copies, so the design and the archive keep their values. With levels 0, 1
  // and 3, the values 2.1 and 2.9 both become 3 and match. Variables without levels still have to
  // agree almost exactly.
  Eigen::VectorXd x = design.x, y = nearest.x;
  snapToSteppedLevels(*steppedProblem, x);
  snapToSteppedLevels(*steppedProblem, y);
  bySteppedLevels = (x - y).norm() < 2.220446049250313e-12;
  return bySteppedLevels;
}

std::shared_ptr<SurrogateModelBuilder::Traits> SurrogateModelBuilder::makeTraits(
    const std::shared_ptr<const Traits>& previous, double gpi) {
  auto traits = std::make_shared<Traits>();
  if (previous) {
    traits->responseIndices = previous->responseIndices;
    // The larger value wins, so gpi never falls along a chain of traits.
    traits->gpi = std::max(gpi, previous->gpi);
  } else {
    traits->gpi = gpi;
  }
  // The index is not inherited from the previous traits; new ones start without a position.
  traits->index = -1;
  return traits;
}

}  // namespace qx::opt
